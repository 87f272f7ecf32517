#include "cplog/cplog.hpp"
#include "kernel/error_log_file.hpp"
#include "test_support.hpp"

namespace qvr {
namespace {

using test::Machine;

// The log's name and the characters shown per row, as the code defines them.
const std::string log_name = error_log_name;
constexpr size_t limit = log_line_limit;

const std::string heading = std::string(24, ' ') + "ERROR LOG FOR MATH COPROCESSOR\n";
const std::string prompt = "\n\n" + std::string(26, ' ') + "Press any key to continue:";
const std::string indent(26, ' ');

std::string view(Machine& m, std::string* errors = nullptr) {
  m.host.keyboard.push('\r');
  FILE* stream = std::tmpfile();
  cplog_main(m.platform(), stream);
  std::rewind(stream);
  std::string written;
  for (int c; (c = std::fgetc(stream)) != EOF;) written += static_cast<char>(c);
  std::fclose(stream);
  if (errors) *errors = written;
  else EXPECT_EQ(written, "");
  return m.host.backend.streamed;
}

TEST(Cplog, ShowsEachLineIndentedUnderTheHeading) {
  Machine m;
  m.dir.write(log_name, "14:03:27 06/15/92 FSQRT\r\n14:03:28 06/15/92 FTST\r\n14:03:29 06/15/92 FLDZ");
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
  m.dir.write(log_name, "");
  EXPECT_EQ(view(m), heading + prompt);
}

TEST(Cplog, EmptyAndLongLinesAreShownWhole) {
  Machine m;
  std::string long_line = std::string(limit, 'a') + "B" + std::string(9, 'c');
  m.dir.write(log_name, "first\r\n\r\n" + long_line + "\r\n");
  EXPECT_EQ(view(m), heading + indent + "first\n" + indent + "\n" + indent + std::string(limit, 'a') + "\n" + indent +
                         "B" + std::string(9, 'c') + "\n" + prompt);
}

TEST(Cplog, ControlBytesStayInsideTheLine) {
  Machine m;
  m.dir.write(log_name, "a\x1b[2J\rb\r\n");
  std::string shown = view(m);
  EXPECT_NE(shown.find(indent + "a\x1b[2J\rb\n"), std::string::npos);
}

TEST(Cplog, ALogThatCannotBeReadIsNamedOnTheErrorStream) {
  // The screen stays what it is for a log that cannot be opened (or for what was
  // read); one line before it names the file and the reason.
  const std::string not_found = std::string(27, ' ') + "NO ERROR LOG FOUND\n" + prompt;
  struct Row {
    int open_errno;
    bool fails_part_way;
    std::string screen;
    std::string errors;
  } rows[] = {
      {EACCES, false, not_found, "cplog: cannot read " + log_name + ": Permission denied\n"},
      {EIO, false, not_found, "cplog: cannot read " + log_name + ": Input/output error\n"},
      {0, true, heading + indent + "14:03:27 06/15/92 FSQRT\n" + prompt,
       "cplog: cannot read " + log_name + ": Input/output error\n"},
      {ENOENT, false, not_found, ""},  // no log at all is no error
  };
  for (const auto& row : rows) {
    Machine m;
    m.dos->open_errno = row.open_errno;
    if (row.fails_part_way)
      m.dos->read_stream = [] { return test::failing_stream("14:03:27 06/15/92 FSQRT\r\n14:0", EIO); };
    std::string errors;
    EXPECT_EQ(view(m, &errors), row.screen) << row.open_errno;
    EXPECT_EQ(errors, row.errors) << row.open_errno;
  }
}

TEST(Cplog, ALogThatIsNotARegularFileIsNeverRead) {
  for (bool fifo : {true, false}) {
    Machine m;
    if (fifo) ASSERT_EQ(mkfifo(m.dir.file(log_name).c_str(), 0600), 0);
    else std::filesystem::create_symlink("/dev/zero", m.dir.file(log_name));
    std::string errors;
    alarm(20);  // a FIFO or a device read the ordinary way would hang here
    EXPECT_EQ(view(m, &errors), std::string(27, ' ') + "NO ERROR LOG FOUND\n" + prompt);
    alarm(0);
    EXPECT_EQ(errors, "cplog: cannot read " + log_name + ": not a regular file\n");
  }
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
