#include "cplog/cplog.hpp"
#include "test_support.hpp"

namespace qvr {
namespace {

using test::Machine;

const std::string heading = std::string(24, ' ') + "ERROR LOG FOR MATH COPROCESSOR\n";
const std::string prompt = "\n\n" + std::string(26, ' ') + "Press any key to continue:";
const std::string indent(26, ' ');

std::string view(Machine& m) {
  m.host.keyboard.push('\r');
  cplog_main(m.platform());
  return m.host.backend.streamed;
}

TEST(Cplog, ShowsEachLineIndentedUnderTheHeading) {
  Machine m;
  m.dir.write("QVRERROR.LOG", "14:03:27 06/15/92 FSQRT\r\n14:03:28 06/15/92 FTST\r\n14:03:29 06/15/92 FLDZ");
  EXPECT_EQ(view(m), heading + indent + "14:03:27 06/15/92 FSQRT\n" + indent + "14:03:28 06/15/92 FTST\n" + indent +
                         "14:03:29 06/15/92 FLDZ\n" + prompt);
  EXPECT_TRUE(m.host.screen.cells().blank());  // the screen is cleared at the end
  EXPECT_EQ(m.host.backend.clears, 1);
}

TEST(Cplog, NoLog) {
  Machine m;
  EXPECT_EQ(view(m), std::string(27, ' ') + "NO ERROR LOG FOUND\n" + prompt);
}

TEST(Cplog, EmptyLog) {
  Machine m;
  m.dir.write("QVRERROR.LOG", "");
  EXPECT_EQ(view(m), heading + prompt);
}

TEST(Cplog, EmptyAndLongLinesAreShownWhole) {
  Machine m;
  std::string long_line = std::string(120, 'a') + "B" + std::string(9, 'c');
  m.dir.write("QVRERROR.LOG", "first\r\n\r\n" + long_line + "\r\n");
  EXPECT_EQ(view(m), heading + indent + "first\n" + indent + "\n" + indent + std::string(120, 'a') + "\n" + indent +
                         "B" + std::string(9, 'c') + "\n" + prompt);
}

TEST(Cplog, ControlBytesStayInsideTheLine) {
  Machine m;
  m.dir.write("QVRERROR.LOG", "a\x1b[2J\rb\r\n");
  std::string shown = view(m);
  EXPECT_NE(shown.find(indent + "a\x1b[2J\rb\n"), std::string::npos);
}

TEST(Cplog, TypedAheadKeysAreConsumedWithoutWaiting) {
  Machine m;
  m.host.keyboard.push_text("xyz");
  cplog_main(m.platform());
  EXPECT_EQ(m.host.keyboard.remaining(), 0u);
  EXPECT_EQ(m.host.keyboard.waits(), 0);
}

}  // namespace
}  // namespace qvr
