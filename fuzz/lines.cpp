// The tool's output as the application reads it: strict UTF-8 decoding, then line splitting.
#include "fuzz/check.h"
#include "korvex/text.h"
#include "tool/lines.h"
#include "tool/run.h"

#include <string_view>

namespace {

bool is_break(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x1C || u == 0x1D || u == 0x1E || u == 0x85 || u == 0x2028
           || u == 0x2029;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bool ok = false;
    const QString text = tool::decode_output(bytes, &ok);

    // Two independent strict decoders, the application's and the tool's, agree on what is UTF-8.
    const bool valid = korvex::utf8_length(std::string_view(bytes.constData(), bytes.size())).has_value();
    FUZZ_CHECK(ok == valid);
    if (!ok) {
        FUZZ_CHECK(text.isEmpty());
        return 0;
    }
    // Nothing is lost but carriage returns: CR LF and a lone CR read as LF.
    QByteArray expected = bytes;
    expected.replace("\r\n", "\n");
    expected.replace('\r', '\n');
    FUZZ_CHECK(text.toUtf8() == expected);

    // Lines hold no break, and joined with LF they give back the text with every break read as
    // LF, less a break at the very end.
    const QStringList lines = tool::split_lines(text);
    QString joined;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        for (QChar c : lines.at(i))
            FUZZ_CHECK(!is_break(c));
        joined += (i ? QStringLiteral("\n") : QString()) + lines.at(i);
    }
    QString normalised = text;
    for (QChar& c : normalised)
        if (is_break(c))
            c = u'\n';
    if (normalised.endsWith(u'\n'))
        normalised.chop(1);
    FUZZ_CHECK(joined == normalised);
    return 0;
}
