#include "platform/dos/command.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/terminal/terminal.hpp"

extern char** environ;

namespace qvr {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The blank-separated words of a command line. Split by hand: a string stream would
// bring the whole of the C++ stream and locale library into every program.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) return words;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    words.emplace_back(line, start, i - start);
  }
}

// Copies the regular file open on `in` to `to`, with the permission bits `mode` (never
// the set-ID ones): an error message, or empty. The copy is made under a name of its
// own beside its place and renamed there only when it is whole, so a full disk or a
// source that fails part-way never leaves a broken file under the real name. A link
// at `to` is followed only where the runner owns it, and never to make a new file.
// Ctrl-C (the interrupt check) ends the copy: `interrupted` says so.
std::string copy_file(Dos& dos, int in, const std::string& to, mode_t mode, bool& interrupted) {
  Dos::Replacement how;
  how.keep_attributes = false;
  how.in_place_allowed = false;
  how.mode = mode & 0777;
  how.fill = [&](int out, int& error) {
    char buffer[65536];
    for (;;) {
      if (dos.interrupted()) {
        interrupted = true;
        error = EINTR;
        return false;
      }
      ssize_t n = read(in, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        return false;
      }
      if (n == 0) return true;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          error = errno;
          return false;
        }
        done += w;
      }
    }
  };
  int error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (lseek(in, 0, SEEK_SET) != 0) return std::strerror(errno);
    Dos::ReplaceResult result = dos.replace_file(to, how, error);
    if (result == Dos::ReplaceResult::done) return "";
    if (result == Dos::ReplaceResult::failed) break;
  }
  return error != 0 ? file_error_text(error) : "the file kept changing";
}

}  // namespace

std::string find_command_processor() {
  const char* comspec = std::getenv("COMSPEC");
  if (comspec && is_executable_file(comspec)) return comspec;
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string dir = directories.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string candidate = dir + "/command.com";
    if (is_executable_file(candidate)) return candidate;
  }
  return "";
}

int builtin_command(Dos& dos, Screen& screen, const std::string& command_line) {
  std::vector<std::string> words = words_of(command_line);
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (words.size() != 3 || lower(words[0]) != "copy" || words[1] != "*.*") {
    screen.write("Bad command or file name\n");
    return 1;
  }
  std::string target = host_path_of(dos.drives(), words[2]);
  struct stat target_stat {};
  if (target.empty() || stat(target.c_str(), &target_stat) != 0 || !S_ISDIR(target_stat.st_mode)) {
    screen.write("Invalid directory\n");
    screen.write("        0 file(s) copied\n");
    return 1;
  }
  std::string source = dos.current_directory().empty() ? "." : dos.current_directory();
  std::vector<std::string> names;
  // A source that cannot be listed in full is a failed copy, not an empty one.
  DIR* dir = opendir(source.c_str());
  int list_error = dir ? 0 : errno;
  if (dir) {
    for (;;) {
      errno = 0;
      dirent* entry = readdir(dir);
      if (!entry) {
        list_error = errno;
        break;
      }
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  if (list_error != 0) {
    screen.write("*.*: cannot be read: " + std::string(std::strerror(list_error)) + "\n");
    screen.write("        0 file(s) copied\n");
    return 1;
  }
  std::sort(names.begin(), names.end());
  // The target folder's lock is only tried: held, no other run of the runner's is
  // copying there, so the temporary files a kill left of the runner's are cleared.
  int target_fd = open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool target_locked = target_fd >= 0 && lock_with_deadline(target_fd, LOCK_EX, 0, nullptr) == LockWait::locked;
  struct TargetCloser {
    int fd;
    ~TargetCloser() {
      if (fd >= 0) close(fd);
    }
  } target_closer{target_fd};
  int copied = 0, failed = 0;
  for (const std::string& name : names) {
    if (dos.interrupted()) {
      screen.write("^C\n");
      return 1;
    }
    std::string from = source + "/" + name;
    // The source is read under the same link rule: another user's link in the
    // folder must not make the copy carry a file its runner never meant.
    GuardedPath source_file;
    int error = 0;
    int in = open_regular_for_read(from, error, &source_file);
    if (in < 0) {
      if (error == ENOENT && !source_file.through_link) continue;  // gone since the listing
      // Folders and devices are not copied, as ever.
      if (error == EISDIR || error == error_not_regular_file) continue;
      screen.write(name + ": cannot be copied: " + file_error_text(error) + "\n");
      ++failed;
      continue;
    }
    std::string to = target + "/" + name;
    screen.write(name + "\n");
    if (target_locked) remove_own_leftovers(target, name);
    GuardedPath existing;
    if (resolve_own_links(to, existing) == 0 && existing.exists && existing.st.st_dev == source_file.st.st_dev &&
        existing.st.st_ino == source_file.st.st_ino) {
      close(in);
      screen.write("File cannot be copied onto itself\n");
      ++failed;
      continue;
    }
    bool interrupted = false;
    std::string why = copy_file(dos, in, to, source_file.st.st_mode, interrupted);
    close(in);
    if (interrupted) {
      screen.write("^C\n");
      return 1;
    }
    if (!why.empty()) {
      screen.write(name + ": cannot be copied: " + why + "\n");
      ++failed;
      continue;
    }
    ++copied;
  }
  screen.write("        " + std::to_string(copied) + " file(s) copied\n");
  return failed == 0 ? 0 : 1;
}

int Dos::run_command(const std::string& command_line, Screen& screen) {
  std::string processor = find_command_processor();
  if (processor.empty()) return builtin_command(*this, screen, command_line);
  // The outside program has the terminal in its normal mode while it runs.
  screen.flush();
  terminal_suspend();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!current_directory_.empty() && current_directory_ != ".")
    posix_spawn_file_actions_addchdir_np(&actions, current_directory_.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);  // the command processor handles its own keys
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string slash_c = "/c";
  char* argv[] = {processor.data(), slash_c.data(), const_cast<char*>(command_line.c_str()), nullptr};
  pid_t pid = 0;
  int result = 127;  // as a shell says of a program it could not start
  if (posix_spawn(&pid, processor.c_str(), &actions, &attributes, argv, environ) == 0) {
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) result = 1;
    else if (WIFEXITED(status)) result = WEXITSTATUS(status);
    else result = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  terminal_resume();
  screen.forget_presentation();
  return result;
}

}  // namespace qvr
