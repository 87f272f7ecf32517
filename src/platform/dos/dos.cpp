#include "platform/dos/dos.hpp"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/terminal/terminal.hpp"

namespace qvr {

uint16_t critical_error_for_errno(int error_number, bool directory_writable) {
  switch (error_number) {
    case EROFS:
      return critical_write_protected;
    case EACCES:
    case EPERM:
      return directory_writable ? 0 : critical_write_protected;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return critical_not_ready;
    case EIO:
      return critical_general_failure;
    default:
      return 0;
  }
}

std::string file_error_text(int error) {
  switch (error) {
    case error_not_regular_file: return "not a regular file";
    case error_foreign_link: return "a symbolic link that another user owns (never followed)";
    case error_dangling_link: return "a symbolic link to nothing (no file is made through a link)";
    case ELOOP: return "a loop of symbolic links";
    default: return std::strerror(error);
  }
}

int TextReader::raw() {
  if (pushed_ != -2) {
    int c = pushed_;
    pushed_ = -2;
    return c;
  }
  if (error_ != 0) return EOF;
  errno = 0;
  int c = getc_unlocked(file_.get());
  if (c == EOF && std::ferror(file_.get())) error_ = errno != 0 ? errno : EIO;
  return c;
}

int TextReader::get() {
  int c = raw();
  if (c == '\r') {
    int next = raw();
    if (next == '\n') return '\n';
    pushed_ = next;
  }
  return c;
}

bool TextReader::rewind() {
  pushed_ = -2;
  error_ = 0;
  std::clearerr(file_.get());
  return std::fseek(file_.get(), 0, SEEK_SET) == 0;
}

bool TextReader::next_line_piece(std::string& out, size_t max) {
  out.clear();
  for (;;) {
    int c = get();
    if (c == EOF) return error_ == 0 && !out.empty();  // a piece a read error cut is no line
    if (c == '\n') return true;
    out += static_cast<char>(c);
    if (out.size() == max) {
      int next = get();
      if (next != '\n' && next != EOF) pushed_ = next;
      return true;
    }
  }
}

Dos::Dos(std::string current_directory) : current_directory_(std::move(current_directory)) {}

uint16_t Dos::equipment_list() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool fpu = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & 1u);
  return fpu ? 0x0002 : 0x0000;
}

timespec Dos::read_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

DosDateTime Dos::get_date_time() {
  timespec ts = read_clock();
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return {{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
          {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 10000000)}};
}

DosDate Dos::get_date() { return get_date_time().date; }
DosTime Dos::get_time() { return get_date_time().time; }

std::string Dos::host_path(std::string_view name) const {
  if (current_directory_.empty() || current_directory_ == ".") return std::string(name);
  return current_directory_ + "/" + std::string(name);
}

FILE* Dos::open_read_stream(const std::string& path, int& error, GuardedPath* where) {
  int fd = open_regular_for_read(path, error, where);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    error = errno;
    ::close(fd);
  }
  return file;
}

std::optional<TextReader> Dos::open_text_read(std::string_view name, int* error) {
  int why = 0;
  FILE* file = open_read_stream(host_path(name), why, nullptr);
  if (error) *error = file ? 0 : why;
  if (file == nullptr) return std::nullopt;
  return TextReader(file);
}

void Dos::report_critical(int error_number) {
  std::string dir = directory();
  uint16_t code = critical_error_for_errno(error_number, access(dir.c_str(), W_OK) == 0);
  if (code != 0 && critical_handler_) {
    critical_raised_ = true;
    critical_handler_(0x00, static_cast<uint8_t>(code & 0xFF));
  }
}

int Dos::create_temporary(const std::string& directory, const std::string& base, std::string& path) {
  return create_unique_temporary(directory, base, path);
}

