#include "ui/session.h"

namespace ui {

Session& session()
{
    static Session s;
    return s;
}

void reset_session(const QString& tool_path)
{
    Session& s = session();
    s.FIDO2_TOKEN_CMD = tool_path;
    s.pin.PIN.drop();
    s.pin.device.clear();
    s.pin.forgotten = false;
    s.device_strings.clear();
    s.device_hint.clear();
    s.key_info.clear();
    s.shown_device.clear();
    s.program_ending = false;
}

} // namespace ui
