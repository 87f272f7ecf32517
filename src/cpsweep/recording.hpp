// Record here, judge anywhere: `cpsweep --image FILE` writes a bootable disk whose
// runner records the outcomes on any PC, `cpsweep --record FILE` records them on the
// unit it runs on without computing the reference, and `cpsweep --judge FILE` judges
// either against the exact reference and prints the sweep's report.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cpsweep/image.hpp"
#include "cpsweep/sweep.hpp"

namespace qvr::sweep {

// The command when the arguments hold --image, --record or --judge: its exit status;
// nothing otherwise, and the sweep runs as usual.
std::optional<int> recording_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// A recording judged: the sweep's result over the cases that ran, and what did not.
struct JudgedRecording {
  SweepResult result;
  uint64_t invalid_opcode[op_count] = {};  // counted among the departing cases too
  // Cases not run, by form and why: no P6, no SSE3, left to a native sweep.
  static constexpr CaseStatus skip_reasons[3] = {CaseStatus::no_p6, CaseStatus::no_sse3, CaseStatus::linux_only};
  uint64_t skipped[op_count][3] = {};
  uint64_t skipped_cases() const;  // all of them, every form and reason
  uint64_t not_run = 0;            // cases in batches the run did not reach
};
// Judges every case the recording ran against the exact reference, numbered as the
// sweep numbers them; keeps the first `departure_cap` departures of each form (0: all).
JudgedRecording judge_recording(const Recording& recording, size_t departure_cap);

}  // namespace qvr::sweep
