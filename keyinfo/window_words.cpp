#include "keyinfo/window_words.h"

#include <utility>

namespace keyinfo {

QString in_window_words(QString text)
{
    static const std::pair<QLatin1String, QString> ways[] = {
        {QLatin1String("choose it anew from fido2-korvex -L"),
         QStringLiteral("press Refresh in the main window and choose it anew")},
        {QLatin1String("run fido2-korvex -R again"), QStringLiteral("choose Key > Reset Key\u2026 again")},
        {QLatin1String("with fido2-korvex -C"), QStringLiteral("with Change PIN")},
        {QLatin1String("(fido2-korvex -C)"), QStringLiteral("(Change PIN)")},
        {QLatin1String("set one with fido2-korvex -S"),
         QStringLiteral("choose the device again in the main window to set one")},
    };
    for (const auto& [tool_way, window_way] : ways)
        text.replace(tool_way, window_way);
    return text;
}

} // namespace keyinfo
