// cpsweep: the exhaustive x87 conformance sweep against the exact reference.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cpsweep/sweep.hpp"

namespace qvr::sweep {

// Runs the program with its arguments (without the program name) and returns its exit
// status: 1 when the unit departs, 2 on a usage error or a failure, else 0. Output
// goes to `out`; error messages and the progress bar to `err`, the bar only when
// `err_terminal` and the report is not JSON.
int cpsweep(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool err_terminal);

// A count with an optional k or M, in either case ("10k", "3M"); false when it is no
// number or does not fit 64 bits.
bool parse_count(const std::string& text, uint64_t& value);
// Adds the forms a --only list selects to `ops`, sorted (full names as --list prints
// them, or mnemonics for all their forms, any letter case); false with the first
// unknown name in `bad`.
bool select_ops(const std::string& list, std::vector<Op>& ops, std::string& bad);

// The processor's vendor string from CPUID leaf 0 ("GenuineIntel").
std::string cpu_vendor();

// The golden table: one line per case (blank lines and # comments aside), appended to
// `entries`; returns false when the file cannot be read (`bad_line` 0) or a line is
// malformed or not a transcendental's (its number in `bad_line`).
bool read_golden(const std::string& path, std::vector<GoldenEntry>& entries, int& bad_line);
// An entry as a golden table line: form, rounding, st(0) and st(1) before, st(0) and
// st(1) after, the status word after.
std::string format_golden(const GoldenEntry& g);
// The transcendental cases a golden table records, made from a seed: `per_control`
// under each rounding control for every transcendental form, each on the default stack
// (a over b, nothing unmasked), all that a table's line keeps of a case.
std::vector<Case> golden_cases(uint64_t seed, int per_control);

}  // namespace qvr::sweep