void Dos::message(const std::string& text) {
  const std::string escaped = escape_for_message(text);
  if (message_sink_) {
    message_sink_(escaped);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", escape_for_message(program_invocation_short_name).c_str(), escaped.c_str());
  std::fflush(stderr);
}

void Dos::tell_unchanged(std::string_view name, const std::string& reason) {
  // A critical error has its own box on the screen, which says it already.
  if (critical_raised_) return;
  message(std::string(name) + ": " + reason + "; it was left as it is and nothing was written");
}

int64_t Dos::lock_deadline() {
  waiting_ms_ = lock_gave_up_ ? 0 : lock_wait_ms_;
  return monotonic_ms() + waiting_ms_;
}

namespace {
bool write_everything(int fd, std::string_view data, int& error) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string text_of(const std::vector<std::string>& lines) {
  std::string data;
  for (const auto& line : lines) {
    data += line;
    data += "\r\n";
  }
  return data;
}

// Holds the signals that end a program by default (all but SIGKILL and SIGSTOP can
// be held) while it lives; they take effect when it ends.
class TerminationHeld {
 public:
  TerminationHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ})
      sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &old_);
  }
  ~TerminationHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  TerminationHeld(const TerminationHeld&) = delete;
  TerminationHeld& operator=(const TerminationHeld&) = delete;

 private:
  sigset_t old_{};
};

// A folder's descriptor, and whether its lock is held.
struct Folder {
  int fd = -1;
  bool locked = false;
  LockWait wait = LockWait::unsupported;
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string lock_failure_text(LockWait wait, int ms, const char* what) {
  if (wait == LockWait::stopped)
    return std::string("the wait for ") + (std::string(what) == "it" ? "its" : std::string(what) + "'s") +
           " lock was interrupted";
  if (ms == 0) return std::string(what) + " stayed locked by another program (this run waited for it once already)";
  char text[96];
  std::snprintf(text, sizeof text, "%s stayed locked by another program for %d.%d seconds", what, ms / 1000,
                ms % 1000 / 100);
  return text;
}
}  // namespace

Dos::ReplaceResult Dos::rewrite_in_place(const GuardedPath& where, const Replacement& how, int& error) {
  int fd = open(where.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    if (error == EROFS || error == EIO || error == EACCES || error == EPERM) report_critical(error);
    return ReplaceResult::failed;
  }
  struct stat now {};
  if (fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !same_file(now, where.st)) {
    error = errno != 0 ? errno : ENOENT;
    ::close(fd);
    return ReplaceResult::changed;
  }
  bool ok = false;
  {
    // Between the write and the cut the file holds the new content and the old one's
    // tail: signals that can be held wait until both are done. A SIGKILL, a power loss
    // or a failing cut there still leaves the tail (the README says so).
    TerminationHeld held;
    ok = how.fill(fd, error);
    off_t end = ok ? lseek(fd, 0, SEEK_CUR) : -1;
    if (ok && (end < 0 || ftruncate(fd, end) != 0)) {
      ok = false;
      error = errno;
    }
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok && (error == EIO || error == EROFS)) report_critical(error);
  return ok ? ReplaceResult::done : ReplaceResult::failed;
}

