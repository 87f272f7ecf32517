#pragma once
// The controlling terminal's mode, and putting it back whatever way the program ends.
#include <functional>
#include <string_view>

namespace qvr {

// Remembers the terminal's mode and installs handlers so that SIGTERM, SIGHUP, SIGQUIT,
// SIGINT and crash signals restore it before the signal takes its course.
// `in_fd` is the keyboard side, `out_fd` the screen side (either may be no terminal).
void terminal_setup(int in_fd, int out_fd);

// Raw keyboard input: no echo, no line editing, no flow control, CR kept as CR.
// Ctrl-C raises SIGINT unless `ctrl_c_is_key`.
void terminal_raw(bool ctrl_c_is_key);
// Ctrl-C never ends the program: SIGINT is ignored and Ctrl-C is always a key.
void terminal_trap_break();
bool terminal_break_trapped();

// The program has drawn on the terminal. `give_back` is what puts the screen side back
// as the shell expects (written by the restore and before an outside program runs),
// `take_again` what the drawing needs again afterwards; the screen backend owns both.
void terminal_note_drawn(std::string_view give_back, std::string_view take_again);

// Whether the output's cursor stands at the start of a line (printed text ended with a
// line end); a restore after a signal moves to the next line when it does not.
void terminal_note_line_start(bool at_line_start);

// The keyboard's keypad-transmit mode (terminfo's smkx and rmkx): switched on while
// the keyboard is taken, off again whenever the terminal is given back.
void terminal_set_keypad(std::string_view on, std::string_view off);

// The output's reader has gone (a write failed with EPIPE): the terminal is put back
// and the program ends at once, by SIGPIPE as other tools do, or with status 141
// where the parent had SIGPIPE ignored (`by_signal` false).
[[noreturn]] void terminal_output_gone(bool by_signal);

// Puts the terminal back as it was found (normal mode, cursor shown, auto-wrap on).
void terminal_restore();

// Around an outside program: the terminal's own mode while it runs, ours again after.
void terminal_suspend();
void terminal_resume();

// True once after the terminal changed size.
bool terminal_resized();
// Whether the terminal changed size since terminal_resized() last said so.
bool terminal_resize_pending();

// What brings the screen in step when the terminal asks for it; run by
// terminal_service, which the waits (for a key, for time) call when a signal woke them.
void terminal_set_redraw(std::function<void()> redraw);
void terminal_service();

}  // namespace qvr
