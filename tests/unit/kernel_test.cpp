/*
 * Tests the processor and coprocessor identification and the x87 instruction self-tests. The
 * classifier functions are checked directly against raw readings. identify_processor,
 * identify_coprocessor and identify_qvr_chip are then driven through FakeHardware, whose fields
 * set what each probe returns and whose counters record how often the store, infinity, extension
 * and remainder probes ran. The instruction-table tests share the kernel's operand bytes, so the
 * fixture restores them after each test, and forced errors overwrite single operands so that a
 * chosen table entry fails.
 */
#include <cstring>

#include "test_support.hpp"

namespace qvr {
namespace {

using test::FakeHardware;

// The classifiers map one raw reading to a class without touching hardware, so these rows pin
// their thresholds. For example, classify_processor gives 0 for an unchanged shift result
// (0x0000). It gives 1 for 0xFFFE with flags 0x0000, and 2 for 0xFFFE with either nonzero flags
// value tested.
TEST(Decisions, EachIsAFunctionOfWhatTheHardwareGave) {
  EXPECT_EQ(classify_processor(0x0000, 0xF000), 0);  // count not reduced: 8086
  EXPECT_EQ(classify_processor(0xFFFE, 0x0000), 1);  // bits 12-15 stay clear: 286
  EXPECT_EQ(classify_processor(0xFFFE, 0x7000), 2);
  EXPECT_EQ(classify_processor(0xFFFE, 0x4000), 2);
  // A status of 0x0000 or 0x3800 counts as an answer, while one with bit 0 or bit 1 set does not.
  EXPECT_TRUE(coprocessor_answered(0x0000));
  EXPECT_TRUE(coprocessor_answered(0x3800));
  EXPECT_FALSE(coprocessor_answered(0x0001));
  EXPECT_FALSE(coprocessor_answered(0x0002));
  // Only 0x4000 gives class 1 here; 0x0100 and 0 both give class 2.
  EXPECT_EQ(classify_infinity(0x4000), 1);  // C3: infinities equal, projective
  EXPECT_EQ(classify_infinity(0x0100), 2);
  EXPECT_EQ(classify_infinity(0x0000), 2);
  // Only 0x8F and 0x90 lead to a chip test; their neighbours 0x8E and 0x91 and the extremes fall
  // to not_qvr.
  EXPECT_EQ(classify_fingerprint(0x8F), FingerprintPath::extension_test);
  EXPECT_EQ(classify_fingerprint(0x90), FingerprintPath::remainder_test);
  for (int b : {0x00, 0x8E, 0x91, 0xFF}) EXPECT_EQ(classify_fingerprint(static_cast<uint8_t>(b)), FingerprintPath::not_qvr);
  // Only exactly 4 passes; zero, nearby values and -4 all give 2.
  EXPECT_EQ(classify_extension(4), 1);
  for (int v : {0, 1, 3, 5, -4}) EXPECT_EQ(classify_extension(static_cast<int16_t>(v)), 2);
  // The remainder must be exactly 0xF75C; one more gives 2.
  EXPECT_EQ(classify_remainder(0xF75C), 0);
  EXPECT_EQ(classify_remainder(0xF75D), 2);
}

// One simulated machine: the FakeHardware inputs, then the expected processor and coprocessor
// classes, the processor_is_386 value and the number of store and infinity probe calls.
struct IdentifyCase {
  const char* machine;
  uint16_t shifted, flags;
  bool answers;
  int answers_on_attempt;
  uint16_t stored_status, infinity_status;
  uint16_t processor, coprocessor;
  uint8_t is_386;
  int store_calls, infinity_calls;
};

// Store counts show the retry loop: an answer on the first attempt costs one store, while no
// answer, or an answer on attempt 4, costs four. The infinity probe runs in these rows only when a
// coprocessor answers on a 386-class processor, and its status picks class 1 or 2.
const IdentifyCase identify_cases[] = {
    // machine                         shift   flags   ans   on  stored  infinity  cpu fpu 386 stores inf
    {"8086 with 8087",                 0x0000, 0xF000, true,  1, 0x0000, 0x0000,   0,  1,  0,  1,     0},
    // The status value still holds class 0, so the first attempt sees a coprocessor
    // even when nothing stores over it.
    {"8086, nothing stores",           0x0000, 0xF000, false, 1, 0x0000, 0x0000,   0,  1,  0,  1,     0},
    {"8086, store with low byte set",  0x0000, 0xF000, true,  1, 0x0001, 0x0000,   0,  0,  0,  4,     0},
    {"286 without coprocessor",        0xFFFE, 0x0000, false, 1, 0x0000, 0x0000,   1,  0,  0,  4,     0},
    {"286 with 287",                   0xFFFE, 0x0000, true,  1, 0x0000, 0x0000,   1,  1,  0,  1,     0},
    {"286, answers at attempt 4",      0xFFFE, 0x0000, true,  4, 0x0000, 0x0000,   1,  1,  0,  4,     0},
    {"386 without coprocessor",        0xFFFE, 0x7000, false, 1, 0x0000, 0x0100,   2,  0,  1,  4,     0},
    {"386 with 387",                   0xFFFE, 0x7000, true,  1, 0x0000, 0x0100,   2,  2,  1,  1,     1},
    {"386 with 287 (projective)",      0xFFFE, 0x7000, true,  1, 0x0000, 0x4100,   2,  1,  1,  1,     1},
    {"shift reduced, one FLAGS bit",   0xFFFE, 0x1000, true,  1, 0x0000, 0x0000,   2,  2,  1,  1,     1},
};

// identify_processor runs before identify_coprocessor on the same FakeHardware, and
// processor_is_386, a global rather than a return value, is checked between the two calls.
TEST(Identification, FollowsTheHardwareAnswers) {
  for (const auto& c : identify_cases) {
    // A fresh FakeHardware per row keeps the call counters from adding up across machines.
    FakeHardware hw;
    hw.shifted = c.shifted;
    hw.flags = c.flags;
    hw.answers = c.answers;
    hw.answers_on_attempt = c.answers_on_attempt;
    hw.stored_status = c.stored_status;
    hw.infinity_status = c.infinity_status;
    EXPECT_EQ(identify_processor(hw), c.processor) << c.machine;
    EXPECT_EQ(processor_is_386, c.is_386) << c.machine;
    EXPECT_EQ(identify_coprocessor(hw), c.coprocessor) << c.machine;
    EXPECT_EQ(hw.store_calls, c.store_calls) << c.machine;
    EXPECT_EQ(hw.infinity_calls, c.infinity_calls) << c.machine;
  }
}

// The call counts show that fingerprint 0x8F runs only the extension probe, 0x90 only the
// remainder probe, and any other byte neither. The result is 1 when the extension gives 4, 0 when
// the remainder is 0xF75C, and 2 otherwise.
TEST(Identification, QvrChipPaths) {
  struct Row {
    uint8_t fingerprint;
    int16_t extension;
    uint16_t remainder;
    uint16_t expected;
    int extension_calls, remainder_calls;
  } rows[] = {
      // byte  ext  remainder  qvr ext rem
      {0x8F,   4,   0x0000,    1,  1,  0},
      {0x8F,   1,   0xF75C,    2,  1,  0},  // extension opcodes did nothing
      {0x8F,   0,   0xF75C,    2,  1,  0},
      {0x90,   4,   0xF75C,    0,  0,  1},  // reference results of both fingerprints
      {0x90,   4,   0xF75B,    2,  0,  1},
      {0x91,   4,   0xF75C,    2,  0,  0},
      {0x00,   4,   0xF75C,    2,  0,  0},
  };
  for (const auto& row : rows) {
    FakeHardware hw;
    hw.fingerprint = row.fingerprint;
    hw.extension = row.extension;
    hw.remainder = row.remainder;
    EXPECT_EQ(identify_qvr_chip(hw), row.expected) << int(row.fingerprint);
    EXPECT_EQ(hw.extension_calls, row.extension_calls);
    EXPECT_EQ(hw.remainder_calls, row.remainder_calls);
  }
}

// With no argument the identify functions probe the host, so this test holds only on a machine
// with a 386-class processor and a class 2 coprocessor.
TEST(Identification, ThisMachineHasA386ClassProcessorAnd387ClassCoprocessor) {
  uint16_t processor = identify_processor();
  uint16_t coprocessor = identify_coprocessor();
  EXPECT_EQ(processor, 2);
  EXPECT_EQ(processor_is_386, 1);
  EXPECT_EQ(coprocessor, 2);
  // Either 0 or 2 passes; only a class 1 chip is ruled out.
  EXPECT_NE(identify_qvr_chip(), 1);
}

// The instruction tests read operand bytes the whole kernel shares, and forced errors overwrite
// them; TearDown restores them so one test's forced errors never reach the next.
class InstructionTests : public ::testing::Test {
 protected:
  void TearDown() override { restore_kernel_operands(); }
  // Runs every table entry in table order and collects the names of those whose routine returns
  // nonzero, which is how a failure shows.
  static std::vector<std::string> failing() {
    std::vector<std::string> names;
    for (const auto& test : instruction_tests)
      if (test.routine() != 0) names.emplace_back(test.name);
    return names;
  }
};

TEST_F(InstructionTests, TableOrderAndNames) {
  const char* names[] = {"FINIT", "FTST", "FLDZ", "FLD1", "FLDPI", "FXCH", "FABS", "FCHS",
                         "FADD", "FSUB", "FMUL", "FDIV", "F2XM1", "FBLD", "FSQRT", "FLDL2E",
                         "FLDLN2", "FYL2XP1", "FYL2X", "FSCALE", "FSIN", "FCOS", "FSINCOS"};
  // test_count_for then checks that the number of entries to run depends on the coprocessor class:
  // 23 for class 2, 20 for class 1.
  ASSERT_EQ(instruction_tests.size(), 23u);
  for (size_t i = 0; i < 23; ++i) EXPECT_STREQ(instruction_tests[i].name, names[i]);
  EXPECT_EQ(test_count_for(2), 23);
  EXPECT_EQ(test_count_for(1), 20);
}

TEST_F(InstructionTests, ThisMachinesX87GivesEveryStoredResult) {
  // With restored operands every entry matches its stored result on the host's x87.
  EXPECT_EQ(failing(), std::vector<std::string>{});
  EXPECT_EQ(failing(), std::vector<std::string>{});  // and again: no test depends on another
}

// Each letter breaks one entry: W breaks FTST, X breaks FYL2XP1 and Z breaks F2XM1, while Y breaks
// none. Names come back in table order, not letter order, so WXZ gives FTST, F2XM1, FYL2XP1.
TEST_F(InstructionTests, EachForcedErrorFailsExactlyItsTest) {
  struct Row {
    const char* letters;
    std::vector<std::string> failing;
  } rows[] = {
      {"W", {"FTST"}},
      {"X", {"FYL2XP1"}},
      {"Z", {"F2XM1"}},
      {"Y", {}},
      {"WXZ", {"FTST", "F2XM1", "FYL2XP1"}},
      {"XZ", {"F2XM1", "FYL2XP1"}},
  };
  for (const auto& row : rows) {
    // Restoring first keeps errors from earlier rows out of the comparison.
    restore_kernel_operands();
    for (const char* l = row.letters; *l; ++l) EXPECT_TRUE(apply_forced_error(*l));
    EXPECT_EQ(failing(), row.failing) << row.letters;
  }
  // An unknown letter is refused with false; known letters return true.
  EXPECT_FALSE(apply_forced_error('V'));
}

// W, Z and Y each overwrite a different operand. restore_kernel_operands then writes back each
// operand's own bytes rather than zeroing them: ftst_operand returns to all zero bytes, while
// fyl2xp1_operand keeps its nonzero bytes.
TEST_F(InstructionTests, ForcedErrorsWriteTheirBytes) {
  apply_forced_error('W');
  apply_forced_error('Z');
  apply_forced_error('Y');
  EXPECT_EQ(ftst_operand, (ExtendedBytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  EXPECT_EQ(f2xm1_operand, (SingleBytes{0, 0, 0x40, 0x40}));
  EXPECT_EQ(spare_operand, (ExtendedBytes{0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40}));
  restore_kernel_operands();
  EXPECT_EQ(ftst_operand, ExtendedBytes{});
  EXPECT_EQ(fyl2xp1_operand, (ExtendedBytes{0, 0, 0, 0, 0, 0, 0, 0x80, 0xFD, 0x3F}));
}

// compare_extended checks all 10 bytes, so flipping the top bit of byte 9 fails it, while
// compare_double only fails once byte 0 changes.
TEST(Compare, IsBitExactWordByWord) {
  ExtendedBytes a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ExtendedBytes b = a;
  EXPECT_EQ(compare_extended(&a, &b), 0);
  b[9] ^= 0x80;
  EXPECT_EQ(compare_extended(&a, &b), 1);
  // Applied to an extended value, the double comparison looks at the significand only,
  // so a result with another sign and exponent still passes.
  EXPECT_EQ(compare_double(&a, &b), 0);
  b[0] ^= 1;
  EXPECT_EQ(compare_double(&a, &b), 1);
}

}  // namespace
}  // namespace qvr
