/*
 * Checks the visual coprocessor test. `cpvisual_main` draws every test name on a grid, colours
 * each by its result, and shows a verdict frame over whatever the screen already held. The
 * fixture's `run` hooks the keyboard wait: when the prompt first waits, it copies the screen into
 * `final_screen`, queues Enter and removes itself. So `final_screen` is the screen at the prompt,
 * and `m.host.screen` afterwards is the screen after the key. Timing is checked against the fake
 * clock's elapsed total.
 */
#include "cpvisual/cpvisual.hpp"
#include "test_support.hpp"

namespace qvr {
namespace {

using test::FakeHardware;
using test::Machine;

// Cells of the name of test i on the grid.
int name_row(int i) { return 8 + i / 4; }
// The grid holds four names per row, starting at row 8 and column 26 with 8 columns between them.
// Test 5, for example, is at row 9, column 34.
int name_col(int i) { return 26 + 8 * (i % 4); }

class Cpvisual : public ::testing::Test {
 protected:
  void TearDown() override { restore_kernel_operands(); }
  // `tests` defaults to the real instruction table, and tests may pass their own table.
  int run(std::vector<std::string> args, std::span<const InstructionTest> tests = instruction_tests) {
    m.host.keyboard.on_wait([this](ScriptedKeyboard& k) {
      final_screen = m.host.screen.cells();  // the screen as the prompt shows it
      k.push('\r');
      // Unhooking keeps any later wait from replacing the snapshot or queuing more keys.
      k.on_wait(nullptr);
    });
    return cpvisual_main(m.platform(), args, hw, tests);
  }
  // Only the low four bits of the attribute are compared, since the name colour is kept there.
  uint8_t colour_of(int i) const { return final_screen.at(name_row(i), name_col(i)).attr & 0x0F; }

