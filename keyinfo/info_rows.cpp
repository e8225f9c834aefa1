#include "keyinfo/info_rows.h"

#include "tool/lines.h"

namespace keyinfo {

Rows key_value_rows(const QString& out)
{
    Rows rows;
    const QLatin1String separator(": ");
    for (const QString& line : tool::split_lines(out)) {
        const qsizetype at = line.indexOf(separator);
        if (at >= 0)
            rows << Row{line.left(at), line.mid(at + separator.size())};
    }
    return rows;
}

} // namespace keyinfo
