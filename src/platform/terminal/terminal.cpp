#include "platform/terminal/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace qvr {
namespace {

int g_in_fd = -1;
int g_out_fd = -1;
bool g_have_mode = false;
bool g_raw = false;
bool g_break_trapped = false;
bool g_drawn = false;
bool g_ctrl_c_key = false;
bool g_suspended_raw = false;
bool g_suspended_ctrl_c_key = false;
termios g_saved{};
termios g_raw_mode{};  // the mode last taken, to take again after a stop
volatile sig_atomic_t g_raw_before_stop = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_mid_line = 0;  // printed text left the cursor inside a line
std::function<void()> g_redraw;

// The screen side's bytes, set by the backend that draws: kept in fixed storage so that
// a signal handler can write them.
char g_give_back[64];
size_t g_give_back_size = 0;
char g_take_again[64];
size_t g_take_again_size = 0;
char g_keypad_on[32];
size_t g_keypad_on_size = 0;
char g_keypad_off[32];
size_t g_keypad_off_size = 0;
volatile sig_atomic_t g_keypad = 0;  // keypad-transmit mode is on

template <size_t N>
size_t copy_bytes(char (&to)[N], std::string_view from) {
  size_t n = std::min(from.size(), sizeof to);
  std::memcpy(to, from.data(), n);
  return n;
}

void write_out(const char* bytes, size_t size) {
  if (size == 0) return;
  ssize_t ignored = ::write(g_out_fd, bytes, size);
  (void)ignored;
}

// The keypad mode goes to the screen side, or to the keyboard's terminal where the
// output is not one (cptest w > out.txt).
void write_keypad(const char* bytes, size_t size) {
  int fd = g_out_fd >= 0 ? g_out_fd : g_in_fd;
  if (fd < 0 || size == 0) return;
  ssize_t ignored = ::write(fd, bytes, size);
  (void)ignored;
}

void keypad_off() {
  if (!g_keypad) return;
  write_keypad(g_keypad_off, g_keypad_off_size);
  g_keypad = 0;
}

void keypad_on() {
  if (g_keypad || g_keypad_on_size == 0) return;
  write_keypad(g_keypad_on, g_keypad_on_size);
  g_keypad = 1;
}

// Only async-signal-safe calls: it runs inside signal handlers too.
void restore_now(bool new_line) {
  if (g_have_mode && g_raw) {
    tcsetattr(g_in_fd, TCSANOW, &g_saved);
    g_raw = false;
  }
  keypad_off();
  if (g_out_fd >= 0 && g_drawn) write_out(g_give_back, g_give_back_size);
  if (g_out_fd >= 0 && new_line && (g_drawn || g_mid_line)) write_out("\r\n", 2);
}

void on_fatal_signal(int sig) {
  restore_now(true);
  signal(sig, SIG_DFL);
  raise(sig);
}

void on_resize(int) { g_resized = 1; }

// Ctrl-Z: the shell gets the terminal exactly as it was while the program is stopped.
void on_stop(int sig) {
  int saved_errno = errno;
  g_raw_before_stop = g_raw ? 1 : 0;
  restore_now(false);
  signal(sig, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, sig);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the handler blocks it: let it stop us now
  raise(sig);  // stopped here until continued
  signal(sig, on_stop);
  errno = saved_errno;
}

// Continued (fg): take the terminal again and have the waits redraw the whole screen.
void on_continue(int) {
  int saved_errno = errno;
  // Continued in the background (bg), the program leaves the terminal to the shell:
  // it takes it again when it is brought to the foreground (fg continues it again).
  const bool foreground = tcgetpgrp(g_in_fd >= 0 ? g_in_fd : g_out_fd) == getpgrp();
  if (g_have_mode && g_raw_before_stop && foreground) {
    if (tcsetattr(g_in_fd, TCSANOW, &g_raw_mode) == 0) {
      g_raw = true;
      keypad_on();
    }
  }
  if (foreground) g_raw_before_stop = 0;
  if (g_out_fd >= 0 && g_drawn && foreground) {
    write_out(g_take_again, g_take_again_size);
    g_resized = 1;  // what the terminal shows is the shell's now
  }
  errno = saved_errno;
}

// A signal the parent set to be ignored (nohup, a background job of a shell without
// job control) stays ignored.
void catch_signal(int sig, void (*handler)(int), int flags) {
  struct sigaction current {};
  if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizer_owns_crash_signals = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitizer_owns_crash_signals = true;
#else
constexpr bool sanitizer_owns_crash_signals = false;
#endif
#else
constexpr bool sanitizer_owns_crash_signals = false;
#endif

}  // namespace

void terminal_setup(int in_fd, int out_fd) {
  g_drawn = false;  // nothing drawn yet on this terminal
  g_mid_line = 0;
  if (isatty(in_fd) && tcgetattr(in_fd, &g_saved) == 0) {
    g_in_fd = in_fd;
    g_have_mode = true;
  }
  g_out_fd = isatty(out_fd) ? out_fd : -1;
  if (!g_have_mode && g_out_fd < 0) return;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) catch_signal(sig, on_fatal_signal, 0);
  if (!g_break_trapped) catch_signal(SIGINT, on_fatal_signal, 0);
  if (!sanitizer_owns_crash_signals) {
    // The handler returns and the faulting instruction runs again under the default action.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) catch_signal(sig, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
  }
  catch_signal(SIGABRT, on_fatal_signal, SA_RESETHAND | SA_NODEFER);
  if (g_out_fd >= 0) catch_signal(SIGWINCH, on_resize, SA_RESTART);
  catch_signal(SIGTSTP, on_stop, SA_RESTART);
  catch_signal(SIGCONT, on_continue, SA_RESTART);
}

