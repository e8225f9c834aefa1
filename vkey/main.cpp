// keymoss-vkey: a virtual FIDO2 key for tests and the demo; see usage().
#include "vkey/demo.h"
#include "vkey/options.h"
#include "vkey/server.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sys/stat.h>

namespace {

int fail_with(const std::string& message)
{
    std::cerr << "keymoss-vkey: " << message << '\n';
    return 1;
}

// A key that no state file describes yet, shaped by the options.
std::optional<vkey::State> new_state(const vkey::Options& options, std::string& error)
{
    vkey::State state;
    state.min_pin_length = options.min_pin_length;
    state.force_pin_change = options.force_pin_change
                             && (options.profile == vkey::Profile::ctap21
                                 || options.profile == vkey::Profile::ctap21_final);
    if (options.pin) {
        const std::string& pin = *options.pin;
        auto code_points = std::count_if(pin.begin(), pin.end(), [](char c) { return (c & 0xC0) != 0x80; });
        if (pin.size() > 63 || static_cast<unsigned>(code_points) < state.min_pin_length) {
            error = "--pin is shorter than the minimum PIN length or longer than 63 bytes";
            return std::nullopt;
        }
        state.pin = vkey::seal_pin_hash(vkey::pin_hash(pin));
        state.pin_length = static_cast<unsigned>(code_points);
    }
    if (options.seed_demo)
        vkey::seed_demo(state);
    if (options.seed_rps > 0)
        vkey::seed_passkeys(state, options.seed_rps, options.seed_per_rp);
    return state;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The PIN leaves the process listing at once.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--pin") == 0)
            std::memset(argv[i + 1], 'x', std::strlen(argv[i + 1]));
    std::string error;
    std::optional<vkey::Options> options = vkey::parse_options(args, error);
    std::fill(args.begin(), args.end(), std::string());
    if (!options) {
        std::cerr << "keymoss-vkey: " << error << '\n' << vkey::usage();
        return 1;
    }
    if (options->help) {
        std::cout << vkey::usage();
        return 0;
    }

    vkey::Key key;
    key.config.profile = options->profile;
    key.config.sensor = vkey::manages(key.config) && !options->no_sensor;
    key.config.samples = options->samples;
    key.config.max_credentials = options->max_credentials;
    key.config.reset_window = std::chrono::seconds(options->reset_window);
    key.config.rp_id_limit = options->rp_id_limit;
    key.config.answer_delay_ms = static_cast<int>(options->answer_delay_ms);
    key.config.manufacturer = options->manufacturer;
    key.config.product = options->product;
    key.config.serial = options->serial;
    key.config.empty_rp_answer = options->empty_rp_answer;
    key.config.empty_credential_id = options->empty_credential_id;
    if (!options->state_path.empty() && !vkey::claim_state_file(options->state_path, error))
        return fail_with(error);
    struct stat info {};
    bool stored = !options->state_path.empty() && stat(options->state_path.c_str(), &info) == 0;
    if (stored) {
        if (!vkey::load_state(options->state_path, key.state, error))
            return fail_with("cannot load the state: " + error);
    } else {
        std::optional<vkey::State> fresh = new_state(*options, error);
        if (!fresh)
            return fail_with(error);
        key.state = std::move(*fresh);
        if (!options->state_path.empty() && !vkey::save_state(options->state_path, key.state, error))
            return fail_with("cannot save the state: " + error);
    }
    // A seeded key holds what it was seeded with.
    if (options->seed_rps > 0)
        key.config.max_credentials = std::max(key.config.max_credentials, key.state.credentials.size());
    if (options->pin)
        std::fill(options->pin->begin(), options->pin->end(), '\0');

    vkey::Link link;
    if (options->pty) {
        if (!vkey::open_pty(link, error))
            return fail_with("cannot open a pseudo-terminal: " + error);
        std::cout << link.slave << std::endl;
    } else {
        int port = 0;
        link.fd = vkey::open_socket(options->port, port, error);
        if (link.fd < 0)
            return fail_with("cannot listen on 127.0.0.1:" + std::to_string(options->port) + ": " + error);
        std::cout << port << std::endl;
    }
    vkey::serve(link, key, options->state_path);
}
