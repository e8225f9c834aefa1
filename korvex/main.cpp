// fido2-korvex: parses the command line and hands over to one operation.
#include "korvex/core_dumps.h"
#include "korvex/deadline.h"
#include "korvex/format.h"
#include "korvex/korvex.h"

#include <cstdio>
#include <fido.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    using namespace korvex;

    // Before any PIN is in memory; then the PIN leaves argv before anything else happens.
    forbid_core_dumps();
    secret pin;
    const int pin_word = take_pin_argument(argc, argv, pin);
    if (pin_word == -2) {
        std::fputs(error_line("usage error", "the PIN after -w is too long").c_str(), stderr);
        return 1;
    }

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const parse_result result = parse_options(args);
    if (result.parsed && result.parsed->pin_argument + 1 != pin_word && pin_word >= 0) {
        std::fputs(error_line("usage error", "-w stands in the wrong place").c_str(), stderr);
        return 1;
    }
    if (!result.parsed) {
        std::fputs(error_line("usage error", result.error).c_str(), stderr);
        return 1;
    }
    const options &opts = *result.parsed;
    if (opts.op == operation::help) {
        std::fputs(usage_text().c_str(), stdout);
#ifdef KEYMOSS_VIRTUAL_KEY
        std::fputs("-L also lists the virtual keys named in KEYMOSS_VIRTUAL_KEYS: udp:127.0.0.1:PORT strings\n"
                   "separated by commas or white space.\n",
                   stdout);
#endif
        return 0;
    }
    if (opts.pin_from_input && !read_pin_input(STDIN_FILENO, pin)) {
        std::fputs(error_line("usage error", "the PIN on standard input is longer than 256 bytes").c_str(), stderr);
        return 1;
    }
    // A PIN that no key could accept is refused before the device is opened, so it costs no retry.
    if (pin_word >= 0 || opts.pin_from_input) {
        if (const pin_problem problem = normalise_pin(pin); problem != pin_problem::none) {
            std::fputs(error_line("PIN refused", pin_problem_text(problem)).c_str(), stderr);
            return 1;
        }
    }

    start_run_deadline(opts.op);
    fido_init(0);
    switch (opts.op) {
    case operation::help:
        return 0;
    case operation::list_devices:
        return list_devices();
    case operation::info:
        return show_info(opts);
    case operation::storage:
        return show_storage(opts, pin);
    case operation::list_relying_parties:
        return list_relying_parties(opts, pin);
    case operation::list_passkeys:
        return list_passkeys(opts, pin);
    case operation::list_templates:
        return list_templates(opts, pin);
    case operation::set_pin:
        return set_pin(opts);
    case operation::change_pin:
        return change_pin(opts);
    case operation::delete_passkey:
        return delete_passkey(opts);
    case operation::enrol:
        return enrol_fingerprint(opts);
    case operation::delete_template:
        return delete_template(opts);
    case operation::rename_template:
        return rename_template(opts);
    case operation::reset:
        return reset_key(opts);
    case operation::always_uv:
        return set_always_uv(opts, pin);
    case operation::min_pin_length:
        return set_min_pin_length(opts, pin);
    case operation::force_pin_change:
        return force_pin_change(opts, pin);
    }
    return 1;
}