void terminal_raw(bool ctrl_c_is_key) {
  if (!g_have_mode) return;
  // A program in the background must not touch the terminal's mode (it would be
  // stopped for it); it gets no keys there anyway.
  if (tcgetpgrp(g_in_fd) != getpgrp()) return;
  termios raw = g_saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  // Signals stay on so that Ctrl-Z stops the program as the shell expects; where Ctrl-C
  // is a key, it and Ctrl-\ are plain bytes instead of signals.
  // NOFLSH: a signal key does not throw away output half sent (a sequence cut in two
  // would garble what the shell writes after it) nor keys typed ahead.
  raw.c_lflag |= ISIG | NOFLSH;
  if (ctrl_c_is_key || g_break_trapped) {
    raw.c_cc[VINTR] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(g_in_fd, TCSANOW, &raw) == 0) {
    g_raw_mode = raw;
    g_raw = true;
    g_ctrl_c_key = ctrl_c_is_key;
    keypad_on();
  }
}

void terminal_set_keypad(std::string_view on, std::string_view off) {
  if (on.size() > sizeof g_keypad_on || off.size() > sizeof g_keypad_off || off.empty()) return;
  g_keypad_on_size = copy_bytes(g_keypad_on, on);
  g_keypad_off_size = copy_bytes(g_keypad_off, off);
  if (g_raw) keypad_on();
}

void terminal_output_gone(bool by_signal) {
  restore_now(false);
  if (by_signal) {
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
  }
  _exit(128 + SIGPIPE);
}

void terminal_trap_break() {
  g_break_trapped = true;
  signal(SIGINT, SIG_IGN);
  // From now on Ctrl-C is a byte the keyboard reads, typed ahead or not: in the
  // terminal's own mode it would be an interrupt that throws typed-ahead keys away.
  if (g_have_mode) terminal_raw(true);
}

bool terminal_break_trapped() { return g_break_trapped; }

void terminal_note_drawn(std::string_view give_back, std::string_view take_again) {
  g_give_back_size = copy_bytes(g_give_back, give_back);
  g_take_again_size = copy_bytes(g_take_again, take_again);
  g_drawn = true;
}

void terminal_note_line_start(bool at_line_start) { g_mid_line = at_line_start ? 0 : 1; }

void terminal_restore() { restore_now(false); }

void terminal_suspend() {
  g_suspended_raw = g_raw;
  g_suspended_ctrl_c_key = g_ctrl_c_key;
  if (g_have_mode && g_raw) {
    tcsetattr(g_in_fd, TCSANOW, &g_saved);
    g_raw = false;
  }
  keypad_off();
  if (g_out_fd >= 0 && g_drawn) write_out(g_give_back, g_give_back_size);
}

void terminal_resume() {
  if (g_suspended_raw) terminal_raw(g_suspended_ctrl_c_key);
  if (g_out_fd >= 0 && g_drawn) write_out(g_take_again, g_take_again_size);
}

bool terminal_resize_pending() { return g_resized != 0; }

void terminal_set_redraw(std::function<void()> redraw) { g_redraw = std::move(redraw); }

void terminal_service() {
  if (g_resized && g_redraw) g_redraw();
}

bool terminal_resized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

}  // namespace qvr
