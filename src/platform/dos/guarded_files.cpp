#include "platform/dos/guarded_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace qvr {

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int resolve_own_links(const std::string& start, GuardedPath& out) {
  constexpr int most_links = 40;  // as the kernel allows along one path
  const uid_t me = geteuid();
  std::string path = start;
  bool through_link = false;
  for (int links = 0;; ++links) {
    // O_PATH | O_NOFOLLOW: a handle on the name itself, link or not, that opens
    // nothing (no device is touched, no FIFO waited on); the link is then read from
    // this very handle, so a link swapped in after the check is never followed.
    int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) return errno;
      out = GuardedPath{path, false, {}, through_link};
      return 0;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      int error = errno;
      close(fd);
      return error;
    }
    if (!S_ISLNK(st.st_mode)) {
      close(fd);
      out = GuardedPath{path, true, st, through_link};
      return 0;
    }
    if (st.st_uid != me) {
      close(fd);
      return error_foreign_link;
    }
    if (links == most_links) {
      close(fd);
      return ELOOP;
    }
    char target[PATH_MAX];
    ssize_t n = readlinkat(fd, "", target, sizeof target);
    int error = errno;
    close(fd);
    if (n < 0) return error;
    if (n == 0 || static_cast<size_t>(n) == sizeof target) return n == 0 ? ENOENT : ENAMETOOLONG;
    std::string next(target, static_cast<size_t>(n));
    path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    through_link = true;
  }
}

int open_regular_for_read(const std::string& path, int& error, GuardedPath* where) {
  // A name that changes between the look and the open is looked at again, a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    GuardedPath found;
    error = resolve_own_links(path, found);
    if (error != 0) return -1;
    if (where) *where = found;
    if (!found.exists) {
      error = ENOENT;
      return -1;
    }
    if (!S_ISREG(found.st.st_mode)) {
      error = S_ISDIR(found.st.st_mode) ? EISDIR : error_not_regular_file;
      return -1;
    }
    // O_NONBLOCK and O_NOFOLLOW: should the name have become a FIFO or a link since
    // the look, the open neither waits nor follows.
    int fd = open(found.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      if (error == ELOOP || error == ENOENT) continue;
      return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      error = errno;
      close(fd);
      return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_dev != found.st.st_dev || st.st_ino != found.st.st_ino) {
      close(fd);
      error = S_ISREG(st.st_mode) ? ENOENT : error_not_regular_file;
      continue;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error = errno;
      close(fd);
      return -1;
    }
    if (where) where->st = st;
    error = 0;
    return fd;
  }
  if (error == ENOENT || error == 0) error = ENOENT;
  return -1;
}

namespace {
std::string random_part() {
  uint32_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    // Only the uniqueness matters here (the name is created exclusively): the clock
    // and the process do for that.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    bits = static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 12) ^
           static_cast<uint32_t>(ts.tv_sec);
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", bits);
  return text;
}

std::string temporary_name(const std::string& base) { return "." + base + "." + random_part() + ".new"; }
}  // namespace

bool is_temporary_name(std::string_view name, std::string_view base) {
  const std::string head = "." + std::string(base) + ".";
  if (name.size() < head.size() + 3 || name.substr(0, head.size()) != head) return false;
  std::string_view rest = name.substr(head.size());
  if (rest == "new" || rest == "part") return true;
  if (rest.size() != 12 || rest.substr(8) != ".new") return false;
  for (char c : rest.substr(0, 8))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

int create_unique_temporary(const std::string& directory, const std::string& base, std::string& path,
                            bool unnamed) {
  // An unnamed file is named later through /proc, so it is used only where /proc is.
  if (unnamed && access("/proc/self/fd", X_OK) == 0) {
    int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      path.clear();
      return fd;
    }
    if (errno != EISDIR && errno != EINVAL && errno != EOPNOTSUPP) return -errno;  // older kernels say EISDIR
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = directory + "/" + temporary_name(base);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

int name_unnamed_file(int fd, const std::string& directory, const std::string& base, std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = directory + "/" + temporary_name(base);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST) {
      int error = errno;
      path.clear();
      return -error;
    }
  }
  path.clear();
  return -EEXIST;
}

void remove_own_leftovers(const std::string& directory, const std::string& base) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;  // a folder that cannot be listed keeps them
  const uid_t me = geteuid();
  while (dirent* entry = readdir(dir)) {
    if (!is_temporary_name(entry->d_name, base)) continue;
    struct stat st {};
    // Another user's file, a link or anything but a plain file is left as it is.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == me)
      unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {
void on_tick(int) {}
}  // namespace

LockWait lock_with_deadline(int fd, int operation, int64_t deadline_ms, const std::function<bool()>& stop) {
  if (flock(fd, operation | LOCK_NB) == 0) return LockWait::locked;
  if (errno != EWOULDBLOCK && errno != EINTR) return LockWait::unsupported;
  // The wait itself blocks in flock, so the lock is taken the moment it is free; a
  // 50 ms timer interrupts it to look at the clock and at `stop`.
  struct sigaction tick {};
  tick.sa_handler = on_tick;
  sigemptyset(&tick.sa_mask);
  tick.sa_flags = 0;  // no SA_RESTART: the timer must end the flock call
  struct sigaction old_action {};
  sigaction(SIGALRM, &tick, &old_action);
  sigset_t alarm_only, old_mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_only, &old_mask);
  itimerval every{{0, 50000}, {0, 50000}}, old_timer{};
  setitimer(ITIMER_REAL, &every, &old_timer);
  LockWait result = LockWait::timed_out;
  for (;;) {
    if (monotonic_ms() >= deadline_ms) break;
    if (stop && stop()) {
      result = LockWait::stopped;
      break;
    }
    if (flock(fd, operation) == 0) {
      result = LockWait::locked;
      break;
    }
    if (errno != EINTR) {
      result = LockWait::unsupported;
      break;
    }
  }
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (old_timer.it_value.tv_sec != 0 || old_timer.it_value.tv_usec != 0) setitimer(ITIMER_REAL, &old_timer, nullptr);
  return result;
}

std::string escape_for_message(std::string_view text) {
  std::string out;
  auto hex = [&out](unsigned char byte) {
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    out += code;
  };
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case 0x1B: out += "\\e"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
          if (byte < 0x20 || byte == 0x7F) hex(byte);
          else out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // A whole, shortest-form UTF-8 sequence is kept, except the C1 controls
    // (U+0080-U+009F), which some terminals act on as they do on ESC sequences.
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    uint32_t code = length == 4 ? byte & 0x07u : length == 3 ? byte & 0x0Fu : byte & 0x1Fu;
    bool whole = length != 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    whole = whole && code >= least[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) &&
            !(code >= 0x80 && code <= 0x9F);
    if (whole) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      hex(byte);
      ++i;
    }
  }
  return out;
}

}  // namespace qvr
