#include "keyinfo/gating.h"

#include <QRegularExpression>

namespace keyinfo {

namespace {

// The sign of a value that reads as an integer (-1, 0 or 1), or nullopt. Compared as text, so a
// number of any length reads without overflow.
std::optional<int> integer_sign(const QString& value)
{
    static const QRegularExpression integer_re(QStringLiteral("^\\s*([+-]?)([0-9]+)\\s*$"));
    const auto match = integer_re.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    if (!match.capturedView(2).contains(QRegularExpression(QStringLiteral("[1-9]"))))
        return 0;
    return match.capturedView(1) == QLatin1String("-") ? -1 : 1;
}

bool counter_enables(const Rows& rows, QLatin1String key, bool (*reads)(const QString&))
{
    for (const Row& row : rows)
        if (row.size() == 2 && row.at(0) == key && reads(row.at(1)))
            return true;
    return false;
}

} // namespace

bool positive_integer(const QString& value)
{
    return integer_sign(value) == 1;
}

bool non_negative_integer(const QString& value)
{
    const auto sign = integer_sign(value);
    return sign && *sign >= 0;
}

bool passkeys_enabled(const Rows& rows)
{
    return counter_enables(rows, QLatin1String("existing rk(s)"), positive_integer);
}

bool change_pin_enabled(const Rows& rows)
{
    // A key whose passkey storage is full must still be able to change its PIN, and so must an
    // older key without credential management (no counters) when it says it has a PIN.
    return counter_enables(rows, QLatin1String("remaining rk(s)"), non_negative_integer)
           || counter_enables(rows, QLatin1String("pin set"), [](const QString& value) { return value == u"yes"; });
}

bool fingerprints_enabled(const Rows& rows)
{
    for (const Row& row : rows)
        for (const QString& cell : row)
            if (cell.toLower().contains(QLatin1String("fingerprint")))
                return true;
    return false;
}

bool u2f_only(const Rows& rows)
{
    for (const Row& row : rows)
        if (row.size() == 2 && row.at(0) == QLatin1String("versions"))
            return row.at(1).contains(QLatin1String("U2F")) && !row.at(1).contains(QLatin1String("FIDO_2"));
    return false;
}

bool settings_enabled(const Rows& rows)
{
    for (const Row& row : rows)
        if (row.size() == 2 && row.at(0) == QLatin1String("options")
            && row.at(1).split(QLatin1String(", ")).contains(QLatin1String("authnrCfg=true")))
            return true;
    return false;
}

std::optional<bool> always_uv_state(const Rows& rows)
{
    for (const Row& row : rows) {
        if (row.size() != 2 || row.at(0) != QLatin1String("always uv"))
            continue;
        if (row.at(1) == QLatin1String("yes"))
            return true;
        if (row.at(1) == QLatin1String("no"))
            return false;
    }
    return std::nullopt;
}

} // namespace keyinfo
