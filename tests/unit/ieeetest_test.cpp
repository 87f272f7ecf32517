#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ieeetest/ieee_diag.hpp"
#include "ieeetest/ieee_main.hpp"
#include "ieeetest/ieee_test.hpp"
#include "exec_policy.h"
#include "test_support.hpp"

namespace qvr::ieee {
namespace {

using qvr::test::Machine;

// A whole run's pauses: one before each unit's mark.
constexpr uint32_t full_run_ms = operations_run * NUM_OF_VEC * unit_pause_ms;

class IeeeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(EXEC_PREPARE(why)) << why;
    TEST_RESULT = ITEM_RESULT = UNIT_RESULT = 0;
  }
  Machine m;
};

long double two(unsigned long op, long double a, long double b) {
  long double r = 0;
  FOP_2OPRS(op, a, b, r);
  return r;
}
long double one(unsigned long op, long double a) {
  long double r = 0;
  FOP_1OPR(op, a, r);
  return r;
}

TEST_F(IeeeTest, ExecutorsRunExactlyTheInstructionOfTheOperationWord) {
  EXPECT_EQ(two(OP_FADD, 1.0L, 2.0L), 3.0L);
  EXPECT_EQ(two(OP_FSUB, 5.0L, 2.0L), 3.0L);   // first - second
  EXPECT_EQ(two(OP_FMUL, 2.5L, 4.0L), 10.0L);
  EXPECT_EQ(two(OP_FDIV, 6.0L, 3.0L), 2.0L);   // first / second
  EXPECT_EQ(two(OP_FPREM, 5.0L, 2.0L), 1.0L);
  EXPECT_EQ(two(OP_FSCALE, 3.0L, 2.7L), 12.0L);  // first * 2^trunc(second)
  EXPECT_EQ(two(OP_FYL2X, 8.0L, 2.0L), 6.0L);  // second * log2(first)
  EXPECT_EQ(one(OP_FSQRT, 9.0L), 3.0L);
  EXPECT_EQ(one(OP_FCHS, 1.5L), -1.5L);
  EXPECT_EQ(one(OP_FABS, -7.0L), 7.0L);
  EXPECT_EQ(one(OP_FRNDINT, 2.5L), 2.0L);       // round to nearest even
  EXPECT_EQ(one(OP_FCOM, 42.0L), 42.0L);        // compares with an empty register: ST(0) unchanged
  EXPECT_EQ(one(OP_FLD, -3.25L), -3.25L);
}

TEST_F(IeeeTest, TheSlotHoldsTheLatestInstructionThenReturns) {
  two(OP_FADD, 1.0L, 1.0L);
  const uint8_t* slot = EXEC_BYTES();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + 6), (std::vector<uint8_t>{0xD8, 0xC1, 0xC3, 0xC3, 0xC3, 0xC3}));
  one(OP_FYL2X, 1.0L);
  slot = EXEC_BYTES();  // each instruction has a slot of its own
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + 6), (std::vector<uint8_t>{0xD9, 0xF1, 0xC3, 0xC3, 0xC3, 0xC3}));
}

TEST_F(IeeeTest, UnitVerdictComparesByValueOnTheCoprocessor) {
  long double x = 1.0L;
  long double next = std::nextafter(x, 2.0L);
  long double nan = std::numeric_limits<long double>::quiet_NaN();
  EXPECT_EQ(UNIT_VERDICT(1.0L, 1.0L), 0);
  EXPECT_EQ(UNIT_VERDICT(next, x), 1);     // one unit in the last place
  EXPECT_EQ(UNIT_VERDICT(-0.0L, 0.0L), 0);  // -0 where +0 is expected
  EXPECT_EQ(UNIT_VERDICT(2.0L, 1.0L), 1);
  EXPECT_EQ(UNIT_VERDICT(nan, nan), 0);      // a NaN where a NaN is expected
}