Dos::ReplaceResult Dos::replace_file(const std::string& path, const Replacement& how, int& error) {
  GuardedPath where;
  error = resolve_own_links(path, where);
  if (error != 0) return ReplaceResult::failed;
  if (how.expect_checked) {
    bool same = how.expected ? where.exists && same_file(where.st, *how.expected) : !where.exists;
    if (!same) return ReplaceResult::changed;
  }
  if (!where.exists && where.through_link) {
    error = error_dangling_link;
    return ReplaceResult::failed;
  }
  if (where.exists) {
    if (!S_ISREG(where.st.st_mode)) {
      error = S_ISDIR(where.st.st_mode) ? EISDIR : error_not_regular_file;
      return ReplaceResult::failed;
    }
    if (how.keep_attributes && access(where.path.c_str(), W_OK) != 0) {
      // A read-only file in a folder that may be written is an ordinary refusal; in a
      // folder that refuses too (an installed disk) or on a read-only disk it is a
      // write-protected disk.
      error = errno;
      if (error == EROFS || error == EACCES || error == EPERM) report_critical(error);
      return ReplaceResult::failed;
    }
  }
  const std::string dir = folder_of(where.path);
  const std::string base = base_of(where.path);
  std::string temp;
  int fd = create_temporary(dir, base, temp);
  if (fd < 0) {
    error = -fd;
    // The folder refuses a new file, yet the file itself may be written: rewrite it
    // where it is rather than lose the content.
    if (where.exists && how.keep_attributes && how.in_place_allowed && (error == EACCES || error == EPERM))
      return rewrite_in_place(where, how, error);
    report_critical(error);
    return ReplaceResult::failed;
  }
  const bool unnamed = temp.empty();
  mode_t mode = how.mode & 0777;
  if (how.keep_attributes) {
    if (where.exists) {
      mode = where.st.st_mode & 0777;  // never the set-ID or sticky bits
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    // The new file takes the old one's owner and group (a run as root in a user's
    // folder must not hand the user's file to root). Where they cannot be given, the
    // file is rewritten in place, which keeps them.
    struct stat fresh {};
    if (where.exists &&
        (fstat(fd, &fresh) != 0 || ((fresh.st_uid != where.st.st_uid || fresh.st_gid != where.st.st_gid) &&
                                    fchown(fd, where.st.st_uid, where.st.st_gid) != 0))) {
      ::close(fd);
      if (!unnamed) unlink(temp.c_str());
      if (!how.in_place_allowed) {
        error = EPERM;
        return ReplaceResult::failed;
      }
      return rewrite_in_place(where, how, error);
    }
  }
  bool ok = how.fill(fd, error);
  if (ok && fchmod(fd, mode) != 0) {
    ok = false;
    error = errno;
  }
  if (ok && fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  ReplaceResult result = ReplaceResult::done;
  bool placed = false;
  if (ok && unnamed) {
    if (!where.exists) {
      // Straight to its name, which fails should anything be there by now.
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, where.path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        placed = true;
      } else if (errno == EEXIST) {
        result = ReplaceResult::changed;
      } else {
        ok = false;
        error = errno;
      }
    } else if (int named = name_unnamed_file(fd, dir, base, temp); named != 0) {
      ok = false;
      error = -named;
    }
  }
  if (::close(fd) != 0 && ok && !placed) {
    ok = false;
    error = errno;
  }
  if (ok && result == ReplaceResult::done && !placed) {
    if (where.exists) {
      if (rename(temp.c_str(), where.path.c_str()) != 0) {
        ok = false;
        error = errno;
      } else {
        temp.clear();
      }
    } else if (link(temp.c_str(), where.path.c_str()) == 0) {
      // A new file appears only where nothing is: link, unlike rename, never
      // replaces what another program made meanwhile.
    } else if (errno == EEXIST) {
      result = ReplaceResult::changed;
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK) {
      // A file system without hard links: the rename, which is not exclusive.
      if (rename(temp.c_str(), where.path.c_str()) != 0) {
        ok = false;
        error = errno;
      } else {
        temp.clear();
      }
    } else {
      ok = false;
      error = errno;
    }
  }
  if (!temp.empty()) unlink(temp.c_str());
  if (!ok) {
    if (error == EIO || error == EROFS) report_critical(error);
    return ReplaceResult::failed;
  }
  if (result != ReplaceResult::done) return result;
  // The new name is an entry of the folder: synced, it survives a power loss right
  // after the program has ended. The folder's locked descriptor serves when it is
  // that folder.
  struct stat folder_stat {}, dir_stat {};
  bool given = how.folder_fd >= 0 && fstat(how.folder_fd, &folder_stat) == 0 &&
               stat(dir.c_str(), &dir_stat) == 0 && same_file(folder_stat, dir_stat);
  int sync_fd = given ? how.folder_fd : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (sync_fd >= 0) {
    fsync(sync_fd);
    if (sync_fd != how.folder_fd) ::close(sync_fd);
  }
  return ReplaceResult::done;
}

namespace {
// Opens `directory` and takes its exclusive lock, waiting until `deadline`. A folder
// that cannot be opened (one that may be written and entered but not read) or has
// no locks is used unlocked.
void lock_folder(Folder& folder, const std::string& directory, int64_t deadline, const std::function<bool()>& stop) {
  folder.fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.fd < 0) return;
  folder.wait = lock_with_deadline(folder.fd, LOCK_EX, deadline, stop);
  folder.locked = folder.wait == LockWait::locked;
}
}  // namespace

