// The bootable image and the recording: the runner's records carry a case and its
// outcome without loss, the disk is laid out as the runner reads it, and a recording
// is judged as the sweep judges.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "cpsweep/image.hpp"
#include "cpsweep/recording.hpp"
#include "cpsweep/unit.hpp"

namespace qvr::sweep {
namespace {

std::string scratch(const char* name) {
  return std::string(::testing::TempDir()) + "cpsweep_image_" + std::to_string(getpid()) + "_" + name;
}

// The same case as the unit and the reference see it: the registers under the
// operands may differ only where the operands cover them.
bool same_case(const Case& x, const Case& y) {
  const Stack sx = stack_before(x), sy = stack_before(y);
  for (int k = 0; k < 8; ++k)
    if (!(sx.regs[k] == sy.regs[k])) return false;
  return x.op == y.op && x.rc == y.rc && x.pc == y.pc && x.a == y.a && x.b == y.b && x.m == y.m && x.i == y.i &&
         sx.top == sy.top && sx.empty == sy.empty && x.eflags == y.eflags;
}

TEST(CpsweepImage, EveryCaseSurvivesTheRunnersRecord) {
  const std::vector<Case> cases = sweep_cases(7, 30000, {});
  ASSERT_GT(cases.size(), 29000u);
  for (const Case& c : cases) {
    const auto record = encode_case(c);
    Case back;
    ASSERT_TRUE(decode_case(record.data(), back)) << info(c.op).name;
    ASSERT_TRUE(same_case(c, back)) << info(c.op).name << " a=" << c.a.hex() << " b=" << c.b.hex();
  }
}

TEST(CpsweepImage, EachFormHasItsOwnBytes) {
  std::set<std::array<uint8_t, 4>> seen;
  for (int i = 0; i < op_count; ++i) {
    const auto bytes = instruction_bytes(op_at(i));
    EXPECT_TRUE(bytes[0] >= 0xD8 && bytes[0] <= 0xDF) << info(op_at(i)).name;  // an x87 escape
    EXPECT_TRUE(seen.insert(bytes).second) << info(op_at(i)).name;
  }
  // A few by hand: register forms take st(1), memory forms a 16-bit displacement.
  EXPECT_EQ((std::array<uint8_t, 4>{0xD8, 0xF1, 0x90, 0x90}), instruction_bytes(Op::fdiv));
  EXPECT_EQ((std::array<uint8_t, 4>{0xDB, 0xF1, 0x90, 0x90}), instruction_bytes(Op::fcomi));
  EXPECT_EQ(0xDD, instruction_bytes(Op::fisttp_m64)[0]);
  EXPECT_EQ(0x0E, instruction_bytes(Op::fisttp_m64)[1]);  // /1, [disp16]
  EXPECT_EQ(0xDF, instruction_bytes(Op::fbld)[0]);
  EXPECT_EQ(0x26, instruction_bytes(Op::fbld)[1]);  // /4, [disp16]
}

TEST(CpsweepImage, OutcomesSurviveTheirRecord) {
  X87Unit unit;
  for (const Case& c : sweep_cases(3, 3000, {})) {
    const Outcome o = unit.run(c);
    const auto record = encode_outcome(o);
    CaseStatus status;
    const Outcome back = decode_outcome(record.data(), status);
    EXPECT_EQ(CaseStatus::ran, status);
    ASSERT_TRUE(back == o) << info(c.op).name;
  }
}

TEST(CpsweepImage, TheStateIsTheImageFrstorReads) {
  Case c = sweep_cases(2, 200, {Op::fadd}).back();
  c.top = 5;
  c.empty = 0x0F;
  c.eflags = eflag::zf | eflag::of;
  const auto r = encode_case(c);
  const uint8_t* state = r.data() + 32;
  const Stack s = stack_before(c);
  EXPECT_EQ(control_word(c.rc, c.pc), state[0] | state[1] << 8);
  EXPECT_EQ(5 << sw::top_shift, state[2] | state[3] << 8);
  EXPECT_EQ(tag_word(s.regs, s.empty), state[4] | state[5] << 8);
  EXPECT_TRUE(X87Value::from_bytes(state + 14) == c.a);       // st(0) first
  EXPECT_TRUE(X87Value::from_bytes(state + 14 + 10) == c.b);  // then st(1)
  EXPECT_EQ(0x0202 | eflag::zf | eflag::of, r[6] | r[7] << 8);  // FLAGS as POPF loads them
}

TEST(CpsweepImage, OnlyTheArithmeticFlagsAreKept) {
  uint8_t record[outcome_record_size] = {};
  record[0] = 1;
  record[2] = 0xD7;  // PUSHF's low byte: SF ZF AF PF CF and bit 1
  record[3] = 0x7A;  // OF, IF, IOPL and NT
  CaseStatus status;
  EXPECT_EQ(eflag::arithmetic, decode_outcome(record, status).eflags);
  EXPECT_EQ(CaseStatus::ran, status);
}

TEST(CpsweepImage, DefaultImageFillsAFloppy) {
  const uint64_t requested = floppy_cases({});
  const std::vector<Case> cases = sweep_cases(1, requested, {});
  EXPECT_LE(cases.size(), floppy_capacity());
  EXPECT_GT(cases.size(), floppy_capacity() - 64);  // within the last batch
  const std::string path = scratch("floppy.img");
  ImageWritten w;
  std::string error;
  ASSERT_TRUE(write_image(path, cases, 1, requested, w, error)) << error;
  EXPECT_TRUE(w.floppy);
  EXPECT_EQ(1474560u, w.bytes);
  Recording rec;
  ASSERT_TRUE(read_recording(path, rec, error)) << error;
  EXPECT_TRUE(rec.boot_image);
  EXPECT_EQ(RunState::never_run, rec.state);
  EXPECT_EQ(0u, rec.batches_done);
  EXPECT_EQ(1u, rec.seed);
  EXPECT_EQ(requested, rec.requested);
  ASSERT_EQ(cases.size(), rec.cases.size());
  for (size_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(same_case(cases[i], rec.cases[i]));
  for (CaseStatus s : rec.status) ASSERT_EQ(CaseStatus::not_run, s);
  std::remove(path.c_str());
}

TEST(CpsweepImage, MoreThanAFloppyMakesAHardDisk) {
  const std::vector<Case> cases = sweep_cases(1, floppy_capacity() + 100, {});
  ASSERT_GT(cases.size(), floppy_capacity());
  const std::string path = scratch("hd.img");
  ImageWritten w;
  std::string error;
  ASSERT_TRUE(write_image(path, cases, 1, 0, w, error)) << error;
  EXPECT_FALSE(w.floppy);
  EXPECT_EQ(16u, w.heads);
  EXPECT_EQ(63u, w.sectors);
  EXPECT_EQ(uint64_t{w.cylinders} * 16 * 63 * 512, w.bytes);
  // Room for every case and outcome, in no more cylinders than needed.
  EXPECT_GE(w.bytes, cases.size() * (case_record_size + outcome_record_size));
  EXPECT_LT(w.bytes - 16 * 63 * 512, cases.size() * (case_record_size + outcome_record_size) + 16 * 512);
  Recording rec;
  ASSERT_TRUE(read_recording(path, rec, error)) << error;
  EXPECT_EQ(cases.size(), rec.cases.size());
  std::remove(path.c_str());
}

TEST(CpsweepImage, ThisUnitRecordedAgreesWhenJudged) {
  const std::vector<Case> cases = sweep_cases(5, 6000, {});
  std::vector<Outcome> outcomes;
  X87Unit unit;
  for (const Case& c : cases) outcomes.push_back(unit.run(c));
  const std::string path = scratch("x87.rec");
  std::string error;
  ASSERT_TRUE(write_recording(path, cases, outcomes, 5, 6000, "x87", error)) << error;
  Recording rec;
  ASSERT_TRUE(read_recording(path, rec, error)) << error;
  std::remove(path.c_str());
  EXPECT_FALSE(rec.boot_image);
  EXPECT_EQ("x87", rec.recorder);
  EXPECT_EQ(RunState::done, rec.state);
  EXPECT_EQ(this_processor().vendor, rec.processor.vendor);
  const JudgedRecording j = judge_recording(rec, 20);
  EXPECT_EQ(cases.size(), j.result.cases);
  EXPECT_FALSE(j.result.departed());
  EXPECT_EQ(0u, j.not_run);
}

TEST(CpsweepImage, JudgingCountsRefusedSkippedAndUnrunCases) {
  Recording rec;
  rec.cases = sweep_cases(1, 2000, {Op::fadd, Op::fcomi, Op::fisttp_m16});
  X87Unit unit;
  for (const Case& c : rec.cases) rec.outcomes.push_back(unit.run(c));
  rec.status.assign(rec.cases.size(), CaseStatus::ran);
  uint64_t fcomi = 0, fisttp = 0;
  for (size_t i = 0; i < rec.cases.size(); ++i) {
    if (rec.cases[i].op == Op::fcomi) rec.status[i] = ++fcomi % 2 ? CaseStatus::invalid_opcode : CaseStatus::ran;
    if (rec.cases[i].op == Op::fisttp_m16) {
      rec.status[i] = CaseStatus::no_sse3;
      ++fisttp;
    }
  }
  rec.status[0] = CaseStatus::not_run;  // an FADD case
  const JudgedRecording j = judge_recording(rec, 20);
  EXPECT_EQ(1u, j.not_run);
  EXPECT_EQ(fisttp, j.skipped[static_cast<int>(Op::fisttp_m16)]);
  EXPECT_EQ(CaseStatus::no_sse3, j.skip_reason[static_cast<int>(Op::fisttp_m16)]);
  EXPECT_EQ((fcomi + 1) / 2, j.invalid_opcode[static_cast<int>(Op::fcomi)]);
  // The skipped form is not in the table; a refused case departs.
  EXPECT_EQ((std::vector<Op>{Op::fadd, Op::fcomi}), j.result.ops);
  const OpTally& t = j.result.tallies[static_cast<int>(Op::fcomi)];
  EXPECT_EQ(fcomi, t.cases);
  EXPECT_EQ(fcomi / 2, t.agreeing);
  EXPECT_TRUE(j.result.departed());
  EXPECT_EQ(rec.cases.size() - 1 - fisttp, j.result.cases);
}

TEST(CpsweepImage, OtherFilesAreRefusedWithAReason) {
  const std::string path = scratch("other");
  std::string error;
  Recording rec;
  EXPECT_FALSE(read_recording(path, rec, error));  // not there
  EXPECT_NE(std::string::npos, error.find("cannot read")) << error;
  {
    std::ofstream(path, std::ios::binary) << std::string(2048, 'x');
  }
  EXPECT_FALSE(read_recording(path, rec, error));
  EXPECT_NE(std::string::npos, error.find("not a cpsweep image or recording")) << error;
  // A recording cut short.
  const std::vector<Case> cases = sweep_cases(1, 500, {});
  ASSERT_TRUE(write_recording(path, cases, std::vector<Outcome>(cases.size()), 1, 500, "x87", error)) << error;
  ASSERT_EQ(0, truncate(path.c_str(), 4096));
  EXPECT_FALSE(read_recording(path, rec, error));
  EXPECT_NE(std::string::npos, error.find("cut short")) << error;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qvr::sweep
