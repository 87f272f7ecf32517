// Prints the facts the shell scripts of the tests and benchmarks need, taken from the
// code that defines them, as shell assignments: the build writes them to facts.sh,
// which the scripts source, so a figure changed in the code changes everywhere.
#include <cstdio>

#include "kernel/error_log_file.hpp"

int main() {
  std::printf("# Made by the build from the code (tools/print_facts.cpp); do not edit.\n");
  std::printf("QVR_LOG_NAME=%s\n", qvr::error_log_name);
  std::printf("QVR_LOG_LINES=%d\n", qvr::log_ring_slots);
  std::printf("QVR_LOG_LINE_LIMIT=%zu\n", qvr::log_line_limit);
  return 0;
}
