// -I -c, -L -r, -L -k and -D -i: passkeys (resident credentials) through credential management.
#include "korvex/deadline.h"
#include "korvex/device.h"
#include "korvex/korvex.h"
#include "korvex/prompt.h"
#include "korvex/report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <openssl/evp.h>
#include <unistd.h>

namespace korvex {

namespace {

std::optional<std::string> optional_text(const char *text)
{
    return text ? std::optional<std::string>(text) : std::nullopt;
}

bool hash_differs(const std::string &id, const bytes &id_hash)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(id.data(), id.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return false;
    return bytes(digest, digest + length) != id_hash;
}

// The party -L -r listed as shortened under this name (with or without the marker), if any.
const relying_party *shortened_party(const std::vector<relying_party> &parties, const std::string &name)
{
    for (const relying_party &party : parties)
        if (party.shortened && (name == *party.id || name == *party.id + std::string(shortened_marker)))
            return &party;
    return nullptr;
}

// Some keys answer enumerateRPsBegin on an empty store with a bare success status, which
// libfido2 reports as an answer that is not CBOR; the counters tell that apart from a broken one.
bool holds_no_passkeys(fido_dev_t *dev, const char *pin)
{
    credman_metadata metadata(fido_credman_metadata_new());
    return metadata && fido_credman_get_dev_metadata(dev, metadata.get(), pin) == FIDO_OK
           && fido_credman_rk_existing(metadata.get()) == 0;
}

// The relying parties, or an error code; a key without passkeys may answer "no credentials".
int read_relying_parties(fido_dev_t *dev, const char *pin, std::vector<relying_party> &parties)
{
    credman_rp rp(fido_credman_rp_new());
    if (!rp)
        return FIDO_ERR_INTERNAL;
    const int r = fido_credman_get_dev_rp(dev, rp.get(), pin);
    if (r == FIDO_ERR_NO_CREDENTIALS || (r == FIDO_ERR_RX_NOT_CBOR && holds_no_passkeys(dev, pin)))
        return FIDO_OK;
    if (r != FIDO_OK)
        return r;
    for (std::size_t i = 0; i < fido_credman_rp_count(rp.get()); ++i) {
        const unsigned char *hash = fido_credman_rp_id_hash_ptr(rp.get(), i);
        relying_party party;
        if (hash)
            party.id_hash.assign(hash, hash + fido_credman_rp_id_hash_len(rp.get(), i));
        party.id = optional_text(fido_credman_rp_id(rp.get(), i));
        party.shortened = party.id && hash_differs(*party.id, party.id_hash);
        parties.push_back(std::move(party));
    }
    return FIDO_OK;
}

int read_passkeys(fido_dev_t *dev, const std::string &rp_id, const char *pin, std::vector<passkey> &passkeys)
{
    credman_rk rk(fido_credman_rk_new());
    if (!rk)
        return FIDO_ERR_INTERNAL;
    const int r = fido_credman_get_dev_rk(dev, rp_id.c_str(), rk.get(), pin);
    if (r == FIDO_ERR_NO_CREDENTIALS)
        return FIDO_OK;
    if (r != FIDO_OK)
        return r;
    for (std::size_t i = 0; i < fido_credman_rk_count(rk.get()); ++i) {
        const fido_cred_t *cred = fido_credman_rk(rk.get(), i);
        if (!cred)
            continue;
        // An empty ID stays empty here: the listing leaves such a passkey out and says so.
        const unsigned char *id = fido_cred_id_ptr(cred);
        passkeys.push_back(
            {id ? bytes(id, id + fido_cred_id_len(cred)) : bytes(), optional_text(fido_cred_user_name(cred))});
    }
    return FIDO_OK;
}

using std::chrono::milliseconds;
using std::chrono::steady_clock;

milliseconds since(steady_clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

// libfido2 spends the device's one timeout over a whole enumeration, so a slow key with many
// entries runs out of it. Asks the key how many passkeys it holds (no listing has more entries)
// and gives the next enumeration, and the run, time for that many at the pace of this answer
// (three requests: key agreement, PIN token, the counts). FIDO_OK or the key's error.
int allow_for_listing(fido_dev_t *dev, const char *pin)
{
    credman_metadata metadata(fido_credman_metadata_new());
    if (!metadata)
        return FIDO_ERR_INTERNAL;
    const steady_clock::time_point start = steady_clock::now();
    if (const int r = fido_credman_get_dev_metadata(dev, metadata.get(), pin); r != FIDO_OK)
        return r;
    const milliseconds timeout = enumeration_timeout(fido_credman_rk_existing(metadata.get()), since(start), 3);
    extend_run_deadline(timeout + milliseconds(captured_timeout_ms));
    return fido_dev_set_timeout(dev, static_cast<int>(timeout.count()));
}

} // namespace

int show_storage(const options &opts, const secret &pin)
{
    constexpr std::string_view step = "storage counters";
    key_facts facts;
    const device dev = open_key(opts.device, step, feature::any, facts, captured_timeout_ms);
    if (!dev)
        return 1;
    if (!supports_credential_management(facts.options)) {
        // The application reads this name as "an older key" and goes on to -I, so this is no failure.
        std::fputs(failure_text(step, FIDO_ERR_INVALID_CBOR, "this key has no credential management").c_str(), stderr);
        return 0;
    }
    if (const int r = pin_precheck(fido_dev_has_pin(dev.get()), !pin.empty()); r != FIDO_OK)
        return fail(step, r);
    credman_metadata metadata(fido_credman_metadata_new());
    if (!metadata)
        return fail(step, FIDO_ERR_INTERNAL, "out of memory");
    if (const int r = fido_credman_get_dev_metadata(dev.get(), metadata.get(), pin.c_str()); r != FIDO_OK)
        return fail_with_retries(dev.get(), step, r,
                                 facts.new_pin_required ? "this key asks for a new PIN first: use Change PIN" : "");
    return print(storage_report({fido_credman_rk_existing(metadata.get()), fido_credman_rk_remaining(metadata.get())}));
}

int list_relying_parties(const options &opts, const secret &pin)
{
    constexpr std::string_view step = "list relying parties";
    device dev = open_for_listing(opts.device, step, feature::credential_management, pin);
    if (!dev)
        return 1;
    std::vector<relying_party> parties;
    int r = allow_for_listing(dev.get(), pin.c_str());
    if (r == FIDO_OK)
        r = read_relying_parties(dev.get(), pin.c_str(), parties);
    return r == FIDO_OK ? print(relying_party_list(parties)) : fail_with_retries(dev.get(), step, r);
}

int list_passkeys(const options &opts, const secret &pin)
{
    constexpr std::string_view step = "list passkeys";
    device dev = open_for_listing(opts.device, step, feature::credential_management, pin);
    if (!dev)
        return 1;
    std::vector<passkey> passkeys;
    const steady_clock::time_point start = steady_clock::now();
    int r = read_passkeys(dev.get(), opts.rp_id, pin.c_str(), passkeys);
    if (r == FIDO_ERR_RX && since(start) >= milliseconds(captured_timeout_ms * 9 / 10)) {
        // The usual timeout ran out, most likely on a slow key with many passkeys here. List
        // again, within a timeout sized from the key's count, on a new channel, so that the late
        // answer to the abandoned request cannot pass for the first of the new ones.
        passkeys.clear();
        fido_dev_cancel(dev.get());
        dev.reset(); // a key is held (locked) until it is closed; opening waits while it is busy
        dev = open_for_listing(opts.device, step, feature::credential_management, pin);
        if (!dev)
            return 1;
        r = allow_for_listing(dev.get(), pin.c_str());
        if (r == FIDO_OK)
            r = read_passkeys(dev.get(), opts.rp_id, pin.c_str(), passkeys);
    }
    if (r != FIDO_OK)
        return fail_with_retries(dev.get(), step, r);
    // libfido2 finds a party's passkeys only by the SHA-256 of its full ID; a shortened ID
    // matches nothing. That is said on standard error, and the listing (empty) still succeeds, so
    // that a reader going through every party -L -r names gets past this one.
    std::vector<relying_party> parties;
    if (passkeys.empty() && allow_for_listing(dev.get(), pin.c_str()) == FIDO_OK
        && read_relying_parties(dev.get(), pin.c_str(), parties) == FIDO_OK && shortened_party(parties, opts.rp_id))
        std::fputs(error_line(step, "the key keeps this relying party's ID shortened and lists its passkeys only "
                                    "by the full ID: give the full ID, or delete a passkey by its credential ID "
                                    "with -D -i")
                       .c_str(),
                   stderr);
    const auto unnamed = std::count_if(passkeys.begin(), passkeys.end(),
                                       [](const passkey &key) { return key.credential_id.empty(); });
    if (unnamed > 0)
        std::fputs(error_line(step, "left out " + std::to_string(unnamed) + (unnamed == 1 ? " passkey" : " passkeys")
                                        + " that the key lists with an empty credential ID")
                       .c_str(),
                   stderr);
    return print(passkey_list(passkeys));
}

int delete_passkey(const options &opts)
{
    constexpr std::string_view step = "delete passkey";
    pin_session session;
    if (const int status = start_pin_session(session, opts.device, step, feature::credential_management))
        return status;
    fido_dev_t *dev = session.dev.get();

    // Find whose passkey this is, so the question can name the relying party and the user.
    std::vector<relying_party> parties;
    if (const int r = read_relying_parties(dev, session.pin.c_str(), parties); r != FIDO_OK)
        return fail_with_retries(dev, step, r);
    std::optional<std::string> rp_id, user_name;
    bool unnamed_parties = false; // parties whose passkeys cannot be listed by their ID
    for (const relying_party &party : parties) {
        std::vector<passkey> passkeys;
        unnamed_parties = unnamed_parties || !party.id || party.shortened;
        if (!party.id || party.shortened)
            continue;
        if (const int r = read_passkeys(dev, *party.id, session.pin.c_str(), passkeys); r != FIDO_OK)
            return fail(step, r);
        for (const passkey &key : passkeys) {
            if (key.credential_id == opts.credential_id) {
                rp_id = party.id;
                user_name = key.user_name;
            }
        }
    }
    if (!rp_id && !unnamed_parties)
        return fail(step, FIDO_ERR_NO_CREDENTIALS, "no passkey with this credential ID on the key");
    const std::string question = rp_id ? passkey_delete_question(*rp_id, user_name)
                                       : unnamed_passkey_delete_question(opts.credential_id);
    if (!ask_yes_no(session.tty.fd, question))
        return fail(step, "cancelled, nothing deleted");
    const int r = fido_credman_del_dev_rk(dev, opts.credential_id.data(), opts.credential_id.size(),
                                          session.pin.c_str());
    if (r != FIDO_OK)
        return fail(step, r);
    say(session.tty.fd, "Passkey deleted.\n");
    return 0;
}

} // namespace korvex
