// The terminal's mode and signals, on a pseudo-terminal in a child process.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/terminal/keyboard.hpp"
#include "platform/terminal/screen.hpp"
#include "platform/terminal/terminal.hpp"
#include "platform/terminal/terminal_backend.hpp"

namespace qvr {
namespace {

struct PtyRun {
  std::string output;  // everything the child wrote to the terminal
  int wait_status = 0;
};

// Runs `child` in a process whose standard input and output are a fresh terminal;
// `input` is typed once the child has written "READY\n" (its keyboard taken): all of
// it at once, as keys typed ahead arrive.
PtyRun run_on_pty_typing(const std::function<void()>& child, const std::string& input) {
  int master = -1;
  winsize size{25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    child();
    _exit(0);
  }
  PtyRun run;
  char buffer[4096];
  bool typed = false;
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.output.append(buffer, static_cast<size_t>(n));
    if (!typed && run.output.find("READY") != std::string::npos) {
      typed = true;
      if (!input.empty()) {
        EXPECT_EQ(write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
      }
    }
  }
  waitpid(pid, &run.wait_status, 0);
  close(master);
  return run;
}

PtyRun run_on_pty(const std::function<void()>& child) { return run_on_pty_typing(child, ""); }

// Writes the key and then what the terminal holds after the program gave back what
// it read past it, as hex: "key 011b left 1b4f52".
void read_one_key_then_report() {
  terminal_setup(STDIN_FILENO, STDOUT_FILENO);
  TerminalKeyboard keyboard(STDIN_FILENO);
  keyboard.prepare();
  ASSERT_EQ(write(STDOUT_FILENO, "READY\n", 6), 6);
  uint16_t key = keyboard.read();
  keyboard.give_back_unread();
  keyboard.give_back_unread();  // a second end (a destructor after finish) gives nothing
  std::string left;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  unsigned char byte = 0;
  while (poll(&pfd, 1, 300) > 0 && read(STDIN_FILENO, &byte, 1) == 1) left += static_cast<char>(byte);
  terminal_restore();
  char text[256];
  int n = std::snprintf(text, sizeof text, "key %04x left ", key);
  for (unsigned char c : left) n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02x", c);
  std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\n");
  ASSERT_GT(write(STDOUT_FILENO, text, std::strlen(text)), 0);
}

// Keys typed ahead: a program that needs one key stops at its end, and what it read
// past it (to tell Esc from a sequence) goes back to the terminal, in the order typed,
// for the next program. (This needs the kernel to allow TIOCSTI on one's own
// terminal, as Linux does unless dev.tty.legacy_tiocsti is 0.)
TEST(TerminalKeyboard, StopsAtTheEndOfTheKeyAndGivesBackTheRest) {
  if (std::FILE* setting = std::fopen("/proc/sys/dev/tty/legacy_tiocsti", "r")) {
    int allowed = std::fgetc(setting);
    std::fclose(setting);
    if (allowed == '0' && geteuid() != 0) GTEST_SKIP() << "this kernel refuses TIOCSTI";
  }
  struct Case {
    const char* term;
    std::string typed;
    const char* report;
  };
  const Case cases[] = {
      {"xterm", "\x1b\x1bOR\x1b[21~", "key 011b left 1b4f521b5b32317e"},  // Esc, F3, F10
      {"xterm", "\x1bOPq", "key 3b00 left 71"},                          // F1, then q
      {"st", "\x1b[Px", "key 5300 left 78"},                              // st's Delete
      {"rxvt-unicode", "\x1b\x1b[11~\x1b", "key 6800 left 1b"},          // Alt-F1, then Esc
  };
  for (const Case& c : cases) {
    PtyRun run = run_on_pty_typing(
        [&c] {
          setenv("TERM", c.term, 1);
          read_one_key_then_report();
        },
        c.typed);
    EXPECT_NE(run.output.find(std::string(c.report) + "\r\n"), std::string::npos) << c.term << ": " << run.output;
  }
}

// The last prompt discards what was waiting when it appeared and no more, so an
// endless input (yes | cplog) ends it.
TEST(TerminalKeyboard, DiscardsWhatWasWaitingAndNoMore) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  TerminalKeyboard keyboard(fds[0]);
  keyboard.note_waiting();
  EXPECT_EQ(keyboard.read(), ascii_key('a'));
  ASSERT_EQ(write(fds[1], "de", 2), 2);  // typed after the prompt appeared
  keyboard.discard_noted();
  EXPECT_EQ(keyboard.read(), ascii_key('d'));
  close(fds[1]);
  EXPECT_EQ(keyboard.read(), ascii_key('e'));
  EXPECT_EQ(keyboard.read(), keys::esc);  // input ended
  EXPECT_TRUE(keyboard.closed());
  close(fds[0]);
}

// A keyboard left to a pipeline (fd -1) is never read: every wait ends at once.
TEST(TerminalKeyboard, AKeyboardLeftAloneEndsEveryWait) {
  TerminalKeyboard keyboard(-1);
  EXPECT_EQ(keyboard.read(), keys::esc);
  EXPECT_FALSE(keyboard.key_waiting());
  EXPECT_TRUE(keyboard.closed());
}

TEST(Terminal, ASignalMidLineLeavesTheShellOnALineOfItsOwn) {
  PtyRun run = run_on_pty([] {
    terminal_setup(STDIN_FILENO, STDOUT_FILENO);
    TerminalBackend backend(STDOUT_FILENO);
    Screen screen(backend);
    screen.write("listed\n");
    screen.write("partial");
    raise(SIGINT);
  });
  ASSERT_TRUE(WIFSIGNALED(run.wait_status));
  EXPECT_EQ(WTERMSIG(run.wait_status), SIGINT);
  size_t at = run.output.rfind("partial");
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_NE(run.output.find('\n', at), std::string::npos) << run.output;
}

TEST(Terminal, ASignalAtALineStartAddsNoEmptyLine) {
  PtyRun run = run_on_pty([] {
    terminal_setup(STDIN_FILENO, STDOUT_FILENO);
    TerminalBackend backend(STDOUT_FILENO);
    Screen screen(backend);
    screen.write("listed\n");
    raise(SIGINT);
  });
  EXPECT_EQ(run.output, "listed\r\n");
}

TEST(Terminal, AProgramThatDrawsNothingWritesNothing) {
  PtyRun run = run_on_pty([] {
    terminal_setup(STDIN_FILENO, STDOUT_FILENO);
    terminal_trap_break();  // raw mode, as cptest takes it
    TerminalBackend backend(STDOUT_FILENO);
    Screen screen(backend);
    screen.finish();
    terminal_restore();
  });
  EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace qvr
