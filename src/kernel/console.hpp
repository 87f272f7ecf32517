#pragma once
// Console screens, key reading and DOS traps shared by the programs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"

namespace qvr {

// A framed message: CP437 texts, one per line, in order.
using Message = std::vector<std::string>;

// Box-drawing helpers for the programs' 69-column double-line boxes.
std::string box_top(int lead, std::string_view title, int trail);
std::string box_line(int lead, std::string_view text);  // ║, text after `lead` blanks, padded to 67, ║
std::string box_blank();
std::string box_bottom();

// For each text: a line feed, seven blanks and the text. Nothing after the last.
void print_message_lines(Platform& p, const Message& message);
// Clears the screen, four line feeds, then the message: its first text on row 6, column 8.
void show_message_screen(Platform& p, const Message& message);
// The message screen, then one key, then every key still waiting discarded.
void show_message_and_wait(Platform& p, const Message& message);
// As show_message_and_wait, then the screen cleared once more.
void show_message_and_wait_then_clear(Platform& p, const Message& message);

// Waits for a key: its ASCII code with high byte 0, or for a key without one its
// scan code in the high byte and 0 in the low byte (F1 gives 3B00h).
uint16_t read_key(Platform& p);
// Reads one key (waiting if none was typed), then discards the keys that were waiting
// when it was called (not what comes in after: an endless input ends it too).
void read_key_and_discard_rest(Platform& p);

// Traps Ctrl-Break/Ctrl-C (they no longer end the program) and the critical-error
// handler (a disk error records 0xFF00 plus its code in critical_error_code and
// fails the DOS call instead of asking the user).
void install_dos_traps(Platform& p);

extern uint16_t critical_error_code;

// A command-line option: the argument's first character, a lower-case ASCII letter
// turned into upper case; 0 for an empty argument. No prefix character is skipped.
char option_letter(const std::string& argument);

}  // namespace qvr
