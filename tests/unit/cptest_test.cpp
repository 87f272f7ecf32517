/*
 * Checks the coprocessor confidence test in two ways. `apply_cptest_options` is run alone against
 * tables of found classes. `cptest_main` is run end to end on a fake `Machine` and `FakeHardware`,
 * checking the exit status, the framed messages on screen, how many keys were read, and the error
 * log file. Runs in a loop do not get the fixture's `TearDown` between rows, so each loop calls
 * `restore_kernel_operands` itself. That way every row starts from the same operands.
 */
#include "cptest/cptest.hpp"
#include "cptest/error_log.hpp"
#include "test_support.hpp"

namespace qvr {
namespace {

using test::FakeHardware;
using test::Machine;

// The exact text streamed for a bad option, compared byte for byte, so the trailing space after
// "287" and "387" is part of what is expected.
const std::string option_list =
    "\nCommand line options:\n? = display this list\n0 = force no coprocessor\n2 = force 287 \n"
    "3 = force 387 \nI = force QVR coprocessor tests\nJ = force normal coprocessor tests\n"
    "W,X,Y,Z = force errors for testing";

// `SetUp` empties every `log_ring` slot. `TearDown` restores operands and zeroes
// `critical_error_code`, so one test's failures or forced errors cannot show up in the next.
class Cptest : public ::testing::Test {
 protected:
  void SetUp() override { log_ring.fill(std::string()); }
  void TearDown() override {
    restore_kernel_operands();
    critical_error_code = 0;
  }
  int run(std::vector<std::string> args) { return cptest_main(m.platform(), args, hw); }
  std::string log() { return m.dir.exists(error_log_name) ? m.dir.read(error_log_name) : "<none>"; }

  Machine m;
  FakeHardware hw;  // a 386 with a 387-class coprocessor
};

// Options apply left to right over the found class, so the last one wins: "3","0" ends at class 0
// while "0","3" ends at 2, and "3" lifts a found class 1 to 2. Only the first character is read,
// in either case. Any unknown first character, including "/", "-" or an empty argument, sets
// `bad_option`. "Y" leaves all three fields alone.
TEST(CptestOptions, AreAppliedInOrderOverWhatWasFound) {
  struct Row {
    std::vector<std::string> args;
    uint16_t found_class;
    uint16_t coprocessor_class, qvr_chip, bad_option;
  } rows[] = {
      // args                found  class qvr bad
      {{},                   2,     2,    0,  0},
      {{},                   1,     1,    0,  0},
      {{"3"},                1,     2,    0,  0},  // 287 forced to 387: 23 tests
      {{"2"},                2,     1,    0,  0},
      {{"0"},                2,     0,    0,  0},
      {{"3", "0"},           2,     0,    0,  0},
      {{"0", "3"},           2,     2,    0,  0},
      {{"i"},                2,     2,    1,  0},
      {{"I", "j"},           2,     2,    0,  0},
      {{"Identify"},         2,     2,    1,  0},  // only the first character counts
      {{"?"},                2,     2,    0,  1},
      {{"/?"},               2,     2,    0,  1},
      {{"/2"},               2,     2,    0,  1},  // no prefix character is skipped
      {{"-3"},               2,     2,    0,  1},
      {{"3", "?"},           2,     2,    0,  1},
      {{""},                 2,     2,    0,  1},
      {{"y"},                2,     2,    0,  0},
  };
  for (const auto& row : rows) {
    CptestState state;
    state.coprocessor_class = row.found_class;
    apply_cptest_options(state, row.args);
    // The label names only the first argument, so a failing multi-argument row is reported by its
    // first option alone.
    std::string label = row.args.empty() ? "(none)" : row.args[0];
    EXPECT_EQ(state.coprocessor_class, row.coprocessor_class) << label;
    EXPECT_EQ(state.qvr_chip, row.qvr_chip) << label;
    EXPECT_EQ(state.bad_option, row.bad_option) << label;
    // This is a plain `TEST`, not a fixture test, so nothing else restores the operands between
    // rows.
    restore_kernel_operands();
  }
}

// Every row uses a fresh machine with one Enter queued, so runs that stop at a prompt can finish.
// Each forced error adds one log line in W, X, Z order. A bad option gives -3 even after "0" or
// "w", and a forced class 0 gives -2.
TEST_F(Cptest, OutcomesAndExitStatuses) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string log;
  } rows[] = {
      {{}, 0, "<none>"},
      {{"Y"}, 0, "<none>"},
      {{"I"}, 0, "<none>"},
      {{"J"}, 0, "<none>"},
      {{"0", "3"}, 0, "<none>"},
      {{"w"}, 1, "14:03:27 06/15/92 FTST\r\n"},
      {{"W", "X", "Z"}, 1, "14:03:27 06/15/92 FTST\r\n14:03:27 06/15/92 F2XM1\r\n14:03:27 06/15/92 FYL2XP1\r\n"},
      {{"?"}, -3, "<none>"},
      {{"0", "?"}, -3, "<none>"},
      {{"w", "?"}, -3, "<none>"},
      {{"0"}, -2, "<none>"},
      {{"3", "0"}, -2, "<none>"},
  };
  for (const auto& row : rows) {
    Machine fresh;
    FakeHardware hardware;
    fresh.host.keyboard.push('\r');
    std::string label = row.args.empty() ? "(none)" : row.args[0];
    EXPECT_EQ(cptest_main(fresh.platform(), row.args, hardware), row.status) << label;
    std::string written = fresh.dir.exists(error_log_name) ? fresh.dir.read(error_log_name) : "<none>";
    EXPECT_EQ(written, row.log) << label;
    restore_kernel_operands();
  }
}

