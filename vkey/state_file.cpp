#include "vkey/credential.h"
#include "vkey/crypto.h"
#include "vkey/state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sstream>
#include <unistd.h>

namespace vkey {

namespace {

constexpr std::string_view header = "keymoss-vkey-state 2";
constexpr std::string_view end_marker = "end ";

// Every field is "-" (absent) or "=" and hex, so that names with spaces stay on one line.
std::string field(const Bytes& value)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "=";
    for (std::uint8_t byte : value) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

std::string field(const std::optional<std::string>& value)
{
    return value ? field(to_bytes(*value)) : std::string("-");
}

std::optional<Bytes> parse_hex(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 0;
        for (char c : hex.substr(i, 2)) {
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

// A present field's bytes; nullopt when absent ("-") or malformed (then ok is cleared).
std::optional<Bytes> read_field(const std::string& word, bool& ok)
{
    if (word == "-")
        return std::nullopt;
    std::optional<Bytes> value;
    if (!word.empty() && word[0] == '=')
        value = parse_hex(std::string_view(word).substr(1));
    if (!value)
        ok = false;
    return value;
}

Bytes required(const std::string& word, bool& ok)
{
    std::optional<Bytes> value = read_field(word, ok);
    if (!value || value->empty())
        ok = false;
    return value.value_or(Bytes{});
}

std::optional<std::string> optional_text(const std::string& word, bool& ok)
{
    std::optional<Bytes> value = read_field(word, ok);
    if (!value)
        return std::nullopt;
    return std::string(value->begin(), value->end());
}

std::optional<long> read_number(const std::string& word, long low, long high)
{
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    long value = std::stol(word);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// One record into state; false if the line is not a valid record.
bool parse_record(const std::vector<std::string>& words, State& state)
{
    const std::string& kind = words[0];
    bool ok = true;
    auto number = [&](long low, long high) {
        std::optional<long> value = words.size() == 2 ? read_number(words[1], low, high) : std::nullopt;
        ok = ok && value;
        return value.value_or(0);
    };
    if (kind == "pin" && words.size() == 3) {
        state.pin = StoredPin{required(words[1], ok), required(words[2], ok)};
    } else if (kind == "pin-retries") {
        state.pin_retries = static_cast<int>(number(0, max_pin_retries));
    } else if (kind == "uv-retries") {
        state.uv_retries = static_cast<int>(number(0, max_uv_retries));
    } else if (kind == "min-pin-length") {
        state.min_pin_length = static_cast<unsigned>(number(4, 63));
    } else if (kind == "force-pin-change") {
        state.force_pin_change = number(0, 1) == 1;
    } else if (kind == "pin-length") {
        state.pin_length = static_cast<unsigned>(number(1, 63));
    } else if (kind == "always-uv") {
        state.always_uv = number(0, 1) == 1;
    } else if (kind == "min-pin-length-rp" && words.size() == 2) {
        Bytes rp = required(words[1], ok);
        state.min_pin_length_rp_ids.emplace_back(rp.begin(), rp.end());
    } else if (kind == "credential" && words.size() == 12) {
        Credential c;
        c.id = required(words[1], ok);
        // A U2F registration has neither RP ID nor user: empty, and allowed only off the list.
        Bytes rp = read_field(words[2], ok).value_or(Bytes{});
        c.rp_id.assign(rp.begin(), rp.end());
        c.rp_name = optional_text(words[3], ok);
        c.user_id = read_field(words[4], ok).value_or(Bytes{});
        c.user_name = optional_text(words[5], ok);
        c.display_name = optional_text(words[6], ok);
        c.private_key = required(words[7], ok);
        std::optional<long> count = read_number(words[8], 0, 0x7FFFFFFF);
        ok = ok && count;
        c.sign_count = static_cast<std::uint32_t>(count.value_or(0));
        fill_cache(c);
        c.rp_id_hash = required(words[9], ok);
        std::optional<long> discoverable = read_number(words[10], 0, 1);
        std::optional<long> protection = read_number(words[11], 1, 3);
        ok = ok && c.rp_id_hash.size() == 32 && discoverable && protection;
        c.discoverable = discoverable.value_or(0) == 1;
        ok = ok && (!c.discoverable || (!c.rp_id.empty() && !c.user_id.empty()));
        c.cred_protect = static_cast<std::uint8_t>(protection.value_or(1));
        state.credentials.push_back(std::move(c));
    } else if (kind == "fingerprint" && words.size() == 3) {
        state.fingerprints.push_back(Fingerprint{required(words[1], ok), optional_text(words[2], ok)});
    } else {
        return false;
    }
    return ok;
}

} // namespace

std::string state_text(const State& state)
{
    std::ostringstream out;
    out << header << '\n';
    if (state.pin)
        out << "pin " << field(state.pin->salt) << ' ' << field(state.pin->derived) << '\n';
    out << "pin-retries " << state.pin_retries << '\n';
    out << "uv-retries " << state.uv_retries << '\n';
    out << "min-pin-length " << state.min_pin_length << '\n';
    out << "force-pin-change " << (state.force_pin_change ? 1 : 0) << '\n';
    if (state.pin && state.pin_length > 0)
        out << "pin-length " << state.pin_length << '\n';
    if (state.always_uv)
        out << "always-uv 1\n";
    for (const std::string& rp_id : state.min_pin_length_rp_ids)
        out << "min-pin-length-rp " << field(std::optional(rp_id)) << '\n';
    for (const Credential& c : state.credentials)
        out << "credential " << field(c.id) << ' ' << field(std::optional(c.rp_id)) << ' ' << field(c.rp_name) << ' '
            << field(c.user_id) << ' ' << field(c.user_name) << ' ' << field(c.display_name) << ' '
            << field(c.private_key) << ' ' << c.sign_count << ' ' << field(c.rp_id_hash) << ' '
            << (c.discoverable ? 1 : 0) << ' ' << int(c.cred_protect) << '\n';
    for (const Fingerprint& f : state.fingerprints)
        out << "fingerprint " << field(f.id) << ' ' << field(f.name) << '\n';
    std::string text = out.str();
    return text + std::string(end_marker) + field(crypto::sha256(to_bytes(text))).substr(1) + '\n';
}

std::optional<State> parse_state(std::string_view whole, std::string& error)
{
    // The last line seals the rest: a file cut anywhere fails here, not as a smaller key.
    std::size_t last = whole.size() >= 2 ? whole.rfind('\n', whole.size() - 2) : std::string_view::npos;
    std::string_view text = last == std::string_view::npos ? std::string_view{} : whole.substr(0, last + 1);
    std::string_view seal = last == std::string_view::npos ? whole : whole.substr(last + 1);
    std::string expected = std::string(end_marker) + field(crypto::sha256(Bytes(text.begin(), text.end()))).substr(1)
                           + '\n';
    if (text.substr(0, header.size() + 1) == std::string(header) + '\n' && seal != expected) {
        error = "the file is incomplete or damaged (its last line does not match its content)";
        return std::nullopt;
    }
    std::istringstream in{std::string(text)};
    std::string line;
    if (!std::getline(in, line) || line != header) {
        error = "line 1: not a virtual key state file";
        return std::nullopt;
    }
    State state;
    for (int number = 2; std::getline(in, line); ++number) {
        std::istringstream words_in(line);
        std::vector<std::string> words;
        for (std::string word; words_in >> word;)
            words.push_back(word);
        if (words.empty())
            continue;
        if (!parse_record(words, state)) {
            error = "line " + std::to_string(number) + ": not a valid record";
            return std::nullopt;
        }
    }
    return state;
}

bool load_state(const std::string& path, State& state, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = path + ": "
                + (errno == ELOOP ? "a symbolic link; the state is not read through links" : std::strerror(errno));
        return false;
    }
    std::string text;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    int read_errno = errno;
    ::close(fd);
    if (n < 0) {
        error = path + ": " + std::strerror(read_errno);
        return false;
    }
    std::optional<State> parsed = parse_state(text, error);
    if (!parsed) {
        error = path + ": " + error;
        return false;
    }
    state = std::move(*parsed);
    return true;
}

namespace {

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why other users could write at path, or empty when they cannot.
std::string open_to_others(const std::string& path, const struct stat& info, bool folder)
{
    if (info.st_uid != ::geteuid() && !(folder && info.st_uid == 0))
        return path + " belongs to another user";
    bool writable = info.st_mode & (S_IWGRP | S_IWOTH);
    if (writable && !(folder && (info.st_mode & S_ISVTX)))
        return path + " is writable by other users (chmod go-w " + path + ")";
    return {};
}

} // namespace

bool claim_state_file(const std::string& path, std::string& error)
{
    struct stat info {};
    const std::string folder = folder_of(path);
    if (::stat(folder.c_str(), &info) != 0) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    if (error = open_to_others(folder, info, true); !error.empty())
        return false;
    if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        if (error = open_to_others(path, info, false); !error.empty())
            return false;
    }
    const std::string lock = path + ".lock";
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = lock + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? path + " is in use by another keymoss-vkey" : lock + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true; // fd stays open, and the lock held, until the key stops
}

bool save_state(const std::string& path, const State& state, std::string& error)
{
    // Written beside the target and renamed over it, so that a crash never leaves half a file.
    // A link at the path is refused: renaming over it would replace the link, not its target.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        error = path + ": a symbolic link; the state is not saved through links";
        return false;
    }
    // A new file of our own each time (mkstemp: O_EXCL, mode 0600): nothing planted at a known
    // name can receive the keys.
    std::string temporary = path + ".XXXXXX";
    std::string text = state_text(state);
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
                   && ::fsync(fd) == 0;
    if (fd >= 0)
        written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        if (fd >= 0)
            ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace vkey