bool Dos::rewrite_text_file(std::string_view name, const std::vector<std::string>& lines) {
  const std::string path = host_path(name);
  Folder folder;
  lock_folder(folder, folder_of(path), lock_deadline(), interrupt_check_);
  if (folder.wait == LockWait::timed_out || folder.wait == LockWait::stopped) {
    if (folder.wait == LockWait::timed_out) lock_gave_up_ = true;
    tell_unchanged(name, lock_failure_text(folder.wait, waiting_ms_, "its folder"));
    return false;
  }
  if (folder.locked) remove_own_leftovers(folder_of(path), base_of(path));
  const std::string data = text_of(lines);
  Replacement how;
  how.fill = [&data](int fd, int& error) { return write_everything(fd, data, error); };
  how.folder_fd = folder.fd;
  int error = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    ReplaceResult result = replace_file(path, how, error);
    if (result == ReplaceResult::done) return true;
    if (result == ReplaceResult::failed) break;
  }
  if (error != 0) tell_unchanged(name, file_error_text(error));
  return false;
}

bool Dos::update_text_file(std::string_view name,
                           const std::function<std::vector<std::string>(TextReader* file)>& change) {
  const std::string path = host_path(name);
  const int64_t deadline = lock_deadline();
  // Two locks: the folder's keeps runs from making the file at the same time, and
  // the file's keeps out the runs that cannot open the folder (a folder that may be
  // written and entered but not read). Every run that can takes both, in that order.
  Folder folder;
  lock_folder(folder, folder_of(path), deadline, interrupt_check_);
  if (folder.wait == LockWait::timed_out || folder.wait == LockWait::stopped) {
    if (folder.wait == LockWait::timed_out) lock_gave_up_ = true;
    tell_unchanged(name, lock_failure_text(folder.wait, waiting_ms_, "its folder"));
    return false;
  }
  if (folder.locked) remove_own_leftovers(folder_of(path), base_of(path));
  // Another run may replace or make the file between this run's look and its lock:
  // then it is looked at again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int error = 0;
    GuardedPath where;
    FILE* stream = open_read_stream(path, error, &where);
    std::optional<TextReader> file;
    if (stream) file.emplace(stream);
    // Only a file that is not there is an empty one. Any other failure leaves the file
    // alone: rewriting it from what could not be read would lose its lines.
    if (!file && error != ENOENT) {
      if (error == EIO) report_critical(error);
      tell_unchanged(name, file_error_text(error));
      return false;
    }
    if (file && file->fd() >= 0) {
      LockWait wait = lock_with_deadline(file->fd(), LOCK_EX, deadline, interrupt_check_);
      if (wait == LockWait::timed_out || wait == LockWait::stopped) {
        if (wait == LockWait::timed_out) lock_gave_up_ = true;
        tell_unchanged(name, lock_failure_text(wait, waiting_ms_, "it"));
        return false;
      }
      GuardedPath now;
      if (wait == LockWait::locked &&
          (resolve_own_links(path, now) != 0 || !now.exists || !same_file(now.st, where.st)))
        continue;  // replaced while this run waited: the lock is on a file gone by
    }
    std::vector<std::string> lines = change(file ? &*file : nullptr);
    if (file && file->error() != 0) {
      if (file->error() == EIO) report_critical(EIO);
      tell_unchanged(name, "cannot be read: " + file_error_text(file->error()));
      return false;
    }
    const std::string data = text_of(lines);
    Replacement how;
    how.fill = [&data](int fd, int& fill_error) { return write_everything(fd, data, fill_error); };
    how.folder_fd = folder.fd;
    // A stream without a descriptor (a test's) has nothing to compare.
    how.expect_checked = !file || file->fd() >= 0;
    how.expected = file ? &where.st : nullptr;
    // The file stays open, and its lock held, until it has been replaced.
    ReplaceResult result = replace_file(path, how, error);
    if (result == ReplaceResult::done) return true;
    if (result == ReplaceResult::failed) {
      if (error != 0) tell_unchanged(name, file_error_text(error));
      return false;
    }
  }
  tell_unchanged(name, "it kept changing while this run tried to add to it");
  return false;
}

