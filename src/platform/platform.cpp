#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/terminal/terminal.hpp"
#include "platform/terminal/terminal_backend.hpp"

namespace qvr {
namespace {

// Standard output must be open before anything else is: a file opened later would
// take its number, and the screen would be written into it.
void require_open_output() {
  if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  std::fprintf(stderr, "%s: standard output is closed; nothing can be shown\n", program_invocation_short_name);
  std::exit(128 + SIGPIPE);
}

bool output_is_pipe() {
  struct stat out {};
  return fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
}

// A terminal that understands no escape sequence at all (an editor's shell buffer, a
// serial log) gets the plain text form, as a pipe does.
bool dumb_terminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

// Output into a pipe, keys typed on a terminal: the terminal and its keyboard belong
// to the pipeline's other programs (a pager reads its keys from it and sets its mode).
// The program neither reads it nor changes its mode: its key waits end at once as at
// the end of input, and the pipe gets every screen.
bool keyboard_left_to_pipeline() { return isatty(STDIN_FILENO) && output_is_pipe(); }

std::unique_ptr<ScreenBackend> backend_for_stdout() {
  require_open_output();
  if (isatty(STDOUT_FILENO) && !dumb_terminal()) return std::make_unique<TerminalBackend>(STDOUT_FILENO);
  auto plain = std::make_unique<PlainBackend>(STDOUT_FILENO);
  const bool utf8 = locale_is_utf8();
  if (isatty(STDOUT_FILENO)) plain->set_ascii_output(!utf8);
  // Output into a file (or /dev/null), keys typed on a terminal: nothing would show
  // the user what a key wait waits for, so it is shown on that terminal too.
  if (!isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) && !output_is_pipe()) {
    if (const char* name = ttyname(STDIN_FILENO)) {
      int fd = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        plain->show_waits_on(fd);
        plain->set_ascii_waits(!utf8);
      }
    }
  }
  return plain;
}

bool g_sigpipe_ignored = false;  // by the parent: it stays so
[[noreturn]] void reader_gone() { terminal_output_gone(!g_sigpipe_ignored); }

}  // namespace

HostPlatform::HostPlatform()
    : backend_(backend_for_stdout()),
      screen_(*backend_),
      keyboard_(keyboard_left_to_pipeline() ? -1 : STDIN_FILENO),
      detail_(leads_elsewhere(STDOUT_FILENO, STDERR_FILENO) ? std::make_unique<FdFailureDetail>(STDERR_FILENO)
                                                           : nullptr),
      platform_{screen_, keyboard_, clock_, dos_, detail_.get()} {
  // A reader that went away (ieeetest | head -3) ends the program at once, terminal
  // put back, as SIGPIPE ends other tools; the screen's writes notice it.
  g_sigpipe_ignored = signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  on_reader_gone(reader_gone);
  terminal_setup(keyboard_left_to_pipeline() ? -1 : STDIN_FILENO, STDOUT_FILENO);
  terminal_set_redraw([this] { screen_.flush(); });
  // Plain output, keys typed on a terminal: the user sees the screen before each wait.
  if ((!isatty(STDOUT_FILENO) || dumb_terminal()) && isatty(STDIN_FILENO)) {
    keyboard_.before_wait = [this] { screen_.before_wait(); };
  }
  clock_.on_wake = terminal_service;
  std::vector<std::string> problems;
  DriveTable drives = parse_dosdrives(std::getenv("DOSDRIVES"), std::getenv("HOME"), problems);
  dos_.set_drives(std::move(drives), std::move(problems));
}

HostPlatform::~HostPlatform() { finish(0); }

int HostPlatform::finish(int status) {
  terminal_set_redraw(nullptr);
  screen_.finish();
  keyboard_.give_back_unread();
  terminal_restore();
  return status & 0xFF;
}

MemoryPlatform::MemoryPlatform(std::unique_ptr<Dos> dos_in)
    : dos(std::move(dos_in)), platform_{screen, keyboard, clock, *dos, &detail} {}

}  // namespace qvr
