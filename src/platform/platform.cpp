#include "platform/platform.hpp"

#include <unistd.h>

#include "platform/terminal.hpp"

namespace qvr {
namespace {
std::unique_ptr<ScreenBackend> backend_for_stdout() {
  if (isatty(STDOUT_FILENO)) return std::make_unique<TerminalBackend>(STDOUT_FILENO);
  return std::make_unique<PlainBackend>(STDOUT_FILENO);
}
}  // namespace

HostPlatform::HostPlatform()
    : backend_(backend_for_stdout()),
      screen_(*backend_),
      keyboard_(STDIN_FILENO),
      platform_{screen_, keyboard_, clock_, dos_} {
  terminal_setup(STDIN_FILENO, STDOUT_FILENO);
}

HostPlatform::~HostPlatform() { finish(0); }

int HostPlatform::finish(int status) {
  screen_.finish();
  terminal_restore();
  return status & 0xFF;
}

MemoryPlatform::MemoryPlatform(std::unique_ptr<Dos> dos_in)
    : dos(std::move(dos_in)), platform_{screen, keyboard, clock, *dos} {}

}  // namespace qvr
