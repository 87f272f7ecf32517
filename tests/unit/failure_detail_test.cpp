// The failure detail: 80-bit values as text, distances in units in the last place,
// where the lines go, and the lines cptest, cpvisual and ieeetest write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

#include "cptest/cptest.hpp"
#include "cpvisual/cpvisual.hpp"
#include "ieeetest/ieee_diag.hpp"
#include "ieeetest/ieee_test.hpp"
#include "platform/failure_detail.hpp"
#include "x87/x87_value.hpp"
#include "test_support.hpp"

namespace qvr {
namespace {

// X87Value's braces take the significand first, so this helper puts the sign and exponent word
// first to match how the hex text prints them.
X87Value value(uint16_t sign_exponent, uint64_t significand) { return X87Value{significand, sign_exponent}; }

// Copies the eight bytes of the double into an integer, which gives its IEEE bit pattern without
// any cast through pointers.
uint64_t bits_of(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return bits;
}

// hex prints four hex digits of sign and exponent, a colon and sixteen digits of the significand;
// from_bytes reads the ten-byte form as stored in memory, low byte first.
TEST(X87Value, HexIsSignExponentColonSignificand) {
  EXPECT_EQ(X87Value::from_long_double(1.0L).hex(), "3FFF:8000000000000000");
  EXPECT_EQ(X87Value::from_long_double(-0.0L).hex(), "8000:0000000000000000");
  const uint8_t sqrt_pi[10] = {0x3D, 0x55, 0x7B, 0xA7, 0x8D, 0xC4, 0xDF, 0xE2, 0xFF, 0x3F};
  EXPECT_EQ(X87Value::from_bytes(sqrt_pi).hex(), "3FFF:E2DFC48DA77B553D");
}

TEST(X87Value, DoublesWidenExactly) {
  double subnormal = std::numeric_limits<double>::denorm_min();
  for (double d : {1.0, -2.5, 0.1, 1e300, -1e-310, subnormal, 0.0, -0.0, std::numeric_limits<double>::infinity()}) {
    // Converting the raw bits must give the same 80-bit value as the compiler's own widening, for
    // zeros, subnormals, normals and infinity alike.
    EXPECT_EQ(X87Value::from_double_bits(bits_of(d)).hex(), X87Value::from_long_double(d).hex()) << d;
  }
  // A NaN keeps its payload, and a signalling one stays signalling.
  EXPECT_EQ(X87Value::from_double_bits(0x7FF4000000000001).hex(), "7FFF:A000000000000800");
}

TEST(X87Value, UlpDistanceIsResultMinusExpectedOnTheLineOfValues) {
  const X87Value inf = value(0x7FFF, 0x8000000000000000), largest = value(0x7FFE, 0xFFFFFFFFFFFFFFFF);
  const X87Value smallest_normal = value(0x0001, 0x8000000000000000), largest_denormal = value(0x0000, 0x7FFFFFFFFFFFFFFF);
  struct Row {
    const char* what;
    X87Value result, expected;
    const char* text;
  } rows[] = {
      {"one above", value(0x3FFF, 0xB504F333F9DE6485), value(0x3FFF, 0xB504F333F9DE6484), "+1ulp"},
      {"one below", value(0x3FFF, 0x8000000000000000), value(0x3FFF, 0x8000000000000001), "-1ulp"},
      {"across a power of two", value(0x3FFF, 0x8000000000000000), value(0x3FFE, 0xFFFFFFFFFFFFFFFF), "+1ulp"},
      {"negative values: toward zero is up", value(0xA7B3, 0x8FFC732721554C78), value(0xA7B3, 0x8FFC732721554C79), "+1ulp"},
      {"across zero", value(0x0000, 0x0000000000000001), value(0x8000, 0x0000000000000001), "+2ulp"},
      {"-0 against +0", value(0x8000, 0), value(0x0000, 0), "0ulp"},
      {"denormal to normal", smallest_normal, largest_denormal, "+1ulp"},
      {"pseudo-denormal equals its normal", value(0x0000, 0x8000000000000000), smallest_normal, "0ulp"},
      {"infinity just above the largest", inf, largest, "+1ulp"},
      {"the widest distance", inf, value(0xFFFF, 0x8000000000000000), "+604444463063240877801472ulp"},
      {"NaN result", value(0xFFFF, 0xC000000000000000), value(0x3FFF, 0x8000000000000000), "NaN"},
      {"NaN expected", value(0x3FFF, 0x8000000000000000), value(0x7FFF, 0xC000000000000001), "NaN"},
      {"unnormal", value(0x3FFF, 0x4000000000000000), value(0x3FFF, 0x8000000000000000), "NaN"},
  };
  // The distance is result minus expected, counted in representable 80-bit values; the widest row
  // is larger than a 64-bit integer holds, and any NaN or unnormal operand gives the text "NaN".
  for (const Row& row : rows) EXPECT_EQ(ulp_text(ulps_extended(row.result, row.expected)), row.text) << row.what;
  EXPECT_EQ(ulp_text(ulps_double(bits_of(std::nextafter(1.0, 2.0)), bits_of(1.0))), "+1ulp");
  // 1e-323 lies two double steps above zero, and -0.0 counts as the same point as +0.0, so the
  // distance is -2.
  EXPECT_EQ(ulp_text(ulps_double(bits_of(-0.0), bits_of(1e-323))), "-2ulp");
  EXPECT_EQ(ulp_text(ulps_double(bits_of(std::nan("")), bits_of(1.0))), "NaN");
  // Singles: subnormals one apart on their own grid, zeros one point, across zero.
  EXPECT_EQ(ulp_text(ulps_single(0x00000003, 0x00000001)), "+2ulp");
  EXPECT_EQ(ulp_text(ulps_single(0x80000000, 0x00000000)), "0ulp");
  EXPECT_EQ(ulp_text(ulps_single(0x80000001, 0x00000001)), "-2ulp");
  EXPECT_EQ(ulp_text(ulps_single(0x3F800001, 0x3F800000)), "+1ulp");
  EXPECT_EQ(ulp_text(ulps_single(0x7FC00000, 0x3F800000)), "NaN");
}

// At a narrower precision the line holds only the values a double or single keeps:
// neighbours there are one apart, however many 80-bit values lie between them.
TEST(X87Value, UlpDistanceAtAPrecisionCountsThatPrecisionsValues) {
  const X87Value one = value(0x3FFF, 0x8000000000000000);
  struct Row {
    const char* what;
    X87Value result, expected;
    int precision;
    const char* text;
  } rows[] = {
      {"next double above 1", X87Value::from_double_bits(bits_of(std::nextafter(1.0, 2.0))), one, 53, "+1ulp"},
      {"next single below 1", value(0x3FFE, 0xFFFFFF0000000000), one, 24, "-1ulp"},
      {"across a power of two, single", value(0x4000, 0x8000010000000000), value(0x3FFF, 0xFFFFFF0000000000), 24, "+2ulp"},
      {"the same at 64 bits", value(0x3FFF, 0x8000000000000800), one, 64, "+2048ulp"},
      {"denormals keep the format's grid", value(0x0000, 0x0000000000000003), value(0x0000, 0x0000000000000001), 24,
       "+2ulp"},
  };
  // The third argument is the precision in bits: 53 counts double steps and 24 counts single
  // steps; at 64 bits, significands 0x800 apart are 2048 steps apart.
  for (const Row& row : rows)
    EXPECT_EQ(ulp_text(ulps_extended(row.result, row.expected, row.precision)), row.text) << row.what;
}

// ---- Where the lines go -----------------------------------------------------------

struct Fds {
  // Every descriptor given to add, closed together when the Fds object is destroyed, including
  // when an ASSERT returns early.
  std::vector<int> open;
  ~Fds() {
    for (int fd : open) close(fd);
  }
  // Records fd and passes it back, so an open call can be wrapped in place.
  int add(int fd) {
    open.push_back(fd);
    return fd;
  }
};

// Opens a pseudo-terminal pair and returns its slave side, a terminal descriptor with no screen
// behind it, or -1 if any step fails.
int pty_slave(Fds& fds) {
  int master = fds.add(posix_openpt(O_RDWR | O_NOCTTY));
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  return fds.add(open(ptsname(master), O_RDWR | O_NOCTTY));
}

TEST(FailureDetailTarget, OnlyWhereStandardErrorLeadsElsewhereThanTheScreen) {
  test::TempDir dir;
  Fds fds;
  int file = fds.add(open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT, 0600));
  int other_file = fds.add(open(dir.file("detail.txt").c_str(), O_WRONLY | O_CREAT, 0600));
  // A second open description of out.txt, so the same file is reached through an unrelated
  // descriptor.
  int same_file_again = fds.add(open(dir.file("out.txt").c_str(), O_WRONLY | O_APPEND));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  fds.add(pipe_fds[0]);
  int pipe_end = fds.add(pipe_fds[1]);
  int terminal = pty_slave(fds);
  ASSERT_GE(terminal, 0);
  // The same terminal reached through a new open, not a dup.
  int same_terminal = fds.add(open(ttyname(terminal), O_RDWR | O_NOCTTY));
  int other_terminal = pty_slave(fds);
  ASSERT_GE(other_terminal, 0);
  const int closed = 1000;  // no descriptor of this process
  // F_GETFD failing confirms that 1000 is not open in this process.
  ASSERT_EQ(fcntl(closed, F_GETFD), -1);

