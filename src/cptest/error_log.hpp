#pragma once
// The error log: one line per failed test, the newest log_ring_slots kept.
#include <array>
#include <string>

#include "kernel/error_log_file.hpp"
#include "platform/platform.hpp"

namespace qvr {

// Holds the log's lines between reading and rewriting it: line k in slot k mod
// log_ring_slots.
extern std::array<std::string, log_ring_slots> log_ring;

// "HH:MM:SS MM/DD/YY NAME"
std::string format_log_line(const DosTime& time, const DosDate& date, const char* name);

// Records the failure of test `index`: reads the log into the ring, adds the new
// line and rewrites the file with the newest log_ring_slots lines.
void log_test_failure(Platform& p, int index);

}  // namespace qvr
