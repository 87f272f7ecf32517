// Files in folders that other users control: the link rule, temporary names, lock
// waits with an end, escaped messages, and the error log, the batch file and the
// built-in copy under them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cptest/error_log.hpp"
#include "kernel/console.hpp"
#include "platform/dos/command.hpp"
#include "platform/dos/guarded_files.hpp"
#include "platform/terminal/screen_backends.hpp"
#include "test_support.hpp"

namespace qvr {
namespace {

using test::TempDir;
constexpr uid_t other_user = 65534;

// Makes `path` a link to `target` that another user owns (root only).
bool plant_foreign_link(const std::string& target, const std::string& path) {
  std::filesystem::create_symlink(target, path);
  return lchown(path.c_str(), other_user, other_user) == 0;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct StatOf {
  uid_t uid;
  mode_t mode;
  off_t size;
};
StatOf stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_mode & 07777, st.st_size};
}

TEST(EscapeForMessage, ControlCharactersComeOutEscaped) {
  struct Row {
    std::string text, shown;
  } rows[] = {
      {"A=/plain/path", "A=/plain/path"},
      {"C=\x1b[2J/x", "C=\\e[2J/x"},
      {"tab\there\r\n", "tab\\there\\r\\n"},
      {std::string("nul\0bel\x07", 8), "nul\\x00bel\\x07"},
      {"del\x7f", "del\\x7F"},
      {"caf\xc3\xa9 \xe2\x94\x80", "caf\xc3\xa9 \xe2\x94\x80"},  // whole UTF-8 stays
      {"c1 \xc2\x9b" "2J", "c1 \\xC2\\x9B2J"},                      // CSI as a C1 control
      {"raw \x9b" "2J", "raw \\x9B2J"},                              // not UTF-8
      {"cut \xe2\x94", "cut \\xE2\\x94"},
      {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
      {"C:\\QVR", "C:\\QVR"},
  };
  for (const auto& row : rows) EXPECT_EQ(escape_for_message(row.text), row.shown) << row.shown;
}

TEST(TemporaryNames, OnlyTheNamesMadeForTheFile) {
  struct Row {
    const char* name;
    bool temporary;
  } rows[] = {
      {".LOG.0123abcd.new", true}, {".LOG.new", true},           {".LOG.part", true},
      {".LOG.0123ABCD.new", false}, {".LOG.0123abc.new", false}, {"LOG", false},
      {".LOG.0123abcd.old", false}, {".LOGX.0123abcd.new", false}, {".OTHER.new", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_temporary_name(row.name, "LOG"), row.temporary) << row.name;
  TempDir dir;
  std::string path;
  for (bool unnamed : {false, true}) {
    int fd = create_unique_temporary(dir.path(), "LOG", path, unnamed);
    ASSERT_GE(fd, 0);
    if (path.empty()) {
      ASSERT_EQ(name_unnamed_file(fd, dir.path(), "LOG", path), 0);
    }
    EXPECT_TRUE(is_temporary_name(base_of(path), "LOG")) << path;
    close(fd);
  }
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
  remove_own_leftovers(dir.path(), "LOG");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(ResolveOwnLinks, FollowsOnlyTheRunnersOwnLinks) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("elsewhere"));
  dir.write("elsewhere/real", "x");
  std::filesystem::create_symlink("elsewhere/real", dir.file("own"));
  std::filesystem::create_symlink("own", dir.file("chain"));
  std::filesystem::create_symlink("nothing", dir.file("dangling"));
  std::filesystem::create_symlink("loop2", dir.file("loop1"));
  std::filesystem::create_symlink("loop1", dir.file("loop2"));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_TRUE(plant_foreign_link("elsewhere/real", dir.file("foreign")));
    // The runner's own link, leading to another user's.
    ASSERT_TRUE(plant_foreign_link("foreign", dir.file("own_to_foreign")));
    ASSERT_EQ(lchown(dir.file("own_to_foreign").c_str(), 0, 0), 0);
  }
  struct Row {
    const char* name;
    int error;
    bool exists, through_link;
    const char* final_path;
    bool needs_root;
  } rows[] = {
      {"elsewhere/real", 0, true, false, "elsewhere/real", false},
      {"own", 0, true, true, "elsewhere/real", false},
      {"chain", 0, true, true, "elsewhere/real", false},
      {"dangling", 0, false, true, "nothing", false},
      {"absent", 0, false, false, "absent", false},
      {"loop1", ELOOP, false, false, "", false},
      {"foreign", error_foreign_link, false, false, "", true},
      {"own_to_foreign", error_foreign_link, false, false, "", true},
  };
  for (const auto& row : rows) {
    if (row.needs_root && !root) continue;
    GuardedPath where;
    EXPECT_EQ(resolve_own_links(dir.file(row.name), where), row.error) << row.name;
    if (row.error != 0) continue;
    EXPECT_EQ(where.exists, row.exists) << row.name;
    EXPECT_EQ(where.through_link, row.through_link) << row.name;
    EXPECT_EQ(std::filesystem::weakly_canonical(where.path), std::filesystem::weakly_canonical(dir.file(row.final_path)))
        << row.name;
  }
  // Opening for reading: the same rule, and nothing but a regular file is opened.
  std::filesystem::create_symlink("/dev/zero", dir.file("device"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Open {
    const char* name;
    int error;
    bool needs_root;
  } opens[] = {
      {"own", 0, false},         {"dangling", ENOENT, false},
      {"loop1", ELOOP, false},   {"device", error_not_regular_file, false},
      {"fifo", error_not_regular_file, false}, {"elsewhere", EISDIR, false},
      {"foreign", error_foreign_link, true},
  };
  alarm(20);  // a FIFO or a device opened the ordinary way would wait or never end
  for (const auto& row : opens) {
    if (row.needs_root && !root) continue;
    int error = 12345;
    int fd = open_regular_for_read(dir.file(row.name), error);
    EXPECT_EQ(fd >= 0, row.error == 0) << row.name;
    EXPECT_EQ(error, row.error) << row.name;
    if (fd >= 0) close(fd);
  }
  alarm(0);
}

// Another process holding a lock on `path` (flock `operation`) until it is told to
// let go; it says when it holds it.
class LockHolder {
 public:
  LockHolder(const std::string& path, int operation) {
    int ready[2], done[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(done), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(done[1]);
      int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char c = fd >= 0 && flock(fd, operation) == 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      while (read(done[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    let_go_ = done[1];
    char c = 0;
    held_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~LockHolder() { let_go(); }
  bool held() const { return held_; }
  void let_go() {
    if (let_go_ < 0) return;
    close(let_go_);
    let_go_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int let_go_ = -1;
  bool held_ = false;
};

TEST(LockWithDeadline, EndsAtTheDeadlineOrWhenStoppedAndLocksOnceFree) {
  TempDir dir;
  LockHolder holder(dir.path(), LOCK_SH);  // a shared lock is enough to keep a writer out
  ASSERT_TRUE(holder.held());
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lock_with_deadline(fd, LOCK_EX, monotonic_ms() + 200, nullptr), LockWait::timed_out);
  int asked = 0;
  EXPECT_EQ(lock_with_deadline(fd, LOCK_EX, monotonic_ms() + 60000, [&] { return ++asked == 3; }), LockWait::stopped);
  EXPECT_EQ(asked, 3);
  holder.let_go();
  EXPECT_EQ(lock_with_deadline(fd, LOCK_EX, monotonic_ms() + 60000, nullptr), LockWait::locked);
  close(fd);
  // The timer it used is gone: nothing is left to interrupt a later call.
  itimerval timer{};
  getitimer(ITIMER_REAL, &timer);
  EXPECT_EQ(timer.it_value.tv_sec + timer.it_value.tv_usec, 0);
}

// The log's name as the programs use it, and the names of the temporary files beside it.
const std::string log_file = error_log_name;
const std::string dot_log = "." + log_file;

class GuardedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ring.fill(std::string());
    m.dos->set_message_sink([this](const std::string& text) { messages.push_back(text); });
    m.dos->set_lock_wait_ms(300);
  }
  std::string log_path() const { return m.dir.file(log_file); }
  test::Machine m;
  std::vector<std::string> messages;
};

const std::string new_line = "14:03:27 06/15/92 FTST\r\n";

TEST_F(GuardedLog, AnotherUsersLinkIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "a link of another user's is made by root";
  TempDir elsewhere;
  elsewhere.write("secret", "root only\r\n");
  ASSERT_EQ(chmod(elsewhere.file("secret").c_str(), 0600), 0);
  ASSERT_TRUE(plant_foreign_link(elsewhere.file("secret"), log_path()));
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(elsewhere.read("secret"), "root only\r\n");
  EXPECT_EQ(stat_of(elsewhere.file("secret")).mode, 0600u);
  EXPECT_TRUE(std::filesystem::is_symlink(log_path()));
  EXPECT_EQ(names_in(m.dir.path()), std::vector<std::string>{log_file});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(log_file + ": a symbolic link that another user owns"), std::string::npos) << messages[0];
}

TEST_F(GuardedLog, TheRunnersOwnLinkLeadsToItsFileWhichIsReplacedWhereItIs) {
  TempDir elsewhere;
  elsewhere.write("kept.log", "L0\r\n");
  ASSERT_EQ(chmod(elsewhere.file("kept.log").c_str(), 06640), 0);  // set-ID bits are never carried over
  std::filesystem::create_symlink(elsewhere.file("kept.log"), log_path());
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(elsewhere.read("kept.log"), "L0\r\n" + new_line);
  EXPECT_EQ(stat_of(elsewhere.file("kept.log")).mode, 0640u);
  EXPECT_TRUE(std::filesystem::is_symlink(log_path()));
  EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"kept.log"});
  EXPECT_TRUE(messages.empty());
}

TEST_F(GuardedLog, ADanglingLinkOrALoopCostsTheLineWithAMessage) {
  struct Row {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } rows[] = {
      {"dangling", [&] { std::filesystem::create_symlink(m.dir.file("gone/nothing"), log_path()); },
       "a symbolic link to nothing"},
      {"loop", [&] {
         std::filesystem::create_symlink(log_file, log_path());
       }, "a loop of symbolic links"},
  };
  for (const auto& row : rows) {
    std::filesystem::remove(log_path());
    messages.clear();
    row.make();
    log_test_failure(m.platform(), 1);
    EXPECT_EQ(names_in(m.dir.path()), std::vector<std::string>{log_file}) << row.what;
    EXPECT_TRUE(std::filesystem::is_symlink(log_path())) << row.what;
    ASSERT_EQ(messages.size(), 1u) << row.what;
    EXPECT_NE(messages[0].find(row.reason), std::string::npos) << messages[0];
  }
}

TEST_F(GuardedLog, ALockHeldByAnotherProgramIsWaitedForABoundedTime) {
  m.dir.write(log_file, "L0\r\n");
  for (bool on_the_file : {false, true}) {
    messages.clear();
    LockHolder holder(on_the_file ? log_path() : m.dir.path(), LOCK_SH);
    ASSERT_TRUE(holder.held());
    log_test_failure(m.platform(), 1);
    EXPECT_EQ(m.dir.read(log_file), "L0\r\n") << on_the_file;
    ASSERT_EQ(messages.size(), 1u) << on_the_file;
    EXPECT_NE(messages[0].find("stayed locked by another program for 0.3 seconds"), std::string::npos) << messages[0];
    holder.let_go();
    m.dos->set_lock_wait_ms(300);
  }
  // Ctrl-C ends the wait at once.
  LockHolder holder(m.dir.path(), LOCK_EX);
  ASSERT_TRUE(holder.held());
  messages.clear();
  m.dos->set_lock_wait_ms(60000);
  m.dos->set_interrupt_check([] { return true; });
  log_test_failure(m.platform(), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("was interrupted"), std::string::npos) << messages[0];
  holder.let_go();
  // Free again: the line goes in.
  m.dos->set_interrupt_check(nullptr);
  log_test_failure(m.platform(), 1);
  EXPECT_EQ(m.dir.read(log_file), "L0\r\n" + new_line);
}

TEST_F(GuardedLog, LeftoversOfOthersCostNoLineAndOwnOnesAreCleared) {
  m.dir.write(dot_log + ".new", "another user's, at the fixed name");
  m.dir.write(dot_log + ".0badc0de.new", "the runner's own, left by a kill");
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(m.dir.file(dot_log + ".new").c_str(), other_user, other_user), 0);
  }
  for (bool unnamed : {true, false}) {
    m.dos->unnamed_files = unnamed;
    log_test_failure(m.platform(), 1);
  }
  EXPECT_EQ(m.dir.read(log_file), new_line + new_line);
  EXPECT_FALSE(m.dir.exists(dot_log + ".0badc0de.new"));
  if (root) {
    EXPECT_EQ(m.dir.read(dot_log + ".new"), "another user's, at the fixed name");
  }
  EXPECT_TRUE(messages.empty());
}

TEST(GuardedFiles, TheBatchFileIsNeverWrittenThroughAPlantedOrDanglingLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("C"));
  TempDir elsewhere;
  elsewhere.write("victim", "keep me");
  Dos dos(dir.path());
  DriveTable drives;
  drives[2] = std::filesystem::canonical(dir.file("C")).string();
  dos.set_drives(drives);
  std::vector<std::string> messages;
  dos.set_message_sink([&](const std::string& text) { messages.push_back(text); });
  const std::string batch = dir.file("C/QVR.BAT");
  // A dangling link: no file is made where it points.
  std::filesystem::create_symlink(elsewhere.file("made"), batch);
  EXPECT_FALSE(dos.create_file("C:\\QVR.BAT", "new"));
  EXPECT_FALSE(elsewhere.exists("made"));
  EXPECT_TRUE(std::filesystem::is_symlink(batch));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("C:\\QVR.BAT: cannot be written: a symbolic link to nothing"), std::string::npos);
  if (geteuid() == 0) {
    std::filesystem::remove(batch);
    ASSERT_TRUE(plant_foreign_link(elsewhere.file("victim"), batch));
    EXPECT_FALSE(dos.create_file("C:\\QVR.BAT", "new"));
    EXPECT_EQ(elsewhere.read("victim"), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(batch));
  }
  // A plain old file is replaced whole; its mode stays, set-ID bits dropped.
  std::filesystem::remove(batch);
  dir.write("C/QVR.BAT", "old");
  ASSERT_EQ(chmod(batch.c_str(), 02750), 0);
  EXPECT_TRUE(dos.create_file("C:\\QVR.BAT", "new"));
  EXPECT_EQ(dir.read("C/QVR.BAT"), "new");
  EXPECT_EQ(stat_of(batch).mode, 0750u);
  EXPECT_EQ(names_in(dir.file("C")), std::vector<std::string>{"QVR.BAT"});
}

