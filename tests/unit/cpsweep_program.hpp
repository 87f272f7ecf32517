// Runs the cpsweep program in-process, its output and error streams caught.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "cpsweep/cpsweep.hpp"

namespace qvr::sweep::test {

// What was written to `file` (a temporary file), which is then closed.
inline std::string read_back(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

struct ProgramRun {
  int status;
  std::string out, err;
};

inline ProgramRun run_program(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ProgramRun r;
  r.status = cpsweep(args, out, err, false);
  r.out = read_back(out);
  r.err = read_back(err);
  return r;
}

}  // namespace qvr::sweep::test
