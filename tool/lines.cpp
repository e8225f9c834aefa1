#include "tool/lines.h"

#include <cstdio>

namespace tool {

static bool is_line_break(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList split_lines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (is_line_break(text.at(i))) {
            lines << text.mid(start, i - start);
            start = i + 1;
        }
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

bool more_lines_than(const QString& text, qsizetype limit)
{
    qsizetype lines = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A break ends a line; so does the text's end after something that is no break.
        if (is_line_break(text.at(i)) || i + 1 == text.size())
            if (++lines > limit)
                return true;
    }
    return false;
}

QString too_many_lines(const QString& program, qsizetype limit)
{
    return QStringLiteral("The output of %1 had more than %2 lines, so none of it was taken.")
        .arg(program, QString::number(limit));
}

void print_line(const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

} // namespace tool