void Dos::trap_ctrl_break() { terminal_trap_break(); }

std::optional<uint64_t> Dos::free_space(int drive) {
  if (drive < 1 || drive > 26 || !drives_[static_cast<size_t>(drive - 1)]) return std::nullopt;
  struct statvfs fs {};
  if (statvfs(drives_[static_cast<size_t>(drive - 1)]->c_str(), &fs) != 0) {
    report_critical(errno);
    return std::nullopt;
  }
  return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

std::string Dos::current_dos_directory() const {
  return dos_path_of(drives_, current_directory_.empty() ? "." : current_directory_);
}

bool Dos::foreign_link_on_way(const std::string& dos_path) const {
  if (dos_path.size() < 2 || dos_path[1] != ':') return false;
  const std::string root = host_path_of(drives_, dos_path.substr(0, 2) + "\\");
  const std::string host = host_path_of(drives_, dos_path);
  if (root.empty() || host.size() <= root.size() || host.compare(0, root.size(), root) != 0) return false;
  const uid_t me = geteuid();
  // Each folder below the root in turn, its name not followed.
  for (size_t slash = host.find('/', root.size() + (root.back() == '/' ? 0 : 1)); ; slash = host.find('/', slash + 1)) {
    const std::string prefix = slash == std::string::npos ? host : host.substr(0, slash);
    struct stat st {};
    if (!prefix.empty() && prefix.size() > root.size()) {
      if (lstat(prefix.c_str(), &st) != 0) return false;  // not there yet: made as a folder
      if (S_ISLNK(st.st_mode) && st.st_uid != me) return true;
    }
    if (slash == std::string::npos) return false;
  }
}

bool Dos::create_directory(const std::string& dos_path) {
  std::string host = host_path_of(drives_, dos_path);
  if (host.empty()) return false;
  if (mkdir(host.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) report_critical(errno);
  return false;
}

bool Dos::create_file(const std::string& dos_path, std::string_view bytes) {
  std::string host = host_path_of(drives_, dos_path);
  if (host.empty()) return false;
  // Replaced whole, never written through a link another user could have planted.
  // The folder's lock is only tried: it is taken to clear this runner's leftovers,
  // which no run of the runner's may be using meanwhile.
  Folder folder;
  lock_folder(folder, folder_of(host), monotonic_ms(), nullptr);
  if (folder.locked) remove_own_leftovers(folder_of(host), base_of(host));
  Replacement how;
  how.fill = [bytes](int fd, int& error) { return write_everything(fd, bytes, error); };
  how.folder_fd = folder.fd;
  int error = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    ReplaceResult result = replace_file(host, how, error);
    if (result == ReplaceResult::done) return true;
    if (result == ReplaceResult::failed) break;
  }
  if (!critical_raised_) message(dos_path + ": cannot be written: " + file_error_text(error));
  return false;
}

}  // namespace qvr