// A clean pass never takes the screen, streams no text, reads no key and creates no log file.
TEST_F(Cptest, AllPassedPrintsNothingAndTouchesNoLog) {
  EXPECT_EQ(run({}), 0);
  EXPECT_FALSE(m.host.screen.owned());
  EXPECT_EQ(m.host.backend.streamed, "");
  EXPECT_TRUE(m.host.screen.cells().blank());
  EXPECT_EQ(m.host.keyboard.reads(), 0);
  EXPECT_EQ(log(), "<none>");
}

TEST_F(Cptest, BadOptionPrintsTheOptionListWithoutClearing) {
  // 253 - 256 is -3, the status byte 253 read back as a signed value.
  EXPECT_EQ(run({"/?"}), 253 - 256);
  EXPECT_EQ(m.host.backend.streamed, option_list);
  EXPECT_FALSE(m.host.screen.owned());
  EXPECT_EQ(m.host.keyboard.reads(), 0);
}

// An equipment word of 0 ends the run with -1 even though "?" would otherwise give -3, and
// `store_calls` stays 0. This shows the check comes before both option parsing and identification.
TEST_F(Cptest, BiosWithoutCoprocessorEndsWith255BeforeLookingAtOptions) {
  m.dos->equipment = 0x0000;
  EXPECT_EQ(run({"?"}), -1);
  EXPECT_EQ(m.host.backend.streamed, "");
  EXPECT_EQ(m.row(6), "       \xC9" + std::string(18, '\xCD') + "  NO COPROCESSOR IS SELECTED " + std::string(20, '\xCD') + "\xBB");
  EXPECT_EQ(m.row(8), "       \xBA  BIOS reports that no math coprocessor is installed. Check your   \xBA");
  EXPECT_EQ(m.row(11), "       \xBA  installation instructions correctly." + std::string(29, ' ') + "\xBA");
  EXPECT_EQ(m.row(13).substr(0, 8), "       \xC8");
  EXPECT_EQ(m.host.keyboard.reads(), 0);
  EXPECT_EQ(hw.store_calls, 0);  // nothing identified
}

