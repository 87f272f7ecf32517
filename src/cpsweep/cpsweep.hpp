// cpsweep: the exhaustive x87 conformance sweep against the exact reference.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cpsweep/sweep.hpp"

namespace qvr::sweep {

// Runs the program with its arguments (without the program name). Output goes to
// `out`; usage errors and the progress bar to `err`, the bar only when `err_terminal`.
int cpsweep(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool err_terminal);

// A count with an optional k or M ("10k", "3M"); false when it is no number or does
// not fit 64 bits.
bool parse_count(const std::string& text, uint64_t& value);
// The forms a --only list selects (full names as --list prints them, or mnemonics
// for all their forms, any letter case); false with the first unknown name in `bad`.
bool select_ops(const std::string& list, std::vector<Op>& ops, std::string& bad);

// The processor's vendor string from CPUID leaf 0 ("GenuineIntel").
std::string cpu_vendor();

// The golden table: one line per case; returns false when the file cannot be read
// or a line is malformed (its number in `bad_line`).
bool read_golden(const std::string& path, std::vector<GoldenEntry>& entries, int& bad_line);
std::string format_golden(const GoldenEntry& g);
// The transcendental cases a golden table records, made from a seed.
std::vector<Case> golden_cases(uint64_t seed, int per_control);

}  // namespace qvr::sweep
