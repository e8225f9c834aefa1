// Questions asked on the user's terminal: PINs with echo off, yes/no confirmations.
// Every function takes the terminal's file descriptor, so a pseudo-terminal can stand in.
#pragma once

#include "korvex/pin_rules.h"
#include "korvex/secret.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvex {

// The controlling terminal, or standard input when that is a terminal; -1 when there is none.
int open_terminal();

// The user's terminal for as long as an operation asks questions.
struct terminal {
    terminal();
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;
    ~terminal();
    int fd;
};

void say(int terminal, std::string_view text);

// Writes the prompt with echo already off, reads one line into pin, restores the terminal.
// False on end of input or a line too long to be a PIN.
bool read_secret(int terminal, std::string_view prompt, secret &pin);
// Puts echo back if a read_secret is under way; safe in a signal handler.
void restore_terminal_echo();

// Asks for a new PIN twice, each put in NFC; a PIN that breaks the rules, "0000" or a mismatched
// repetition is refused and asked again, up to attempts times.
bool read_new_pin(int terminal, std::size_t min_length, secret &pin, int attempts = 3);

// Writes question + " (y/N) " and reads a line with echo on; only y or yes says yes.
bool ask_yes_no(int terminal, std::string_view question);

// Writes question and reads a line with echo on; true only when the line is exactly word, so a
// hasty y or Enter cannot confirm.
bool ask_for_word(int terminal, std::string_view question, std::string_view word);

// Writes question and reads a line of up to max_line_bytes with echo on; nothing at end of input.
// A longer line is read to its end and comes back empty, with too_long set.
constexpr std::size_t max_line_bytes = 256;
std::optional<std::string> ask_line(int terminal, std::string_view question, bool &too_long);

} // namespace korvex
