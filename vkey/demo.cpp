#include "vkey/demo.h"
#include "vkey/credential.h"

namespace vkey {

namespace {

void add_passkey(State& state, std::string rp_id, std::string rp_name, std::optional<std::string> user,
                 std::optional<std::string> display)
{
    Credential c;
    c.id = crypto::random_bytes(32);
    c.rp_id_hash = crypto::sha256(to_bytes(rp_id));
    c.rp_id = std::move(rp_id);
    c.rp_name = std::move(rp_name);
    c.user_id = crypto::random_bytes(16);
    c.user_name = std::move(user);
    c.display_name = std::move(display);
    crypto::Key key = crypto::generate_p256();
    c.private_key = crypto::private_key_der(key.get());
    fill_cache(c, key.get());
    state.credentials.push_back(std::move(c));
}

} // namespace

void seed_passkeys(State& state, unsigned rps, unsigned per_rp)
{
    state.credentials.reserve(state.credentials.size() + std::size_t(rps) * per_rp);
    for (unsigned rp = 1; rp <= rps; ++rp) {
        std::string rp_id = "rp" + std::to_string(rp) + ".example";
        for (unsigned user = 1; user <= per_rp; ++user)
            add_passkey(state, rp_id, "Relying party " + std::to_string(rp),
                        "user" + std::to_string(user) + "@" + rp_id, "User " + std::to_string(user));
    }
}

void seed_demo(State& state)
{
    add_passkey(state, "github.com", "GitHub", "octocat", "The Octocat");
    add_passkey(state, "github.com", "GitHub", "monalisa", "Mona Lisa");
    add_passkey(state, "google.com", "Google", "alice@example.com", "Alice");
    add_passkey(state, "login.microsoft.com", "Microsoft", "bob@outlook.com", "Bob");
    add_passkey(state, "example.org", "Example", std::nullopt, std::nullopt);
    state.fingerprints.push_back(Fingerprint{{0x00, 0x01}, "Right index"});
    state.fingerprints.push_back(Fingerprint{{0x00, 0x02}, "Left thumb"});
}

} // namespace vkey
