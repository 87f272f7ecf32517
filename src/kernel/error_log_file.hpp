#pragma once
// The error log's file, as the confidence test writes it and the log viewer reads it:
// its name, how many lines it keeps and how many characters make one piece of a line.
// The one place these figures are set (the scripts get them through the build's
// facts.sh, the documents are checked against them).
#include <cstddef>

namespace qvr {

constexpr const char* error_log_name = "QVRERROR.LOG";
constexpr int log_ring_slots = 20;      // the newest lines kept
constexpr size_t log_line_limit = 120;  // characters read per ring entry or shown per row

}  // namespace qvr
