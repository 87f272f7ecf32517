#pragma once
// The error log QVRERROR.LOG: one line per failed test, the newest 20 kept.
#include <array>
#include <string>

#include "platform/platform.hpp"

namespace qvr {

constexpr const char* error_log_name = "QVRERROR.LOG";
constexpr int log_ring_slots = 20;
constexpr size_t log_line_limit = 120;  // characters read per ring entry

// Holds the log's lines between reading and rewriting it: line k in slot k mod 20.
extern std::array<std::string, log_ring_slots> log_ring;

// "HH:MM:SS MM/DD/YY NAME"
std::string format_log_line(const DosTime& time, const DosDate& date, const char* name);

// Records the failure of test `index`: reads the log into the ring, adds the new
// line and rewrites the file with the newest 20 lines.
void log_test_failure(Platform& p, int index);

}  // namespace qvr
