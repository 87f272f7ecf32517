// The confidence test's log reader and writer on any file: the ring never holds more
// lines than it has slots, and the rewritten log is whole lines with the new one last.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cptest/error_log.hpp"
#include "fuzz_support.hpp"
#include "kernel/test_kernel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzScratch scratch("log");
  const std::string log_path = scratch.path() + "/" + qvr::error_log_name;
  {
    std::ofstream(log_path, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<long>(size));
  }
  qvr::MemoryPlatform machine(std::make_unique<qvr::Dos>(scratch.path()));
  qvr::log_test_failure(machine.platform(), static_cast<int>(size % qvr::instruction_tests.size()));
  std::ifstream in(log_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string log = ss.str();
  size_t lines = 0, start = 0;
  std::string last;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    FUZZ_CHECK(end != std::string::npos);  // every line whole, CR LF ended
    last = log.substr(start, end - start);
    FUZZ_CHECK(last.size() <= qvr::log_line_limit + 1);
    start = end + 2;
    ++lines;
  }
  FUZZ_CHECK(lines >= 1 && lines <= qvr::log_ring_slots);
  FUZZ_CHECK(last.size() >= 19 && last[2] == ':' && last[11] == '/' && last[17] == ' ');
  return 0;
}
