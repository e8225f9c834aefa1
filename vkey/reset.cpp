#include "vkey/key.h"

namespace vkey {

// authenticatorReset: accepted only soon after the key is plugged in, as real keys do, so that
// no program can wipe a key that has been sitting in its port. The touch it asks for is virtual.
Reply reset(Key& key)
{
    auto since_plugged = std::chrono::steady_clock::now() - key.session.plugged_in;
    if (since_plugged > key.config.reset_window)
        return fail(status::not_allowed);
    key.state = State{};
    Session& session = key.session;
    crypto::wipe(session.token.value);
    session.token = Token{};
    session.pin_failures_in_a_row = 0;
    session.power_cycle_required = false;
    session.enrolling.reset();
    session.samples_left = 0;
    return Reply{};
}

} // namespace vkey