TEST(GuardedFiles, TheBuiltInCopyKeepsToTheLinkRuleAndStopsOnCtrlC) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("A/QVR"));
  std::filesystem::create_directories(dir.file("C/QVR"));
  TempDir elsewhere;
  elsewhere.write("secret", "not for the copy");
  dir.write("A/QVR/CPTEST", "program");
  ASSERT_EQ(chmod(dir.file("A/QVR/CPTEST").c_str(), 04755), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_TRUE(plant_foreign_link(elsewhere.file("secret"), dir.file("A/QVR/PLANTED")));
    dir.write("A/QVR/TARGETED", "data");
    ASSERT_TRUE(plant_foreign_link(elsewhere.file("secret"), dir.file("C/QVR/TARGETED")));
  }
  Dos dos(dir.file("A/QVR"));
  DriveTable drives;
  drives[0] = std::filesystem::canonical(dir.file("A")).string();
  drives[2] = std::filesystem::canonical(dir.file("C")).string();
  dos.set_drives(drives);
  MemoryBackend backend;
  Screen screen(backend);
  EXPECT_EQ(builtin_command(dos, screen, "copy *.* C:\\QVR"), root ? 1 : 0);
  EXPECT_EQ(dir.read("C/QVR/CPTEST"), "program");
  EXPECT_EQ(stat_of(dir.file("C/QVR/CPTEST")).mode, 0755u);
  if (root) {
    EXPECT_NE(backend.streamed.find("PLANTED: cannot be copied: a symbolic link that another user owns"),
              std::string::npos)
        << backend.streamed;
    EXPECT_FALSE(dir.exists("C/QVR/PLANTED"));
    EXPECT_NE(backend.streamed.find("TARGETED: cannot be copied: a symbolic link that another user owns"),
              std::string::npos)
        << backend.streamed;
    EXPECT_EQ(elsewhere.read("secret"), "not for the copy");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("C/QVR/TARGETED")));
  }
  // Ctrl-C during the copy: "^C", no count, a failed status, nothing half-made.
  std::filesystem::remove_all(dir.file("C/QVR"));
  std::filesystem::create_directory(dir.file("C/QVR"));
  dir.write("A/QVR/BIG", std::string(300000, 'b'));
  int asked = 0;
  dos.set_interrupt_check([&] { return ++asked == 3; });
  backend.streamed.clear();
  EXPECT_EQ(builtin_command(dos, screen, "copy *.* C:\\QVR"), 1);
  EXPECT_EQ(backend.streamed.substr(backend.streamed.size() - 3), "^C\n") << backend.streamed;
  EXPECT_EQ(backend.streamed.find("file(s) copied"), std::string::npos);
  EXPECT_EQ(names_in(dir.file("C/QVR")), std::vector<std::string>{});  // BIG cut short, CPTEST not reached
}

}  // namespace
}  // namespace qvr

namespace qvr {
namespace {

TEST(InterruptCheck, CtrlCAmongTheKeysEndsTheWorkAndEndlessInputDoesNotHoldItUp) {
  test::Machine m;
  install_dos_traps(m.platform());
  for (uint16_t key : {uint16_t{'a'}, uint16_t{'b'}, uint16_t{0x2E03}, uint16_t{'c'}}) m.host.keyboard.push(key);
  EXPECT_TRUE(m.dos->interrupted());
  EXPECT_EQ(m.host.keyboard.remaining(), 1u);  // taken up to the Ctrl-C
  EXPECT_FALSE(m.dos->interrupted());
  // As `yes` typing: each look takes a bounded number of keys and comes back.
  for (int i = 0; i < 1000; ++i) m.host.keyboard.push('y');
  EXPECT_FALSE(m.dos->interrupted());
  EXPECT_GT(m.host.keyboard.remaining(), 0u);
}

}  // namespace
}  // namespace qvr