// The BIOS reports a coprocessor but the hardware does not answer, so the run ends with -2 and a
// frame that closes at row 12. No key is read.
TEST_F(Cptest, NoCoprocessorAnswering) {
  hw.answers = false;
  EXPECT_EQ(run({}), -2);
  EXPECT_EQ(m.row(6), "       \xC9" + std::string(18, '\xCD') + "  NO COPROCESSOR IS DETECTED " + std::string(20, '\xCD') + "\xBB");
  EXPECT_EQ(m.row(8), "       \xBA BIOS reports a coprocessor is installed, but one is not detected  \xBA");
  EXPECT_EQ(m.row(12).substr(0, 8), "       \xC8");
  EXPECT_EQ(m.host.keyboard.reads(), 0);
}

// Two keys are queued but only one is read, and the other stays in the buffer after the run.
TEST_F(Cptest, FailureShowsTheErrorsBoxAndReadsASingleKey) {
  m.host.keyboard.push_text("ab");
  EXPECT_EQ(run({"w"}), 1);
  EXPECT_EQ(m.row(6), "       \xC9" + std::string(23, '\xCD') + " CONFIDENCE TEST ERRORS " + std::string(20, '\xCD') + "\xBB");
  EXPECT_EQ(m.row(8), "       \xBA    Floating point errors occured during the confidence test!      \xBA");
  EXPECT_EQ(m.row(13), "       \xBA                  Press any key to return to menu:                 \xBA");
  EXPECT_EQ(m.row(15), "       \xC8" + std::string(67, '\xCD') + "\xBC");
  EXPECT_EQ(m.row(16), "");
  EXPECT_EQ(m.host.keyboard.reads(), 1);
  EXPECT_EQ(m.host.keyboard.remaining(), 1u);  // the buffer is not emptied
}

// Creating the log fails with `EROFS`, so the old log stays as it was. A second frame is drawn
// from row 18, below blank rows 16 and 17, and still only one key is read in all.
TEST_F(Cptest, WriteProtectedDiskShowsBothBoxesAndKeepsTheLog) {
  m.dir.write(error_log_name, "old line\r\n");
  m.dos->create_errno = EROFS;
  m.host.keyboard.push('\r');
  EXPECT_EQ(run({"W", "X", "Z"}), 1);
  EXPECT_EQ(log(), "old line\r\n");
  EXPECT_EQ(m.row(16), "");
  EXPECT_EQ(m.row(17), "");
  EXPECT_EQ(m.row(18), "       \xC9" + std::string(19, '\xCD') + " DISK WRITE PROTECTION ERROR " + std::string(19, '\xCD') + "\xBB");
  EXPECT_EQ(m.row(20), "       \xBA   In order to record errors in a log file, rerun this program     \xBA");
  EXPECT_EQ(m.row(24), "       \xC8" + std::string(67, '\xCD') + "\xBC");
  EXPECT_EQ(m.host.keyboard.reads(), 1);
}

// Any create error other than `EROFS`, such as `ENOSPC`, draws no second frame.
TEST_F(Cptest, OtherLogFailuresAreSilent) {
  m.dos->create_errno = ENOSPC;
  m.host.keyboard.push('\r');
  EXPECT_EQ(run({"w"}), 1);
  EXPECT_EQ(m.row(17), "");
  EXPECT_EQ(m.row(18), "");
}

// The class is built here in a local `state`, while `run` identifies the hardware again on its
// own. Forcing "3" onto class 1 raises the test count from 20 to 23, and a failed FTST is still
// logged.
TEST_F(Cptest, Class287RunsTwentyTestsAndOption3RunsAll) {
  hw.infinity_status = 0x4000;  // projective infinity: 287 class
  CptestState state;
  state.processor_class = identify_processor(hw);
  state.coprocessor_class = identify_coprocessor(hw);
  EXPECT_EQ(state.coprocessor_class, 1);
  EXPECT_EQ(test_count_for(state.coprocessor_class), 20);
  std::vector<std::string> three = {"3"};
  apply_cptest_options(state, three);
  EXPECT_EQ(test_count_for(state.coprocessor_class), 23);
  EXPECT_EQ(run({"w"}), 1);
  EXPECT_EQ(log(), "14:03:27 06/15/92 FTST\r\n");
}

}  // namespace
}  // namespace qvr
