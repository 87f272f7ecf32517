#include "cptest/error_log.hpp"
#include "kernel/console.hpp"
#include "test_support.hpp"

namespace qvr {
namespace {

using test::Machine;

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
  void SetUp() override { log_ring.fill(std::string()); }
  Machine m;
};

TEST(ErrorLogLine, TimeDateAndName) {
  EXPECT_EQ(format_log_line({14, 3, 27, 55}, {1992, 6, 15}, "FSQRT"), "14:03:27 06/15/92 FSQRT");
  EXPECT_EQ(format_log_line({0, 0, 0, 0}, {2000, 1, 2}, "FINIT"), "00:00:00 01/02/00 FINIT");
  EXPECT_EQ(format_log_line({23, 59, 59, 0}, {2026, 12, 31}, "FSINCOS"), "23:59:59 12/31/26 FSINCOS");
}

TEST_F(ErrorLog, FirstFailureCreatesTheFileWithOneLine) {
  log_test_failure(m.platform(), 14);
  EXPECT_EQ(m.dir.read("QVRERROR.LOG"), "14:03:27 06/15/92 FSQRT\r\n");
}

TEST_F(ErrorLog, TwentyLinesStayTwentyWithTheOldestDropped) {
  m.dir.write("QVRERROR.LOG", lines(0, 19));
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(m.dir.read("QVRERROR.LOG"), lines(1, 19) + "14:03:27 06/15/92 FTST\r\n");
}

TEST_F(ErrorLog, LongerHandEditedFileKeepsTheNewest19) {
  m.dir.write("QVRERROR.LOG", lines(0, 29));
  log_test_failure(m.platform(), 0);
  EXPECT_EQ(m.dir.read("QVRERROR.LOG"), lines(11, 29) + "14:03:27 06/15/92 FINIT\r\n");
}

TEST_F(ErrorLog, OddLinesAreKeptNotDuplicatedOrCut) {
  // LF-only ends, an empty line, a 250-character line and no last line end.
  std::string long_line(250, 'x');
  long_line[120] = 'Y';
  m.dir.write("QVRERROR.LOG", "a\n\nb\r\n" + long_line + "\nlast");
  log_test_failure(m.platform(), 2);
  std::string expected = "a\r\n\r\nb\r\n" + std::string(120, 'x') + "\r\nY" + std::string(119, 'x') + "\r\n" +
                         std::string(10, 'x') + "\r\nlast\r\n14:03:27 06/15/92 FLDZ\r\n";
  EXPECT_EQ(m.dir.read("QVRERROR.LOG"), expected);
}

TEST_F(ErrorLog, HugeFileIsReadThroughTheRing) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "line " + std::to_string(i) + "\n";
  big += std::string(1 << 20, 'z');  // and a 1 MB line without a line end
  m.dir.write("QVRERROR.LOG", big);
  log_test_failure(m.platform(), 3);
  std::string result = m.dir.read("QVRERROR.LOG");
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 20);
  EXPECT_EQ(result.substr(result.size() - 24), "14:03:27 06/15/92 FLD1\r\n");
  EXPECT_EQ(result.find("line"), std::string::npos);
}

TEST_F(ErrorLog, ConsecutiveFailuresAppendInOrder) {
  log_test_failure(m.platform(), 1);
  m.dos->time.second = 28;
  log_test_failure(m.platform(), 12);
  EXPECT_EQ(m.dir.read("QVRERROR.LOG"), "14:03:27 06/15/92 FTST\r\n14:03:28 06/15/92 F2XM1\r\n");
}

TEST_F(ErrorLog, WriteProtectedDiskLeavesTheFileAndRecordsTheError) {
  install_dos_traps(m.platform());
  critical_error_code = 0;
  m.dir.write("QVRERROR.LOG", "old\r\n");
  m.dos->create_errno = EROFS;
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(m.dir.read("QVRERROR.LOG"), "old\r\n");
  EXPECT_EQ(critical_error_code, 0xFF00);
  critical_error_code = 0;
}

}  // namespace
}  // namespace qvr
