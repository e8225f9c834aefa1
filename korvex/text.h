// Text that comes from a key (names, relying parties) made safe for line-based output.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// Number of code points in valid UTF-8, or nothing when the bytes are not valid UTF-8.
std::optional<std::size_t> utf8_length(std::string_view text);

// Invalid UTF-8, control characters and every character a reader may take as a line break
// (C0/C1 controls, U+2028, U+2029) become "?", so one value always stays on one line.
std::string printable(std::string_view text);

// Why a key should not be given this fingerprint name, or nothing when it may.
std::optional<std::string> template_name_problem(std::string_view name);

// Text a reader must see as it is (relying-party IDs, user names): every character that can hide
// or pass for another becomes a visible escape, so that no two values print alike. Format
// characters (Unicode's Cf: bidi controls, zero-width ones, U+FEFF), controls, line and paragraph
// separators, spaces other than U+0020, and a U+0020 at either end print as "\u{202E}"; a byte of
// invalid UTF-8 as "\x{FF}"; a backslash as "\\". The result is one line of valid UTF-8.
std::string visible(std::string_view text);

// The text that visible() printed as spelled; a backslash that starts no escape stands for itself.
std::string from_visible(std::string_view spelled);

} // namespace korvex
