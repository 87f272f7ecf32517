/*
 * Tests the error log that cptest keeps: format_log_line builds one line from a time, a date and a
 * test name, and log_test_failure reads the existing log into log_ring, drops the oldest lines so
 * that at most log_ring_slots remain including the new one, and rewrites the file through the
 * machine's FakeDos. Tests cover malformed and huge logs, logs that cannot be read or are not
 * regular files, refused writes and their critical-error code, concurrent writers in forked
 * processes, and a clock read across midnight. log_ring is shared state, so each test clears it
 * first.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include "cptest/error_log.hpp"
#include "kernel/console.hpp"
#include "test_support.hpp"

namespace qvr {
namespace {

using test::Machine;

// The log's size and name, as the code defines them.
constexpr int ring = log_ring_slots;
// Taken from the code's own constant so that the tests follow any change to the name.
const std::string log_name = error_log_name;

// Builds lines "L<from>" to "L<to>" inclusive, each with a CRLF end; lines(0, 1) is
// "L0\r\nL1\r\n".
std::string lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    out += 'L';
    out += std::to_string(i);
    out += "\r\n";
  }
  return out;
}

class ErrorLog : public ::testing::Test {
 protected:
  // log_ring persists between calls, so it is emptied before every test to keep lines from an
  // earlier test out of this one.
  void SetUp() override { log_ring.fill(std::string()); }
  // Each test gets a fresh Machine, whose FakeDos clock reads 14:03:27 on 06/15/92 unless a test
  // changes it.
  Machine m;
};

// The time is given as hour, minute, second, hundredths and the date as year, month, day;
// hundredths do not appear and the year prints as its last two digits, so 2000 becomes 00.
TEST(ErrorLogLine, TimeDateAndName) {
  EXPECT_EQ(format_log_line({14, 3, 27, 55}, {1992, 6, 15}, "FSQRT"), "14:03:27 06/15/92 FSQRT");
  EXPECT_EQ(format_log_line({0, 0, 0, 0}, {2000, 1, 2}, "FINIT"), "00:00:00 01/02/00 FINIT");
  EXPECT_EQ(format_log_line({23, 59, 59, 0}, {2026, 12, 31}, "FSINCOS"), "23:59:59 12/31/26 FSINCOS");
}

// Test index 14 is logged as FSQRT; these expectations also show 1 as FTST, 0 as FINIT, 2 as FLDZ,
// 3 as FLD1 and 12 as F2XM1.
TEST_F(ErrorLog, FirstFailureCreatesTheFileWithOneLine) {
  log_test_failure(m.platform(), 14);
  EXPECT_EQ(m.dir.read(log_name), "14:03:27 06/15/92 FSQRT\r\n");
}

// A full log of ring lines loses L0 to make room, so the count stays at ring.
TEST_F(ErrorLog, TwentyLinesStayTwentyWithTheOldestDropped) {
  m.dir.write(log_name, lines(0, ring - 1));
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(m.dir.read(log_name), lines(1, ring - 1) + "14:03:27 06/15/92 FTST\r\n");
}

// ring + 10 existing lines: only the newest ring - 1, L11 to L(ring + 9), are kept beside the new
// line.
TEST_F(ErrorLog, LongerHandEditedFileKeepsTheNewest19) {
  m.dir.write(log_name, lines(0, ring + 9));
  log_test_failure(m.platform(), 0);
  EXPECT_EQ(m.dir.read(log_name), lines(11, ring + 9) + "14:03:27 06/15/92 FINIT\r\n");
}

TEST_F(ErrorLog, OddLinesAreKeptNotDuplicatedOrCut) {
  // LF-only ends, an empty line, a line of more than two pieces and no last line end.
  constexpr size_t limit = log_line_limit;
  // Two full pieces plus ten characters, with a Y placed at the first character of the second
  // piece to show where the split falls.
  std::string long_line(2 * limit + 10, 'x');
  long_line[limit] = 'Y';
  // LF-only ends, an empty line and a last line without any end.
  m.dir.write(log_name, "a\n\nb\r\n" + long_line + "\nlast");
  log_test_failure(m.platform(), 2);
  // Each piece of the long line comes back as a line of its own, and every line, including "last",
  // is rewritten with CRLF.
  std::string expected = "a\r\n\r\nb\r\n" + std::string(limit, 'x') + "\r\nY" + std::string(limit - 1, 'x') + "\r\n" +
                         std::string(10, 'x') + "\r\nlast\r\n14:03:27 06/15/92 FLDZ\r\n";
  EXPECT_EQ(m.dir.read(log_name), expected);
}

TEST_F(ErrorLog, HugeFileIsReadThroughTheRing) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "line " + std::to_string(i) + "\n";
  big += std::string(1 << 20, 'z');  // and a 1 MB line without a line end
  m.dir.write(log_name, big);
  log_test_failure(m.platform(), 3);
  std::string result = m.dir.read(log_name);
  // Exactly ring line ends remain even though the file had 100000 lines and a 1 MB tail with no
  // end.
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), ring);
  EXPECT_EQ(result.substr(result.size() - 24), "14:03:27 06/15/92 FLD1\r\n");
  // The z-line alone splits into more than ring - 1 pieces, so none of the numbered lines survive.
  EXPECT_EQ(result.find("line"), std::string::npos);
}

TEST_F(ErrorLog, ConsecutiveFailuresAppendInOrder) {
  log_test_failure(m.platform(), 1);
  // The second failure is logged one second later, so the two lines can be told apart.
  m.dos->time.second = 28;
  log_test_failure(m.platform(), 12);
  EXPECT_EQ(m.dir.read(log_name), "14:03:27 06/15/92 FTST\r\n14:03:28 06/15/92 F2XM1\r\n");
}

TEST_F(ErrorLog, WriteProtectedDiskLeavesTheFileAndRecordsTheError) {
  install_dos_traps(m.platform());
  // critical_error_code is global state, so it is zeroed before the write and again afterwards, to
  // keep other tests from seeing this value.
  critical_error_code = 0;
  m.dir.write(log_name, "old\r\n");
  m.dos->create_errno = EROFS;
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(m.dir.read(log_name), "old\r\n");
  // With install_dos_traps in place, the EROFS refusal leaves 0xFF00 in critical_error_code.
  EXPECT_EQ(critical_error_code, 0xFF00);
  critical_error_code = 0;
}

TEST_F(ErrorLog, ALogThatCannotBeReadIsNeverReplaced) {
  // Each fault leaves the old log whole and the new line unwritten; only a log that is
  // not there starts a new one.
  struct Row {
    const char* fault;
    int open_errno;
    // For the read-error rows, the bytes the stream yields before it fails with EIO.
    std::string readable;  // the bytes read before a read error (EIO)
  } rows[] = {
      {"EIO on open", EIO, ""},
      {"EACCES on open", EACCES, ""},
      {"EMFILE on open", EMFILE, ""},
      {"read error after the first line", 0, "L0\r\n"},
      {"read error in the first line", 0, "L"},
      {"read error before any byte", 0, ""},
  };
  for (const auto& row : rows) {
    m.dir.write(log_name, lines(0, ring - 2));
    m.dos->open_errno = row.open_errno;
    // An open error leaves read_stream empty; otherwise every open gets a stream that fails
    // partway through.
    m.dos->read_stream = row.open_errno ? std::function<FILE*()>() : [&] { return test::failing_stream(row.readable, EIO); };
    log_test_failure(m.platform(), 1);
    // The file must still hold its ring - 1 lines untouched and without the new line.
    EXPECT_EQ(m.dir.read(log_name), lines(0, ring - 2)) << row.fault;
  }
  m.dos->read_stream = nullptr;
  m.dos->open_errno = 0;
  // Only once the file has been removed does the next failure start a fresh log with a single
  // line.
  std::filesystem::remove(m.dir.file(log_name));
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(m.dir.read(log_name), "14:03:27 06/15/92 FTST\r\n");
}

TEST_F(ErrorLog, ALogThatIsNotARegularFileIsLeftAloneAtOnce) {
  ASSERT_EQ(mkfifo(m.dir.file(log_name).c_str(), 0600), 0);
  // An alarm ends the test if log_test_failure blocks on the FIFO or keeps reading the device.
  alarm(20);  // waiting for a writer to the FIFO would hang here
  log_test_failure(m.platform(), 1);
  alarm(0);
  struct stat st {};
  ASSERT_EQ(lstat(m.dir.file(log_name).c_str(), &st), 0);
  // lstat shows that the FIFO itself is still in place, not replaced by a regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  std::filesystem::remove(m.dir.file(log_name));
  std::filesystem::create_symlink("/dev/zero", m.dir.file(log_name));
  alarm(20);  // reading the device would not end
  log_test_failure(m.platform(), 1);
  alarm(0);
  // The link to the device is still a link afterwards.
  EXPECT_TRUE(std::filesystem::is_symlink(m.dir.file(log_name)));
}

TEST_F(ErrorLog, AWritableLogInAFolderThatRefusesNewFilesGetsItsLine) {
  install_dos_traps(m.platform());
  critical_error_code = 0;
  m.dir.write(log_name, lines(0, 1));
  // Every new file in the folder is refused with EACCES, so the line must be added by rewriting
  // LOG in place.
  m.dos->create_errno = EACCES;
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(m.dir.read(log_name), lines(0, 1) + "14:03:27 06/15/92 FTST\r\n");
  // Rewriting in place raises no critical error.
  EXPECT_EQ(critical_error_code, 0);
}

TEST_F(ErrorLog, ParallelRunsLoseNoLine) {
  // Rounds of 4 processes at once, adding as many lines in all as the ring holds (the
  // first ring % 4 processes one more than the others): the log ends with every one of
  // them, whatever the order.
  constexpr int processes = 4, rounds = 25;
  // ring / 4 lines per child, plus one for the first ring % 4 children, so the four counts add up
  // to exactly ring.
  auto lines_of = [](int child) { return ring / processes + (child < ring % processes ? 1 : 0); };
  int incomplete_rounds = 0;
  for (int round = 0; round < rounds; ++round) {
    std::filesystem::remove(m.dir.file(log_name));
    std::vector<pid_t> children;
    for (int child = 0; child < processes; ++child) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        for (int i = 0; i < lines_of(child); ++i) {
          // Hour = child and minute = i make each line unique within a round, so each one can be
          // searched for afterwards.
          m.dos->time = {child, i, round % 60, 0};
          log_test_failure(m.platform(), 1);
        }
        _exit(0);
      }
      children.push_back(pid);
    }
    for (pid_t pid : children) {
      int status = 0;
      waitpid(pid, &status, 0);
      // A child that crashed or was killed fails the test on its own.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string log = m.dir.read(log_name);
    // A round is complete only if the log holds exactly ring lines and every child's line is among
    // them.
    bool complete = std::count(log.begin(), log.end(), '\n') == ring;
    for (int child = 0; child < processes; ++child)
      for (int i = 0; i < lines_of(child); ++i)
        complete = complete && log.find(format_log_line({child, i, round % 60, 0}, {1992, 6, 15}, "FTST")) !=
                                   std::string::npos;
    incomplete_rounds += !complete;
  }
  // Counts incomplete rounds across all 25 instead of stopping at the first one, so the failure
  // message shows how often lines were lost.
  EXPECT_EQ(incomplete_rounds, 0) << "of " << rounds << " rounds";
}

// A clock read twice over midnight: 23:59:59.99, then a moment into the next day.
struct MidnightDos : Dos {
  using Dos::Dos;
  // Counts the readings taken so far.
  int reads = 0;
  // The first reading returns the day's last second at .99; every later reading is one second on,
  // in the next day.
  timespec read_clock() override {
    return {test::last_second_of_a_day() + (reads++ > 0 ? 1 : 0), 990000000};
  }
};

TEST(ErrorLogClock, DateAndTimeOfALineAreOneMoment) {
  test::TempDir dir;
  MemoryPlatform host(std::make_unique<MidnightDos>(dir.path()));
  // This test does not use the fixture, so it clears log_ring by hand.
  log_ring.fill(std::string());
  log_test_failure(host.platform(), 1);
  // Both the time and the date come from the first reading; a second reading for the date would
  // have moved the line to the next day.
  EXPECT_EQ(dir.read(log_name), "23:59:59 06/15/92 FTST\r\n");
}

}  // namespace
}  // namespace qvr
