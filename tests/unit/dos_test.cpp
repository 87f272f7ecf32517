#include <sys/stat.h>

#include "test_support.hpp"

namespace qvr {
namespace {

using test::FakeDos;
using test::TempDir;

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
  for (const auto& row : rows)
    EXPECT_EQ(critical_error_for_errno(row.error, row.directory_writable), row.code) << row.error;
}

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
  EXPECT_EQ(pieces_of("abcdefg\n", 3), (V{"abc", "def", "g"}));  // no character dropped
  EXPECT_EQ(pieces_of("abcdef\nx", 3), (V{"abc", "def", "x"}));  // exact multiple: no empty piece
}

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
  ASSERT_TRUE(dos.rewrite_text_file("LOG", {"one", "two"}));
  EXPECT_EQ(dir.read("LOG"), "one\r\ntwo\r\n");
  chmod(dir.file("LOG").c_str(), 0640);
  ASSERT_TRUE(dos.rewrite_text_file("LOG", {"three"}));
  EXPECT_EQ(dir.read("LOG"), "three\r\n");
  struct stat st {};
  stat(dir.file("LOG").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left beside it.
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) { (void)entry; ++files; }
  EXPECT_EQ(files, 1);
}

TEST(RewriteTextFile, FailedCreateKeepsTheOldContentAndRaisesTheCriticalError) {
  TempDir dir;
  dir.write("LOG", "old\r\n");
  FakeDos dos(dir.path());
  std::vector<std::pair<uint8_t, uint8_t>> raised;
  dos.set_critical_error_handler([&](uint8_t kind, uint8_t code) { raised.emplace_back(kind, code); });
  dos.create_errno = EROFS;
  EXPECT_FALSE(dos.rewrite_text_file("LOG", {"new"}));
  EXPECT_EQ(dir.read("LOG"), "old\r\n");
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0], std::make_pair(uint8_t{0}, uint8_t{0}));
  dos.create_errno = ENOSPC;  // not a critical error
  EXPECT_FALSE(dos.rewrite_text_file("LOG", {"new"}));
  EXPECT_EQ(raised.size(), 1u);
  dos.create_errno = EIO;
  EXPECT_FALSE(dos.rewrite_text_file("LOG", {"new"}));
  ASSERT_EQ(raised.size(), 2u);
  EXPECT_EQ(raised[1].second, 0x0C);
}

TEST(RewriteTextFile, ADirectoryInTheWayIsRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("LOG"));
  Dos dos(dir.path());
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

// A file system without unnamed files: the new content goes through a named file.
struct NamedOnlyDos : Dos {
  using Dos::Dos;
  int create_temporary(const std::string& directory, std::string& path) override {
    path = directory + "/.qvrtmp.XXXXXX";
    int fd = mkstemp(path.data());
    return fd >= 0 ? fd : -errno;
  }
};

TEST(RewriteTextFile, ThroughANamedTemporaryFileToo) {
  test::TempDir dir;
  dir.write("LOG", "old\r\n");
  NamedOnlyDos dos(dir.path());
  ASSERT_TRUE(dos.rewrite_text_file("LOG", {"new"}));
  EXPECT_EQ(dir.read("LOG"), "new\r\n");
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) { (void)entry; ++files; }
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace qvr
