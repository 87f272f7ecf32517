// Recordings of outcomes: the bootable disk image the boot runner fills, and the file
// `cpsweep --record` writes. Both hold the same header, the cases in the runner's
// format (each instruction as its bytes, with the state it starts from) and one
// outcome per case, so `cpsweep --judge` reads either the same way.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cpsweep/operations.hpp"

namespace qvr::sweep {

// What ran the cases: the boot runner, which finds the processor and coprocessor out
// for itself, or `cpsweep --record` on this machine.
struct ProcessorSeen {
  uint8_t cpu_class = 2;  // 0 8086 class, 1 286 class, 2 386 or later
  uint8_t fpu = 2;        // 0 none, 1 8087 or 287, 2 387 or later
  bool has_cpuid = false;
  uint8_t family = 0;     // CPUID's base family, or 3 or 4 without CPUID
  std::string vendor;     // CPUID leaf 0
  uint32_t signature = 0, edx = 0, ecx = 0;  // CPUID leaf 1
  // "CPUID GenuineIntel, family 6, model 15, stepping 11", "no CPUID, family 4 (486)"
  // (then ", no coprocessor" or ", an 8087 or 287" where so), or "a 286-class
  // processor".
  std::string describe() const;
};
// This machine's processor, as the runner would report it.
ProcessorSeen this_processor();

// How a case went.
enum class CaseStatus : uint8_t {
  not_run = 0,         // the run stopped before its batch
  ran = 1,
  invalid_opcode = 2,  // the processor refused the instruction
  no_p6 = 3,           // skipped: FCMOVcc, FCOMI, FUCOMI and their popping forms came
                       // with the P6 (CPUID's CMOV and FPU)
  no_sse3 = 4,         // skipped: FISTTP came with SSE3
  linux_only = 5,      // skipped: an unmasked exception or a state image, which the
                       // Linux sweep runs natively
  fault = 6,           // the unit raised another signal (--record)
};
// The cases the runner leaves to a native sweep: see CaseStatus::linux_only.
bool left_to_linux(const Case& c);

enum class RunState : uint8_t { never_run = 0, running = 1, done = 2, stopped = 3 };

struct Recording {
  bool boot_image = false;
  std::string recorder;  // the unit --record ran; empty for the boot runner
  uint64_t seed = 0, requested = 0;
  ProcessorSeen processor;
  RunState state = RunState::never_run;
  uint16_t boots = 0;
  uint64_t batches = 0, batches_done = 0;
  std::vector<Case> cases;
  std::vector<Outcome> outcomes;
  std::vector<CaseStatus> status;
  std::vector<int> signals;  // for CaseStatus::fault
};

// The cases a sweep with these settings runs, in its order (the golden table aside).
std::vector<Case> sweep_cases(uint64_t seed, uint64_t cases, const std::vector<Op>& ops);

// How many cases fit a 1.44 MB floppy image and a hard-disk image (the largest the
// BIOS reaches by cylinder, head and sector: 1024 x 16 x 63 sectors).
uint64_t floppy_capacity();
uint64_t hard_disk_capacity();
// How many cases sweep_cases gives for --cases `requested`, without making them.
uint64_t sweep_case_count(uint64_t requested, const std::vector<Op>& ops);
// The --cases that makes a sweep just fit a floppy image.
uint64_t floppy_cases(const std::vector<Op>& ops);

struct ImageWritten {
  bool floppy = true;
  uint64_t bytes = 0;
  uint32_t cylinders = 0, heads = 0, sectors = 0;  // the hard-disk image's geometry
};
// Whether --image or --record may write `path`: nothing there yet, or a regular file
// (replaced whole). A device, FIFO, socket, folder or symbolic link is left as it is,
// and a name ending in "/" is refused; false with a message naming it.
bool output_allowed(const std::string& path, std::string& error);
// Writes the runner and the cases; false with a message.
bool write_image(const std::string& path, const std::vector<Case>& cases, uint64_t seed, uint64_t requested,
                 ImageWritten& written, std::string& error);
// Writes a recording of outcomes the unit `recorder` gave on this machine; `faults`
// holds, case by case, the signal the unit raised (0: none).
bool write_recording(const std::string& path, const std::vector<Case>& cases, const std::vector<Outcome>& outcomes,
                     const std::vector<int>& faults, uint64_t seed, uint64_t requested, const std::string& recorder,
                     std::string& error);
// Reads an image or a recording back; false with a message.
bool read_recording(const std::string& path, Recording& recording, std::string& error);

// The runner's record formats, exposed for the tests.
constexpr size_t case_record_size = 128, outcome_record_size = 128;
std::array<uint8_t, case_record_size> encode_case(const Case& c);
// The form and register st(i) of a case record; false for bytes of no known form.
bool record_form(const uint8_t* record, Op& op, int& i);
std::array<uint8_t, outcome_record_size> encode_outcome(const Outcome& o);
// The outcome an outcome record holds for a case of `op` (the stored bytes only where
// the form stores), and in `status` how the case went.
Outcome decode_outcome(Op op, const uint8_t* record, CaseStatus& status);
// The instruction's bytes as the runner runs them (16-bit code, NOP-padded; a memory
// form addresses the runner's cell; the 0F AE forms, which it never runs, lose their
// 0F).
std::array<uint8_t, 4> instruction_bytes(Op op, int i = 1);

}  // namespace qvr::sweep
