#pragma once
// Files in folders that other users may control. A symbolic link is followed only
// where the runner owns it; nothing is opened that could make a read wait for good;
// temporary names are unique to a run, so nobody can plant one; lock waits end.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qvr {

// Reasons beyond errno (errno values are positive). Something that is not a regular
// file (a FIFO, a device) is never read: reading it could wait or run forever.
constexpr int error_not_regular_file = -1;
constexpr int error_foreign_link = -2;   // a symbolic link that another user owns
constexpr int error_dangling_link = -3;  // a link of the runner's own that leads to nothing

// Where a name leads after the runner's own links.
struct GuardedPath {
  std::string path;          // the final name: not a link
  bool exists = false;       // something is there
  struct stat st {};         // what is there (not followed), when it exists
  bool through_link = false; // one link or more of the runner's own led here
};

// Follows `path` through the symbolic links that the runner (the effective user)
// owns, each read from the link it checked, up to 40 of them. 0, or the reason:
// error_foreign_link, ELOOP (a loop, or more than 40), or the errno of a failed look.
// A name where nothing is is no error: `exists` is false.
int resolve_own_links(const std::string& path, GuardedPath& out);

// Opens an existing regular file for reading under the link rule, without waiting
// on it: nothing that is not a regular file is ever opened. The descriptor in
// blocking mode, or -1 with `error` set (errno, error_foreign_link, EISDIR,
// error_not_regular_file). `where` (when given) gets where the name led.
int open_regular_for_read(const std::string& path, int& error, GuardedPath* where = nullptr);

// Creates a new, empty file in `directory` to be named later `.BASE.XXXXXXXX.new`
// (eight random hex digits): unnamed where the file system has O_TMPFILE and
// `unnamed` allows it (`path` left empty), else created under such a name
// exclusively, never through a link. Mode 0600. The descriptor, or -errno.
int create_unique_temporary(const std::string& directory, const std::string& base, std::string& path,
                            bool unnamed = true);
// Gives an unnamed file from create_unique_temporary a unique name in `directory`:
// 0 with `path` set, or -errno.
int name_unnamed_file(int fd, const std::string& directory, const std::string& base, std::string& path);
// Whether `name` is one of the temporary names made for BASE (or the fixed ones
// earlier versions used, `.BASE.new` and `.BASE.part`).
bool is_temporary_name(std::string_view name, std::string_view base);
// Removes temporary files for BASE in `directory` that the runner owns (a kill left
// them). Call only while no other run of the runner's can be using one.
void remove_own_leftovers(const std::string& directory, const std::string& base);

// Milliseconds on the monotonic clock.
int64_t monotonic_ms();

enum class LockWait { locked, timed_out, stopped, unsupported };
// flock(fd, operation) waited for until `deadline_ms` (monotonic_ms), `stop` asked
// about every 50 ms (when given) and ending the wait when it says so. `unsupported`
// where the file system has no locks.
LockWait lock_with_deadline(int fd, int operation, int64_t deadline_ms, const std::function<bool()>& stop);

// Text for a message that shows it as it is, harmless on any terminal: control
// characters, DEL, C1 controls and bytes that are not UTF-8 come out as \e, \t, \n,
// \r or \xNN, and a backslash as two.
std::string escape_for_message(std::string_view text);

// The folder part of a path ("." for a bare name).
std::string folder_of(const std::string& path);
// The last part of a path.
std::string base_of(const std::string& path);

}  // namespace qvr
