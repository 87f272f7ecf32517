// The log viewer on any file: no crash, and nothing but glyphs and line ends can reach
// a terminal.
#include <unistd.h>

#include <fstream>
#include <string>

#include "cplog/cplog.hpp"
#include "fuzz_support.hpp"
#include "kernel/error_log_file.hpp"
#include "platform/terminal/cp437.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzScratch scratch("cplog");
  const std::string& dir = scratch.path();
  {
    std::ofstream(dir + "/" + qvr::error_log_name, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<long>(size));
  }
  qvr::MemoryPlatform machine(std::make_unique<qvr::Dos>(dir));
  machine.keyboard.push('\r');
  qvr::cplog_main(machine.platform());
  std::string shown = qvr::cp437_to_utf8(machine.backend.streamed, true);
  for (char c : shown) FUZZ_CHECK(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
  FUZZ_CHECK(shown.find('\x7f') == std::string::npos);
  return 0;
}
