/*
 * Exercises the Dos layer against real files in a TempDir: how errno values become DOS
 * critical-error codes, how the text reader splits a file into line pieces, and how
 * rewrite_text_file replaces a file. Rewrites may go through an unnamed or a named temporary, or
 * in place when the folder refuses a new file. Several tests use FakeDos to force create or open
 * failures, and subclasses of it or of Dos to kill the process mid-rewrite or to script the clock.
 * Tests marked for root change file owners and skip otherwise.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>

#include "test_support.hpp"

namespace qvr {
namespace {

using test::FakeDos;
using test::TempDir;

// The directory_writable column separates a refusal from the medium (the folder cannot be written
// either) from a single read-only file in a writable folder, which is not a critical error and
// maps to 0.
TEST(CriticalError, MapsErrnoAsDosWouldHaveRaisedIt) {
  struct Row {
    int error;
    bool directory_writable;
    uint16_t code;
  } rows[] = {
      // errno     dir writable  code
      {EROFS,     true,  critical_write_protected},
      {EACCES,    false, critical_write_protected},
      {EPERM,     false, critical_write_protected},
      {EACCES,    true,  0},  // a read-only file: an ordinary refusal
      {ENOMEDIUM, true,  critical_not_ready},
      {ENXIO,     true,  critical_not_ready},
      {EIO,       true,  critical_general_failure},
      {ENOSPC,    true,  0},
      {ENOENT,    true,  0},
  };
  // The errno is streamed with each failure so that a mismatching row can be found.
  for (const auto& row : rows)
    EXPECT_EQ(critical_error_for_errno(row.error, row.directory_writable), row.code) << row.error;
}

// Writes the bytes to a file named F, opens it through a Dos rooted at the temporary folder, and
// collects every piece that next_line_piece returns with pieces no longer than max, in file order.
std::vector<std::string> pieces_of(const std::string& bytes, size_t max = 120) {
  TempDir dir;
  dir.write("F", bytes);
  Dos dos(dir.path());
  auto reader = dos.open_text_read("F");
  EXPECT_TRUE(reader.has_value());
  std::vector<std::string> out;
  std::string piece;
  while (reader->next_line_piece(piece, max)) out.push_back(piece);
  return out;
}

TEST(TextReader, ReadsLinesInTextMode) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pieces_of("a\r\nb\r\n"), (V{"a", "b"}));
  EXPECT_EQ(pieces_of("a\nb"), (V{"a", "b"}));          // LF only, no last line end
  EXPECT_EQ(pieces_of("a\r\n\r\nb\r\n"), (V{"a", "", "b"}));
  EXPECT_EQ(pieces_of("a\rb\r\n"), (V{"a\rb"}));        // a lone CR is a character
  EXPECT_EQ(pieces_of(std::string("x\0y\n", 4)), (V{std::string("x\0y", 3)}));
  EXPECT_EQ(pieces_of(""), V{});
  // With max 3 the line of seven characters comes back as "abc", "def" and "g".
  EXPECT_EQ(pieces_of("abcdefg\n", 3), (V{"abc", "def", "g"}));  // no character dropped
  // The line end falls right after a full piece here, and it must end that line without adding an
  // empty piece after it.
  EXPECT_EQ(pieces_of("abcdef\nx", 3), (V{"abc", "def", "x"}));  // exact multiple: no empty piece
}

// Neither a name that does not exist nor a folder yields a reader.
TEST(TextReader, MissingFileAndDirectoryDoNotOpen) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("D"));
  Dos dos(dir.path());
  EXPECT_FALSE(dos.open_text_read("NOFILE").has_value());
  EXPECT_FALSE(dos.open_text_read("D").has_value());
}

TEST(RewriteTextFile, WritesCrLfLinesAndKeepsTheFileMode) {
  TempDir dir;
  Dos dos(dir.path());
  // Every line is written with a CRLF end, including the last one.
  ASSERT_TRUE(dos.rewrite_text_file("LOG", {"one", "two"}));
  EXPECT_EQ(dir.read("LOG"), "one\r\ntwo\r\n");
  // The mode is changed between the two rewrites so that the second rewrite must carry the
  // existing mode over to the new content.
  chmod(dir.file("LOG").c_str(), 0640);
  ASSERT_TRUE(dos.rewrite_text_file("LOG", {"three"}));
  EXPECT_EQ(dir.read("LOG"), "three\r\n");
  struct stat st {};
  stat(dir.file("LOG").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left beside it.
  int files = 0;
  // The folder must hold only LOG after the rewrite.
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) { (void)entry; ++files; }
  EXPECT_EQ(files, 1);
}

TEST(RewriteTextFile, FailedCreateKeepsTheOldContentAndRaisesTheCriticalError) {
  TempDir dir;
  dir.write("LOG", "old\r\n");
  FakeDos dos(dir.path());
  std::vector<std::pair<uint8_t, uint8_t>> raised;
  // Records each (kind, code) pair that the Dos passes to the handler, so the test can count
  // raises and check their values.
  dos.set_critical_error_handler([&](uint8_t kind, uint8_t code) { raised.emplace_back(kind, code); });
  // create_errno makes FakeDos fail the creation of the new content's file with that errno.
  dos.create_errno = EROFS;
  EXPECT_FALSE(dos.rewrite_text_file("LOG", {"new"}));
  EXPECT_EQ(dir.read("LOG"), "old\r\n");
  ASSERT_EQ(raised.size(), 1u);
  // For EROFS the handler receives kind 0 and code 0.
  EXPECT_EQ(raised[0], std::make_pair(uint8_t{0}, uint8_t{0}));
  dos.create_errno = ENOSPC;  // not a critical error
  EXPECT_FALSE(dos.rewrite_text_file("LOG", {"new"}));
  // ENOSPC fails the rewrite but does not call the handler, so the count stays at 1.
  EXPECT_EQ(raised.size(), 1u);
  dos.create_errno = EIO;
  EXPECT_FALSE(dos.rewrite_text_file("LOG", {"new"}));
  ASSERT_EQ(raised.size(), 2u);
  // EIO reaches the handler with the code 0x0C.
  EXPECT_EQ(raised[1].second, 0x0C);
}

TEST(RewriteTextFile, ADirectoryInTheWayIsRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("LOG"));
  Dos dos(dir.path());
  // A folder already bearing the target's name makes the rewrite fail, and the folder is still
  // there afterwards.
  EXPECT_FALSE(dos.rewrite_text_file("LOG", {"x"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("LOG")));
}

TEST(Equipment, ReportsTheCoprocessorOfThisMachine) {
  Dos dos;
  EXPECT_EQ(dos.equipment_list() & 0x0002, 0x0002);  // every x86-64 processor has an FPU
}

}  // namespace
}  // namespace qvr

namespace qvr {
namespace {

TEST(RewriteTextFile, ThroughANamedTemporaryFileToo) {
  test::TempDir dir;
  dir.write("LOG", "old\r\n");
  test::FakeDos dos(dir.path());
  // With unnamed_files off, the rewrite must create a temporary file with a name of its own and
  // rename it over LOG, and afterwards only LOG may remain.
  dos.unnamed_files = false;  // a file system without unnamed files
  ASSERT_TRUE(dos.rewrite_text_file("LOG", {"new"}));
  EXPECT_EQ(dir.read("LOG"), "new\r\n");
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) { (void)entry; ++files; }
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace qvr

namespace qvr {
namespace {

TEST(OpenTextRead, TellsAMissingFileFromOneThatCannotBeRead) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.file("D"));
  // A FIFO with no writer: a blocking open of it for reading would not return.
  ASSERT_EQ(mkfifo(dir.file("FIFO").c_str(), 0600), 0);
  // A link to a device that never reaches end of file.
  std::filesystem::create_symlink("/dev/zero", dir.file("DEV"));
  dir.write("F", "x\r\n");
  struct Row {
    const char* name;
    int error;
  } rows[] = {
      {"NOFILE", ENOENT},
      {"D", EISDIR},
      {"FIFO", error_not_regular_file},  // opened without waiting for a writer, then refused
      {"DEV", error_not_regular_file},   // never read: it would not end
      {"F", 0},
  };
  Dos dos(dir.path());
  // If a call blocks, SIGALRM ends the test process after 20 seconds instead of letting it hang.
  alarm(20);  // a FIFO opened the blocking way would wait here for good
  for (const auto& row : rows) {
    // Starts error at a value no row expects, so a successful open must actively write 0 into it.
    int error = 12345;
    auto reader = dos.open_text_read(row.name, &error);
    EXPECT_EQ(reader.has_value(), row.error == 0) << row.name;
    EXPECT_EQ(error, row.error) << row.name;
  }
  alarm(0);
  // error_not_regular_file has its own text; other errno values read as strerror gives them.
  EXPECT_EQ(file_error_text(error_not_regular_file), "not a regular file");
  EXPECT_EQ(file_error_text(EACCES), std::strerror(EACCES));
}

TEST(TextReader, AReadErrorPartWayIsNotTheEndOfTheFile) {
  // The stream yields "a\r\nb" and then fails with EIO.
  TextReader reader(test::failing_stream("a\r\nb", EIO));
  std::string piece;
  ASSERT_TRUE(reader.next_line_piece(piece, 120));
  EXPECT_EQ(piece, "a");
  // A completed first line reports no error yet.
  EXPECT_EQ(reader.error(), 0);
  reader.next_line_piece(piece, 120);
  EXPECT_FALSE(reader.next_line_piece(piece, 120));
  // Once the stream has failed, next_line_piece returns false and error() reports EIO instead of
  // 0, so a caller can tell a failed read from a real end of file.
  EXPECT_EQ(reader.error(), EIO);
  // An empty stream that never fails simply ends, with no piece returned.
  TextReader whole(test::failing_stream("", 0));
  EXPECT_FALSE(whole.next_line_piece(piece, 120));
}

TEST(RewriteTextFile, KeepsTheOwnerAndGroupOfTheOldFile) {
  // chown to another user's id needs root, so the test skips for other users.
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  test::TempDir dir;
  dir.write("LOG", "old\r\n");
  ASSERT_EQ(chown(dir.file("LOG").c_str(), 65534, 65534), 0);
  // Both the unnamed-temporary path and the named-temporary path must keep the old file's uid and
  // gid.
  for (bool unnamed : {true, false}) {
    test::FakeDos dos(dir.path());
    dos.unnamed_files = unnamed;
    ASSERT_TRUE(dos.rewrite_text_file("LOG", {"new"}));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("LOG").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u) << unnamed;
    EXPECT_EQ(st.st_gid, 65534u) << unnamed;
    EXPECT_EQ(dir.read("LOG"), "new\r\n");
  }
}

TEST(RewriteTextFile, AFolderThatRefusesANewFileStillLetsAWritableFileBeRewritten) {
  test::TempDir dir;
  dir.write("LOG", "old line that is longer\r\n");
  test::FakeDos dos(dir.path());
  std::vector<uint8_t> raised;
  dos.set_critical_error_handler([&](uint8_t, uint8_t code) { raised.push_back(code); });
  // Every attempt to create a new file in the folder fails with EACCES.
  dos.create_errno = EACCES;
  struct stat before {};
  stat(dir.file("LOG").c_str(), &before);
  // With creation refused, the existing writable file is overwritten in place instead of being
  // replaced.
  ASSERT_TRUE(dos.rewrite_text_file("LOG", {"old", "new"}));
  EXPECT_EQ(dir.read("LOG"), "old\r\nnew\r\n");  // rewritten in place, the tail cut off
  struct stat after {};
  stat(dir.file("LOG").c_str(), &after);
  // The inode number is unchanged, which shows the same file was written rather than a new one
  // renamed over it.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // This fallback does not count as a critical error, so the handler is never called.
  EXPECT_TRUE(raised.empty());
  // No file to rewrite: the refusal stands.
  EXPECT_FALSE(dos.rewrite_text_file("OTHER", {"x"}));
  EXPECT_FALSE(dir.exists("OTHER"));
}

// A kill between creating the new content's file and renaming it: without unnamed
// files, a kill leaves a file of a name of its own, which the next run clears.
struct KilledDos : test::FakeDos {
  using FakeDos::FakeDos;
  // Creates the temporary through FakeDos and then kills its own process at once, before the
  // rename, so the named temporary file stays behind.
  int create_temporary(const std::string& directory, const std::string& base, std::string& path) override {
    int fd = FakeDos::create_temporary(directory, base, path);
    raise(SIGKILL);
    return fd;
  }
};

// Lists the file names in the folder in sorted order, so results compare the same whatever order
// the directory iterator uses.
std::vector<std::string> names_in(const test::TempDir& dir) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RewriteTextFile, KillsDuringRewritesLeaveFilesThatTheNextRunClears) {
  test::TempDir dir;
  dir.write("LOG", "old\r\n");
  // Ten child processes each start a rewrite and are killed mid-way; the parent waits for each one
  // in turn, so they never overlap.
  for (int kill = 0; kill < 10; ++kill) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      KilledDos dos(dir.path());
      dos.unnamed_files = false;
      dos.rewrite_text_file("LOG", {"new"});
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Each child must have ended by a signal; an exit would mean the kill was never reached.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  std::vector<std::string> names = names_in(dir);
  // Two names remain, LOG and one temporary: every child cleared the leftover of the child before
  // it before creating its own.
  EXPECT_EQ(names.size(), 2u);  // each run cleared what the kill before it left
  for (const std::string& name : names) EXPECT_TRUE(name == "LOG" || is_temporary_name(name, "LOG")) << name;
  // No child reached the rename, so LOG still holds its old content.
  EXPECT_EQ(dir.read("LOG"), "old\r\n");
  test::FakeDos dos(dir.path());
  dos.unnamed_files = false;
  // A full rewrite clears the last leftover and renames its own temporary, leaving LOG alone with
  // the new content.
  ASSERT_TRUE(dos.rewrite_text_file("LOG", {"new"}));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"LOG"});
  EXPECT_EQ(dir.read("LOG"), "new\r\n");
}

// A clock that moves on by 20 ms at each reading, from just before midnight.
struct TickingDos : Dos {
  using Dos::Dos;
  // The reading that read_clock returns next; the test sets it.
  timespec next{};
  // Returns next, then moves next on by 20 ms, carrying a full second into tv_sec; starting at
  // .990 s, the following reading is .010 s of the next second.
  timespec read_clock() override {
    timespec now = next;
    next.tv_nsec += 20000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    return now;
  }
};

TEST(DateTime, OneReadingOfTheClockForBoth) {
  TickingDos dos;
  // The first reading falls 10 ms before midnight, and the one after it 10 ms into the following
  // day.
  dos.next = {test::last_second_of_a_day(), 990000000};
  DosDateTime now = dos.get_date_time();
  EXPECT_EQ(now.date.day, 15);
  EXPECT_EQ(now.time.hour, 23);
  EXPECT_EQ(now.time.hundredths, 99);
  // If get_date_time read the clock once for the date and again for the time, the first call would
  // have mixed day 15 with hour 0; a single reading keeps both halves on the same day.
  now = dos.get_date_time();  // the next reading is on the next day, both parts of it
  EXPECT_EQ(now.date.day, 16);
  EXPECT_EQ(now.time.hour, 0);
}

}  // namespace
}  // namespace qvr

namespace qvr {
namespace {

// A folder on the way to an install target that is another user's link is found; the
// runner's own links, real folders and folders not made yet are not.
TEST(ForeignLinkOnWay, FindsAnotherUsersLinkBelowTheDriveRoot) {
  // lchown to another user's id needs root, so the test skips for other users.
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  test::TempDir dir;
  const std::string root = dir.path();
  std::filesystem::create_directories(root + "/REAL/DEEPER");
  std::filesystem::create_directories(root + "/ELSEWHERE");
  std::filesystem::create_directory_symlink(root + "/ELSEWHERE", root + "/PLANTED");
  // lchown changes the owner of the link itself, not of the folder it points to.
  ASSERT_EQ(lchown((root + "/PLANTED").c_str(), 65534, 65534), 0);
  std::filesystem::create_directory_symlink(root + "/ELSEWHERE", root + "/MINE");
  Dos dos(root);
  DriveTable drives{};
  // Maps drive C to the temporary folder, so the DOS paths in the rows resolve inside it.
  drives['C' - 'A'] = root;
  dos.set_drives(drives);
  struct Row {
    const char* path;
    bool foreign;
  } rows[] = {{"C:\\PLANTED", true},   {"C:\\PLANTED\\QVR", true}, {"C:\\MINE", false},
              {"C:\\REAL\\DEEPER", false}, {"C:\\NEW\\QVR", false},     {"C:\\", false}};
  // A path counts as foreign only when a link owned by another user lies on the way to it; the
  // runner's own link, real folders, folders not yet created and the drive root all give false.
  for (const Row& row : rows) EXPECT_EQ(dos.foreign_link_on_way(row.path), row.foreign) << row.path;
}

}  // namespace
}  // namespace qvr
