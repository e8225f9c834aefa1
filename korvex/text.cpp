#include "korvex/text.h"

#include <cstdio>
#include <utf8proc.h>

namespace korvex {

namespace {

// Decodes one code point at text[i]; returns its length in bytes, or 0 when it is malformed.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t &code_point)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, code_point = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, code_point = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        code_point = code_point << 6 | (next & 0x3f);
    }
    if (code_point < minimum || code_point > 0x10ffff || (code_point >= 0xd800 && code_point <= 0xdfff))
        return 0;
    return length;
}

bool breaks_lines(char32_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// Characters that print as nothing, as a blank or as something else than themselves.
bool hides(char32_t c)
{
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    case UTF8PROC_CATEGORY_ZS:
        return c != U' ';
    default:
        return breaks_lines(c);
    }
}

std::string escape(const char *form, unsigned value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, form, value);
    return buffer;
}

// The hex digits of "{...}" at text[i] as a number, and the escape's end; nothing when malformed.
std::optional<char32_t> braced_hex(std::string_view text, std::size_t i, std::size_t max_digits, std::size_t &end)
{
    if (i >= text.size() || text[i] != '{')
        return std::nullopt;
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos || close == i + 1 || close - i - 1 > max_digits)
        return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = i + 1; k < close; ++k) {
        const char c = text[k];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    end = close + 1;
    return value;
}

void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

} // namespace

std::optional<std::size_t> utf8_length(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        char32_t c = 0;
        const std::size_t length = decode_one(text, i, c);
        if (length == 0)
            return std::nullopt;
        i += length;
    }
    return count;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_one(text, i, c);
        if (length == 0 || breaks_lines(c)) {
            out += '?';
            i += length == 0 ? 1 : length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::optional<std::string> template_name_problem(std::string_view name)
{
    if (printable(name) != name)
        return std::string("the name holds control characters or is not UTF-8 text");
    return std::nullopt;
}

std::string visible(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode_one(text, i, c);
        const bool at_end = i == 0 || i + length == text.size();
        if (length == 0) {
            out += escape("\\x{%02X}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (c == U'\\')
            out += "\\\\";
        else if (hides(c) || (c == U' ' && at_end))
            out += escape("\\u{%04X}", static_cast<unsigned>(c));
        else
            out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string from_visible(std::string_view spelled)
{
    std::string out;
    out.reserve(spelled.size());
    for (std::size_t i = 0; i < spelled.size();) {
        const char kind = spelled[i] == '\\' && i + 1 < spelled.size() ? spelled[i + 1] : '\0';
        std::size_t end = 0;
        std::optional<char32_t> value;
        if (kind == '\\') {
            out += '\\';
            i += 2;
            continue;
        }
        if (kind == 'x' && (value = braced_hex(spelled, i + 2, 2, end))) {
            out += static_cast<char>(*value);
            i = end;
        } else if (kind == 'u' && (value = braced_hex(spelled, i + 2, 6, end)) && *value <= 0x10ffff
                   && !(*value >= 0xd800 && *value <= 0xdfff)) {
            append_utf8(out, *value);
            i = end;
        } else {
            out += spelled[i++];
        }
    }
    return out;
}

} // namespace korvex