  struct Row {
    const char* what;
    int out, err;
    bool elsewhere;
  } rows[] = {
      {">out.txt 2>&1: one file", file, fds.add(dup(file)), false},
      {"the same file opened twice", file, same_file_again, false},
      {"| pager 2>&1: one pipe", pipe_end, fds.add(dup(pipe_end)), false},
      {"both on the screen's terminal", terminal, fds.add(dup(terminal)), false},
      {"the screen's terminal opened again", terminal, same_terminal, false},
      {"2>detail.txt", terminal, other_file, true},
      {"2>&1 >out.txt: the terminal is not the screen", file, terminal, true},
      {">out.txt 2>detail.txt", file, other_file, true},
      {"2>| pipe", terminal, pipe_end, true},
      {"another terminal", terminal, other_terminal, true},
      {"standard error closed", terminal, closed, false},
  };
  // leads_elsewhere is true only when standard error reaches a different file, pipe or terminal
  // than standard output; duplicates and reopenings of the same object count as the same place,
  // and a closed standard error gives false.
  for (const Row& row : rows) EXPECT_EQ(leads_elsewhere(row.out, row.err), row.elsewhere) << row.what;
}

TEST(FailureDetailTarget, FdDetailWritesWholeLines) {
  test::TempDir dir;
  int fd = open(dir.file("detail.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  FdFailureDetail detail(fd);
  // Each call to line writes its text followed by a single LF, not CRLF.
  detail.line("FTST got 3800 want 7800");
  detail.line("FSQRT got 3FFF:B504F333F9DE6485 want 3FFF:B504F333F9DE6484 +1ulp");
  close(fd);
  EXPECT_EQ(dir.read("detail.txt"),
            "FTST got 3800 want 7800\nFSQRT got 3FFF:B504F333F9DE6485 want 3FFF:B504F333F9DE6484 +1ulp\n");
}

// ---- The kernel's lines -----------------------------------------------------------

ComparedValue compared(ComparedAs as, std::vector<uint8_t> result, std::vector<uint8_t> expected, bool differs = true) {
  // Copies the bytes into the front of the fixed result and expected arrays; a shorter vector
  // leaves the rest of its array unchanged.
  ComparedValue v;
  v.as = as;
  std::copy(result.begin(), result.end(), v.result.begin());
  std::copy(expected.begin(), expected.end(), v.expected.begin());
  v.differs = differs;
  return v;
}

TEST(KernelFailureDetail, OneLinePerDifferingValue) {
  struct Row {
    const char* what;
    ComparedValue value;
    std::string line;
  } rows[] = {
      {"status word", compared(ComparedAs::status_word, {0x00, 0x38}, {0x00, 0x78}), "T got 3800 want 7800"},
      {"extended", compared(ComparedAs::extended, {0x3E, 0x55, 0x7B, 0xA7, 0x8D, 0xC4, 0xDF, 0xE2, 0xFF, 0x3F},
                            {0x3D, 0x55, 0x7B, 0xA7, 0x8D, 0xC4, 0xDF, 0xE2, 0xFF, 0x3F}),
       "T got 3FFF:E2DFC48DA77B553E want 3FFF:E2DFC48DA77B553D +1ulp"},
      {"double, widened; ulps of the double", compared(ComparedAs::double_value, {0xED, 0x0C, 0x09, 0x8F, 0x54, 0xED, 0xEA, 0x3F},
                                                       {0xEE, 0x0C, 0x09, 0x8F, 0x54, 0xED, 0xEA, 0x3F}),
       "T got 3FFE:D76AA47848676800 want 3FFE:D76AA47848677000 -1ulp"},
      {"significand only: the result's sign and exponent",
       compared(ComparedAs::significand, {0x01, 0x00, 0x00, 0x00, 0xA4, 0x05, 0x2C, 0x93, 0x1D, 0xC0},
                {0x00, 0x00, 0x00, 0x00, 0xA4, 0x05, 0x2C, 0x93}),
       "T got C01D:932C05A400000001 want C01D:932C05A400000000 +1ulp"},
  };
  // Each row is the only value in its comparison, so it must produce exactly one line.
  for (const Row& row : rows) {
    TestComparison comparison;
    comparison.values[0] = row.value;
    comparison.count = 1;
    EXPECT_EQ(failure_detail_lines("T", comparison), std::vector<std::string>{row.line}) << row.what;
  }
  // FSINCOS compares two values; only the one that differs gets a line.
  TestComparison two;
  // The first value matches (differs is false) and gets no line.
  two.values[0] = compared(ComparedAs::double_value, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, false);
  two.values[1] = compared(ComparedAs::double_value, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  two.count = 2;
  // The distance is counted in doubles: from +0 up to 1.0 there are 0x3FF0000000000000, which is
  // 4607182418800017408 steps, negative because the result is the lower value.
  EXPECT_EQ(failure_detail_lines("FSINCOS", two),
            std::vector<std::string>{"FSINCOS got 0000:0000000000000000 want 3FFF:8000000000000000 -4607182418800017408ulp"});
}

// SUBJECT got RESULT want EXPECTED [DISTANCE], as the manual pages give it.
const std::regex detail_line(
    R"(^(.+) got ([0-9A-F]{4}(?::[0-9A-F]{16})?) want ([0-9A-F]{4}(?::[0-9A-F]{16})?)(?: ([+-][0-9]+ulp|0ulp|NaN))?$)");

// The four captured fields of a detail line; distance stays empty when the line has none.
struct Parsed {
  std::string subject, got, want, distance;
};
// When the line does not match, the failure is recorded and empty fields are returned, so later
// checks fail instead of reading an empty match.
Parsed parse(const std::string& line) {
  std::smatch match;
  EXPECT_TRUE(std::regex_match(line, match, detail_line)) << line;
  if (match.empty()) return {};
  return {match[1], match[2], match[3], match[4]};
}

class ProgramDetail : public ::testing::Test {
 protected:
  // Calls restore_kernel_operands after every test so that no test here carries its operand
  // changes into the next one.
  void TearDown() override { restore_kernel_operands(); }
  test::Machine m;
  // Used by the program mains in this fixture to run their tests.
  test::FakeHardware hw;  // a 387-class coprocessor
};

TEST_F(ProgramDetail, CptestWithForcedErrorsTellsEachFailedTest) {
  // A queued Enter answers the key the program waits for once the errors have been shown.
  m.host.keyboard.push('\r');
  std::vector<std::string> args = {"W", "X", "Z"};
  // With the arguments W, X and Z the run ends with cptest_test_failed and three detail lines, one
  // per failed test.
  EXPECT_EQ(cptest_main(m.platform(), args, hw), cptest_test_failed);
  const auto& lines = m.host.detail.lines;
  ASSERT_EQ(lines.size(), 3u);
  // FTST of 1.0 clears C3: the masked status word.
  EXPECT_EQ(lines[0], "FTST got 3800 want 7800");
  Parsed f2xm1 = parse(lines[1]);
  EXPECT_EQ(f2xm1.subject, "F2XM1");
  EXPECT_EQ(f2xm1.want, "3FFC:C1BF828C6DC54B7A");  // 2^0.25 - 1
  // The result is not fixed here, only that it differs from the expectation and lies a nonzero
  // distance away.
  EXPECT_NE(f2xm1.got, f2xm1.want);
  EXPECT_NE(f2xm1.distance, "0ulp");
  // FYL2XP1 of 0 is +0, stored as a double; the expectation widened from its double.
  EXPECT_EQ(lines[2], "FYL2XP1 got 0000:0000000000000000 want 3FFF:817478C93AE54800 -4607233610937228457ulp");
  // The detail lines go to their own place; the screen still shows the error banner on row 6.
  EXPECT_NE(m.row(6).find(" CONFIDENCE TEST ERRORS "), std::string::npos);  // the screen as ever
}

TEST_F(ProgramDetail, CpvisualTellsEveryFailedPass) {
  m.host.keyboard.push('\r');
  std::vector<std::string> args = {"w"};
  // With the argument "w" the run ends with 1 and one FTST line for each of its ten passes,
  // numbered from 1.
  EXPECT_EQ(cpvisual_main(m.platform(), args, hw, instruction_tests), 1);
  std::vector<std::string> expected;
  for (int pass = 1; pass <= 10; ++pass) expected.push_back("FTST pass " + std::to_string(pass) + " got 3800 want 7800");
  EXPECT_EQ(m.host.detail.lines, expected);
}

TEST_F(ProgramDetail, PassingRunsTellNothing) {
  std::vector<std::string> none;
  // A clean run returns cptest_all_passed and writes no detail line at all.
  EXPECT_EQ(cptest_main(m.platform(), none, hw), cptest_all_passed);
  EXPECT_TRUE(m.host.detail.lines.empty());
}

TEST_F(ProgramDetail, IeeetestTellsTheLogbUnitsThisUnitRoundsCorrectly) {
  std::string why;
  // EXEC_PREPARE returns false with the reason in why, which is printed if the assertion fails.
  ASSERT_TRUE(ieee::EXEC_PREPARE(why)) << why;
  // TEST_RESULT is global, so it is zeroed before the run and again afterwards.
  ieee::TEST_RESULT = 0;
  ieee::MATH_TEST(m.platform());
  std::vector<std::string> expected;
  // Units 11 to 16 each give one FYL2X line naming its two operands, in the same order as this
  // loop.
  for (int unit = 11; unit <= 16; ++unit) {
    // The stored expectation ...C79 is one unit away from the correctly rounded ...C78
    // (both negative: the result is the one nearer zero).
    expected.push_back("Log(b) unit " + std::to_string(unit) +
                       " FYL2X 3FF0:D1EC1A9E28E847DD 27AF:A1420B6062610250"
                       " got A7B3:8FFC732721554C78 want A7B3:8FFC732721554C79 +1ulp");
  }
  EXPECT_EQ(m.host.detail.lines, expected);
  // Every line must also match the documented line format and carry a distance of +1ulp.
  for (const std::string& line : m.host.detail.lines) EXPECT_EQ(parse(line).distance, "+1ulp");
  ieee::TEST_RESULT = 0;
}

}  // namespace
}  // namespace qvr