// The default NaN an emulator may return for anything: FFFF:C000000000000000.
long double default_nan() {
  uint8_t bytes[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
  long double value = 0;
  std::memcpy(&value, bytes, 10);
  return value;
}

TEST_F(IeeeTest, AnUnorderedComparisonPassesOnlyWhenBothAreNaNs) {
  // Each of these compares unordered, which sets C3 as equality does.
  long double qnan = std::numeric_limits<long double>::quiet_NaN();
  long double snan = std::numeric_limits<long double>::signaling_NaN();
  long double inf = std::numeric_limits<long double>::infinity();
  struct Row {
    const char* what;
    long double result, expected;
    int16_t verdict;
  } rows[] = {
      {"NaN result, 1.0 expected", default_nan(), 1.0L, 1},
      {"NaN result, +0 expected", qnan, 0.0L, 1},
      {"NaN result, infinity expected", qnan, inf, 1},
      {"1.0 result, NaN expected", 1.0L, default_nan(), 1},
      {"signalling NaN result, 1.0 expected", snan, 1.0L, 1},
      {"NaN result, NaN expected", default_nan(), qnan, 0},
      {"signalling NaN result, NaN expected", snan, default_nan(), 0},
      {"infinity, infinity", inf, inf, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(UNIT_VERDICT(row.result, row.expected), row.verdict) << row.what;
}

TEST_F(IeeeTest, ARealInstructionThatGivesANaNFailsItsUnit) {
  long double root = one(OP_FSQRT, -1.0L);  // invalid, masked: the default NaN
  ASSERT_TRUE(std::isnan(root));
  long double difference = two(OP_FSUB, std::numeric_limits<long double>::infinity(),
                               std::numeric_limits<long double>::infinity());
  ASSERT_TRUE(std::isnan(difference));
  m.host.screen.set_cursor(5, 26);
  UNIT_CHECK(m.platform(), root, 1.0L);
  UNIT_CHECK(m.platform(), difference, 0.0L);
  UNIT_CHECK(m.platform(), root, difference);  // a NaN where a NaN is expected
  EXPECT_EQ(m.host.screen.cells().text(5, 26, 3), "xx.");
  EXPECT_EQ(TEST_RESULT, 2);
}

// Stand-ins for an emulated unit that answers every instruction with the default NaN.
void nan_two(unsigned long, long double, long double, long double& result) { result = default_nan(); }
void nan_one(unsigned long, long double, long double& result) { result = default_nan(); }

struct ExecutorsReplaced {
  explicit ExecutorsReplaced(Executors stand_ins) : saved(EXECUTORS) { EXECUTORS = stand_ins; }
  ~ExecutorsReplaced() { EXECUTORS = saved; }
  Executors saved;
};

TEST_F(IeeeTest, AUnitThatAnswersWithNaNsFailsEveryVector) {
  ExecutorsReplaced replaced({nan_two, nan_one});
  MATH_TEST(m.platform());
  // One row of crosses per operation, as many as the code says it runs.
  const std::string crosses(NUM_OF_VEC, 'x');
  const std::vector<int> rows = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 19, 20, 21};
  EXPECT_EQ(rows.size(), static_cast<size_t>(operations_run));
  for (int row : rows) {
    EXPECT_EQ(m.host.screen.cells().text(row, 26, NUM_OF_VEC), crosses) << "row " << row;
    EXPECT_EQ(m.host.screen.cells().text(row, 74, 6), "FAILED") << "row " << row;
  }
  EXPECT_EQ(TEST_RESULT, operations_run * NUM_OF_VEC);
  EXPECT_EQ(m.row(24), "FLOATING POINT COMPUTATIONAL ERRORS WERE DETECTED");
  // Each failed unit is told in detail; a NaN has no distance.
  const auto& lines = m.host.detail.lines;
  ASSERT_EQ(lines.size(), static_cast<size_t>(operations_run * NUM_OF_VEC));
  EXPECT_EQ(lines[0], "Addition unit 1 FADD 3FFF:8000000000000000 3FFF:8000000000000000"
                      " got FFFF:C000000000000000 want 4000:8000000000000000 NaN");
  EXPECT_EQ(lines[9 * 45 + 44], "Next after unit 45 FADD 0000:0000000000000000 3FFF:8000000000000000"
                                " got FFFF:C000000000000000 want 3FFF:8000000000000000 NaN");
  EXPECT_EQ(lines[10 * 45 + 2], "Square root unit 3 FSQRT 4001:8000000000000000"
                                " got FFFF:C000000000000000 want 4000:8000000000000000 NaN");
}

TEST_F(IeeeTest, UnitCheckCountsAndShowsTheMark) {
  m.host.screen.clear();
  m.host.screen.set_cursor(5, 26);
  UNIT_CHECK(m.platform(), 1.0L, 2.0L);
  UNIT_CHECK(m.platform(), 2.0L, 2.0L);
  EXPECT_EQ(TEST_RESULT, 1);
  EXPECT_EQ(ITEM_RESULT, 1);
  EXPECT_EQ(UNIT_RESULT, 0);
  EXPECT_EQ(m.host.screen.cells().text(5, 26, 2), "x.");
  EXPECT_EQ(m.host.screen.cells().text(5, 74, 4), "PASS");
  EXPECT_EQ(m.host.screen.cells().at(5, 74).attr, ATTR_BLINK);
  EXPECT_EQ(m.host.screen.cursor_col(), 28);
  EXPECT_EQ(m.host.clock.elapsed_ms(), 60u);  // 30 ms before each mark
  EXPECT_EQ(m.host.clock.sleeps(), 2);
}

TEST_F(IeeeTest, AWholeRunShowsEveryOperationLine) {
  bool blinking_seen = false;
  m.host.clock.on_sleep = [&](uint32_t) {
    const Cell& cell = m.host.screen.cells().at(17, 74);  // Log(b) while it runs
    if (m.host.screen.cells().text(17, 5, 6) == "Log(b)" && cell.attr == ATTR_BLINK) blinking_seen = true;
  };
  MATH_TEST(m.platform());
  auto row = [&](int r) { return m.host.screen.cells().row_text(r); };
  EXPECT_EQ(row(1), "                     IEEE Floating Point Computation Test");
  EXPECT_EQ(row(2), "                    for x87-compatible Numeric Coprocessors");
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(row(4), "Arithmetic :");
  const char* names[] = {"Addition", "Subtraction", "Multiplication", "Division", "Round to integer",
                         "Fraction part", "Remainder", "Absolute value", "Negate", "Next after", "Square root"};
  const std::string dots(45, '.');
  for (int i = 0; i < 11; ++i) {
    std::string name = names[i];
    EXPECT_EQ(row(5 + i), "    " + name + std::string(21 - name.size(), ' ') + dots + "   PASSED") << name;
  }
  EXPECT_EQ(row(16), "Transcendental :");
  // This machine's FYL2X rounds to nearest: units 11-16 of Log(b) fail.
  EXPECT_EQ(row(17), "    Log(b)" + std::string(15, ' ') + std::string(10, '.') + "xxxxxx" + std::string(29, '.') + "   FAILED");
  EXPECT_EQ(row(18), "Logical & others :");
  EXPECT_EQ(row(19), "    Compare              " + dots + "   PASSED");
  EXPECT_EQ(row(20), "    Copy sign            " + dots + "   PASSED");
  EXPECT_EQ(row(21), "    Scale                " + dots + "   PASSED");
  EXPECT_EQ(row(22), "");
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(row(24), "FLOATING POINT COMPUTATIONAL ERRORS WERE DETECTED");
  EXPECT_EQ(m.host.screen.cells().at(24, 1).attr, ATTR_BRIGHT);
  EXPECT_EQ(row(25), "Hit [F1] to re-run test, any other key to exit");
  EXPECT_EQ(m.host.screen.cells().at(25, 1).attr, ATTR_NORMAL);
  EXPECT_EQ(m.host.screen.cells().at(17, 74).attr, ATTR_NORMAL);  // "FAILED" covers the blinking word
  EXPECT_TRUE(blinking_seen);
  EXPECT_EQ(TEST_RESULT, 6);
  EXPECT_EQ(m.host.clock.elapsed_ms(), full_run_ms);
}

int presence_none() { return 0; }
int presence_287() { return 1; }
int presence_387() { return 2; }
bool slot_ok(std::string&) { return true; }
bool slot_refused(std::string& why) {
  why = "mprotect: Permission denied";
  return false;
}

TEST_F(IeeeTest, NoCoprocessorAfterTheIntroductionKey) {
  m.host.keyboard.push(ascii_key('a'));
  EXPECT_EQ(ieeetest_main(m.platform(), {presence_none, slot_ok}), exit_no_coprocessor);
  EXPECT_EQ(m.host.keyboard.reads(), 1);
  EXPECT_EQ(m.host.screen.cells().row_text(1), "There is no math coprocessor installed in your system.");
  EXPECT_EQ(m.host.screen.cells().row_text(2), "");
  EXPECT_EQ(m.host.clock.elapsed_ms(), 0u);  // no test ran
}

TEST_F(IeeeTest, IntroductionWaitsForAKey) {
  std::vector<std::string> shown;
  m.host.keyboard.on_wait([&](ScriptedKeyboard& k) {
    if (shown.empty()) {
      for (int r = 1; r <= 25; ++r) shown.push_back(m.host.screen.cells().row_text(r));
      k.push(keys::esc);  // Esc for the introduction, then the keyboard ends
    }
  });
  EXPECT_EQ(ieeetest_main(m.platform(), {presence_none, slot_ok}), exit_no_coprocessor);
  ASSERT_EQ(shown.size(), 25u);
  EXPECT_EQ(shown[3], "                   IEEE Floating Point Computation Test");
  const std::string row13_start = "initial test database for this specification was developed  by";
  EXPECT_EQ(shown[12].substr(0, row13_start.size()), row13_start);
  EXPECT_EQ(shown[13].substr(shown[13].size() - 47), "in 1985. This test is directly derived from the");
  EXPECT_EQ(shown[16], "        Addition                Compare                 Negate");
  EXPECT_EQ(shown[20], "        Square root             Absolute value          Fraction part");
  EXPECT_EQ(shown[24], "Hit any key to continue");
  for (const char* row : MESS) EXPECT_LE(std::strlen(row), 79u);
}

TEST_F(IeeeTest, KeysAfterARun) {
  struct Row {
    const char* key;
    uint16_t word;
    int runs;
  } rows[] = {
      {"F1", keys::f1, 2},       {"Shift-F1", keys::function_key(1, 0x54), 1}, {"Ctrl-F1", keys::function_key(1, 0x5E), 1},
      {"F11 (also rxvt's Shift-F1)", keys::f11, 1}, {"Shift-F12", keys::shift_f12, 1},
      {"Enter", keys::enter, 1},    {"Esc", keys::esc, 1},      {"letter", ascii_key('a'), 1},
  };
  for (const auto& row : rows) {
    Machine fresh;
    TEST_RESULT = 0;
    fresh.host.keyboard.push(ascii_key(' '));  // the introduction's key
    fresh.host.keyboard.push(row.word);
    fresh.host.keyboard.push(keys::esc);  // ends a second run
    EXPECT_EQ(ieeetest_main(fresh.platform(), {presence_387, slot_ok}), exit_normal) << row.key;
    EXPECT_EQ(fresh.host.clock.elapsed_ms(), static_cast<uint32_t>(row.runs) * full_run_ms) << row.key;
    EXPECT_EQ(TEST_RESULT, 6 * row.runs) << row.key;  // carried over from run to run
    EXPECT_EQ(fresh.host.screen.cells().row_text(24), "FLOATING POINT COMPUTATIONAL ERRORS WERE DETECTED");
  }
}

TEST_F(IeeeTest, AnF1TypedDuringARunAnswersThePromptAtOnce) {
  m.host.keyboard.push(ascii_key(' '));
  m.host.clock.on_sleep = [&](uint32_t now) {
    if (now == 3000) m.host.keyboard.push(keys::f1);             // F1 while the first run goes on
    if (now == full_run_ms + 3000) m.host.keyboard.push(keys::enter);  // Enter during the second
  };
  EXPECT_EQ(ieeetest_main(m.platform(), {presence_287, slot_ok}), exit_normal);
  EXPECT_EQ(m.host.keyboard.waits(), 0);
  EXPECT_EQ(m.host.clock.elapsed_ms(), 2u * full_run_ms);
}

TEST_F(IeeeTest, RefusedExecutableMemoryIsToldOnStandardErrorWithStatus2) {
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(ieeetest_main(m.platform(), {presence_387, slot_refused}, errors), exit_no_executable_memory);
  std::rewind(errors);
  char text[256] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, errors);
  std::fclose(errors);
  EXPECT_EQ(std::string(text, n),
            "ieeetest: this system refuses executable memory for the instruction slot (mprotect: Permission denied)\n");
  EXPECT_EQ(m.host.backend.streamed, "");  // nothing over the screen
  EXPECT_EQ(m.host.keyboard.reads(), 0);
}

// The instruction slot under the policies of hardened services, each in a child
// process of its own (a policy cannot be lifted once applied).
enum class Policy { none, mdwe, filter, no_memory_files, both, filter_and_no_memory_files };

// Exit status of the child: 0 when the slot took the expected form and ran every
// instruction it was patched with; otherwise what went wrong.
int slot_in_child(Policy policy, SlotKind expected) {
  pid_t pid = fork();
  if (pid == 0) {
    EXEC_RELEASE();
    if ((policy == Policy::mdwe || policy == Policy::both) && deny_write_execute() != 0) _exit(90);
    if ((policy == Policy::filter || policy == Policy::filter_and_no_memory_files) && deny_exec_gain_by_filter() != 0)
      _exit(92);
    bool no_memory_files = policy == Policy::no_memory_files || policy == Policy::both ||
                           policy == Policy::filter_and_no_memory_files;
    if (no_memory_files && deny_memory_files() != 0) _exit(91);
    std::string why;
    bool prepared = EXEC_PREPARE(why);
    if (expected == SlotKind::none) {
      bool names_both = why.find("memfd_create") != std::string::npos && why.find("mprotect") != std::string::npos;
      _exit(!prepared && names_both ? 0 : 10);
    }
    if (!prepared) _exit(11);
    if (EXEC_KIND() != expected) _exit(12);
    // Each instruction again after others: a slot patched anew runs its new bytes.
    for (int round = 0; round < 3; ++round) {
      if (two(OP_FADD, 1.0L, 2.0L) != 3.0L) _exit(20);
      if (two(OP_FSUB, 5.0L, 2.0L) != 3.0L) _exit(21);
      if (one(OP_FSQRT, 9.0L) != 3.0L) _exit(22);
      if (one(OP_FCHS, 1.5L) != -1.5L) _exit(23);
      if (two(OP_FYL2X, 8.0L, 2.0L) != 6.0L) _exit(24);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(IeeeTest, TheSlotWorksWhereWritableMemoryMayNotBecomeExecutable) {
  struct Row {
    const char* what;
    Policy policy;
    SlotKind expected;
  } rows[] = {
      {"no policy: one memory file mapped twice", Policy::none, SlotKind::double_mapped},
      {"memory-deny-write-execute: the same", Policy::mdwe, SlotKind::double_mapped},
      {"systemd's seccomp filter: the same", Policy::filter, SlotKind::double_mapped},
      {"memory files refused: the mprotect slot", Policy::no_memory_files, SlotKind::mprotect},
      {"both refused: no slot, both causes named", Policy::both, SlotKind::none},
      {"both refused under the filter", Policy::filter_and_no_memory_files, SlotKind::none},
  };
  for (const Row& row : rows) EXPECT_EQ(slot_in_child(row.policy, row.expected), 0) << row.what;
}

TEST_F(IeeeTest, TheMprotectSlotRunsThePatchedInstructions) {
  EXEC_RELEASE();
  std::string why;
  ASSERT_TRUE(EXEC_PREPARE_AS(SlotKind::mprotect, why)) << why;
  EXPECT_EQ(two(OP_FADD, 1.0L, 2.0L), 3.0L);
  EXPECT_EQ(one(OP_FSQRT, 9.0L), 3.0L);
  EXPECT_EQ(two(OP_FDIV, 6.0L, 3.0L), 2.0L);
  const uint8_t* slot = EXEC_BYTES();
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + 6), (std::vector<uint8_t>{0xD8, 0xF1, 0xC3, 0xC3, 0xC3, 0xC3}));
  EXEC_RELEASE();
  ASSERT_TRUE(EXEC_PREPARE(why)) << why;
  EXPECT_EQ(EXEC_KIND(), SlotKind::double_mapped);
}

TEST_F(IeeeTest, PresenceCheckFindsThis387ClassUnit) { EXPECT_EQ(FPUIDENTITY(), 2); }

}  // namespace
}  // namespace qvr::ieee