  Machine m;
  FakeHardware hw;  // a 387-class coprocessor
  CellScreen final_screen;
};

// Unlike the confidence test's parser, this one returns only the class. "/2", "-0", "?", "I", "J"
// and "Y" all leave the found class unchanged.
TEST_F(Cpvisual, OptionsSetTheClassAndForceErrors) {
  struct Row {
    std::vector<std::string> args;
    uint16_t found, expected;
  } rows[] = {
      {{}, 2, 2},      {{}, 1, 1},       {{"3"}, 1, 2},  {{"2"}, 2, 1},
      {{"0"}, 2, 0},   {{"3", "0"}, 2, 0}, {{"0", "3"}, 2, 2},
      {{"/2"}, 2, 2},  {{"-0"}, 2, 2},   {{"I"}, 2, 2},  {{"J"}, 1, 1}, {{"Y"}, 2, 2}, {{"?"}, 2, 2},
  };
  for (const auto& row : rows) EXPECT_EQ(apply_cpvisual_options(row.found, row.args), row.expected);
}

// Whether the class is forced to 0 or no coprocessor answers, the run returns
// `cpvisual_no_test_run`, leaves the screen untouched and reads no key.
TEST_F(Cpvisual, NoTestRunDrawsNothing) {
  for (auto args : {std::vector<std::string>{"0"}, std::vector<std::string>{"3", "0"}}) {
    Machine fresh;
    FakeHardware hardware;
    EXPECT_EQ(cpvisual_main(fresh.platform(), args, hardware), cpvisual_no_test_run);
    EXPECT_FALSE(fresh.host.screen.owned());
    EXPECT_TRUE(fresh.host.screen.cells().blank());
    EXPECT_EQ(fresh.host.keyboard.reads(), 0);
  }
  hw.answers = false;
  EXPECT_EQ(cpvisual_main(m.platform(), {}, hw), cpvisual_no_test_run);
  EXPECT_FALSE(m.host.screen.owned());
}

TEST_F(Cpvisual, SoundCoprocessorEndsAllGreenWithThePassedVerdict) {
  m.host.screen.clear();
  m.host.screen.set_cursor(3, 1);
  m.host.screen.write("left on the screen");
  EXPECT_EQ(run({}), 0);
  const char* grid[6][4] = {{"FINIT", "FTST", "FLDZ", "FLD1"},     {"FLDPI", "FXCH", "FABS", "FCHS"},
                            {"FADD", "FSUB", "FMUL", "FDIV"},      {"F2XM1", "FBLD", "FSQRT", "FLDL2E"},
                            {"FLDLN2", "FYL2XP1", "FYL2X", "FSCALE"}, {"FSIN", "FCOS", "FSINCOS", nullptr}};
  for (int i = 0; i < tests_387; ++i) {
    std::string name = grid[i / 4][i % 4];
    EXPECT_EQ(final_screen.text(name_row(i), name_col(i), static_cast<int>(name.size())), name);
    EXPECT_EQ(colour_of(i), colour_green) << name;
  }
  // The frame over what the screen held: nothing was cleared before drawing.
  EXPECT_EQ(final_screen.row_text(3), "left on the screen");
  // The frame spans columns 22 to 59 on row 6. Its corner is bright white, while the verdict text
  // from column 26 to column 55 takes the verdict colour.
  EXPECT_EQ(final_screen.text(6, 22, 38),
            "\xC9\xCD\xCD\xCD Math Coprocessor PASSED test \xCD\xCD\xCD\xBB");
  EXPECT_EQ(final_screen.at(6, 22).attr & 0x0F, colour_bright_white);
  EXPECT_EQ(final_screen.at(6, 26).attr & 0x0F, colour_green);
  EXPECT_EQ(final_screen.at(6, 55).attr & 0x0F, colour_green);
  EXPECT_EQ(final_screen.text(17, 22, 38), "\xC8" + std::string(36, '\xCD') + "\xBC");
  EXPECT_EQ(final_screen.text(14, 22, 38), "\xBA" + std::string(36, ' ') + "\xBA");
  EXPECT_EQ(final_screen.text(15, 26, 32), "Press any key to return to menu:");
  EXPECT_EQ(final_screen.at(15, 26).attr & 0x0F, colour_bright_white);
  // After the key the screen is cleared.
  EXPECT_TRUE(m.host.screen.cells().blank());
  // Ten passes of 5 + 30 ms for each of 23 tests on the fake clock.
  EXPECT_EQ(m.host.clock.elapsed_ms(), static_cast<uint32_t>(tests_387 * passes_per_test) * (running_ms + result_ms));
}

TEST_F(Cpvisual, OptionWFailsOnlyFtstAndGivesTheFailedVerdict) {
  EXPECT_EQ(run({"w"}), 1);
  // Index 1 is FTST on the grid, the one test that W forces to fail.
  for (int i = 0; i < tests_387; ++i) EXPECT_EQ(colour_of(i), i == 1 ? colour_light_red : colour_green) << i;
  EXPECT_EQ(final_screen.text(6, 26, 30), " Math Coprocessor FAILED test ");
  for (int c = 26; c <= 55; ++c) EXPECT_EQ(final_screen.at(6, c).attr & 0x0F, colour_light_red) << c;
}

TEST_F(Cpvisual, OptionsXAndZTogether) {
  EXPECT_EQ(run({"X", "z"}), 1);
  // Index 12 is F2XM1 (row 3, column 0) and index 17 is FYL2XP1 (row 4, column 1), the same tests
  // that X and Z write into the confidence test's log.
  for (int i = 0; i < tests_387; ++i)
    EXPECT_EQ(colour_of(i), (i == 12 || i == 17) ? colour_light_red : colour_green) << i;
}

TEST_F(Cpvisual, Class287ShowsTwentyNames) {
  hw.infinity_status = 0x4000;  // projective: 287 class
  EXPECT_EQ(run({}), 0);
  // Tests 20 to 22 would sit on row 13, so a blank row 13 shows only 20 names were drawn. The last
  // name, test 19, is at row 12, column 26 + 8 × 3 = 50.
  EXPECT_EQ(final_screen.text(13, 23, 36), std::string(36, ' '));
  EXPECT_EQ(final_screen.text(12, 50, 6), "FSCALE");
  EXPECT_EQ(m.host.clock.elapsed_ms(), static_cast<uint32_t>(tests_287 * passes_per_test) * (running_ms + result_ms));
}

// A global counter shared by the test functions below, reset at the start of each test that uses
// it.
int passes_run = 0;
uint16_t fails_on_fourth_pass() { return ++passes_run == 4 ? 1 : 0; }
uint16_t always_passes() { return 0; }

TEST_F(Cpvisual, ANameStaysLightRedFromItsFirstFailingPass) {
  passes_run = 0;
  std::array<InstructionTest, tests_387> tests;
  for (auto& t : tests) t = {always_passes, "OK"};
  tests[0] = {fails_on_fourth_pass, "FOURTH"};
  std::vector<uint8_t> seen;  // the colour of test 0's name at the end of each wait
  // Two sleeps are recorded per pass, first while the test runs and then while its result shows.
  // The expected yellow/result alternation only fits if all ten passes of test 0 come before test
  // 1 starts.
  m.host.clock.on_sleep = [&](uint32_t) {
    if (passes_run > 0 && seen.size() < 20) seen.push_back(m.host.screen.cells().at(8, 26).attr & 0x0F);
  };
  EXPECT_EQ(run({}, tests), 1);
  std::vector<uint8_t> expected;
  for (int pass = 1; pass <= 10; ++pass) {
    expected.push_back(colour_yellow);
    // From pass 4 the name stays light red, even though passes 5 to 10 report success.
    expected.push_back(pass < 4 ? colour_green : colour_light_red);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(passes_run, 10);
  EXPECT_EQ(colour_of(1), colour_green);
}

TEST_F(Cpvisual, NamesAreListedInLightGreyBeforeTheirTurn) {
  std::vector<uint8_t> last_name_colours;
  m.host.clock.on_sleep = [&](uint32_t) {
    // At the first sleep, test 22 at row 13, column 42 is already light grey, so every name is
    // drawn before the first test runs.
    if (last_name_colours.empty()) last_name_colours.push_back(m.host.screen.cells().at(13, 42).attr & 0x0F);
  };
  run({});
  ASSERT_EQ(last_name_colours.size(), 1u);
  EXPECT_EQ(last_name_colours[0], colour_light_grey);
}

TEST_F(Cpvisual, KeysTypedDuringTheRunEndItAtOnce) {
  m.host.keyboard.push_text("abc");
  // Calls `cpvisual_main` directly, without the fixture's hook, so the keys queued before the run
  // are what end it. All three keys are consumed, no wait happens and the screen ends cleared.
  EXPECT_EQ(cpvisual_main(m.platform(), {}, hw), 0);
  EXPECT_EQ(m.host.keyboard.remaining(), 0u);
  EXPECT_EQ(m.host.keyboard.waits(), 0);
  EXPECT_TRUE(m.host.screen.cells().blank());
}

}  // namespace
}  // namespace qvr
