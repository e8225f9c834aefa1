// Text from a key made printable, and every listing built from such text: valid UTF-8, and one
// line per entry as the application splits lines.
#include "fuzz/check.h"
#include "korvex/format.h"
#include "korvex/text.h"
#include "tool/lines.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace {

// Lines the application reads from text: split at LF, they must be the lines split_lines finds.
void check_lines(const std::string& out)
{
    FUZZ_CHECK(korvex::utf8_length(out).has_value());
    const QString text = QString::fromStdString(out);
    const QStringList lines = tool::split_lines(text);
    QStringList at_line_feeds = text.isEmpty() ? QStringList() : text.split(u'\n');
    if (text.endsWith(u'\n'))
        at_line_feeds.removeLast();
    FUZZ_CHECK(lines == at_line_feeds);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string name = input.ConsumeRandomLengthString(64);
    const std::string shown = korvex::printable(name);
    FUZZ_CHECK(korvex::printable(shown) == shown);
    check_lines(shown);
    FUZZ_CHECK(tool::split_lines(QString::fromStdString(shown)).size() <= 1);
    // Valid text without control characters passes unchanged.
    if (korvex::utf8_length(name) && name.find_first_of(std::string("\x7f", 1)) == std::string::npos
        && std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        const QString decoded = QString::fromStdString(name);
        const bool other_break = std::any_of(decoded.begin(), decoded.end(), [](QChar c) {
            return (c.unicode() >= 0x80 && c.unicode() <= 0x9f) || c.unicode() == 0x2028 || c.unicode() == 0x2029;
        });
        if (!other_break)
            FUZZ_CHECK(shown == name);
    }

    // Spelled visibly: one line, nothing hidden in it, and read back as the very bytes.
    const std::string spelled = korvex::visible(name);
    check_lines(spelled + "\n");
    FUZZ_CHECK(korvex::from_visible(spelled) == name);
    const QList<uint> points = QString::fromStdString(spelled).toUcs4();
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QChar::Category category = QChar::category(char32_t(points[i]));
        FUZZ_CHECK(category != QChar::Other_Format && category != QChar::Other_Control
                   && category != QChar::Separator_Line && category != QChar::Separator_Paragraph);
        FUZZ_CHECK(category != QChar::Separator_Space || (points[i] == ' ' && i > 0 && i + 1 < points.size()));
    }

    const std::string other = input.ConsumeRandomLengthString(64);
    const korvex::bytes id = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 40));
    check_lines(korvex::device_line({name, 0x1050, 0x0407, other, name}));
    check_lines(korvex::relying_party_list({{id, name}, {id, std::nullopt}, {{}, other}}));
    check_lines(korvex::passkey_list({{id, name}, {id, std::nullopt}, {id, other}}));
    check_lines(korvex::template_list({{id, name}, {id, std::nullopt}, {id, other}}));
    check_lines(korvex::passkey_delete_question(name, other) + "\n");
    check_lines(korvex::template_delete_question({id, name}) + "\n");
    return 0;
}
