#pragma once
// The DOS services the programs use: equipment list, date and time, text files in
// the current directory, the critical-error and Ctrl-Break traps.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <sys/types.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/drives.hpp"
#include "platform/dos/guarded_files.hpp"

struct stat;

namespace qvr {

class Screen;

struct DosDate {
  int year;   // e.g. 1992
  int month;  // 1-12
  int day;    // 1-31
};

struct DosTime {
  int hour;
  int minute;
  int second;
  int hundredths;
};

// A date and a time taken from one reading of the clock.
struct DosDateTime {
  DosDate date;
  DosTime time;
};

// A reason for an open or read error: strerror, "not a regular file", or what is
// wrong with a link.
std::string file_error_text(int error);

// Codes the critical-error handler is given, as 0xFF00 plus the DOS error number.
constexpr uint16_t critical_write_protected = 0xFF00;
constexpr uint16_t critical_not_ready = 0xFF02;
constexpr uint16_t critical_general_failure = 0xFF0C;

// The critical error that DOS would have raised for a failed open or create, or 0
// when the failure is an ordinary refusal. A read-only file system, or a directory the
// user may not write, is a write-protected disk; a file that is itself read-only is not.
uint16_t critical_error_for_errno(int error_number, bool directory_writable);

// A file read in DOS text mode: CR LF and LF both end a line.
class TextReader {
 public:
  explicit TextReader(FILE* file) : file_(file, &std::fclose) {}
  // The next character with CR LF read as LF, or EOF (at the end or on a read error).
  int get();
  // The next piece of a line: up to `max` characters before the line end. A longer
  // line comes back in several pieces, no character dropped; the line end is taken
  // with the line's last piece, and an empty line gives an empty piece. False at the
  // end of the file.
  bool next_line_piece(std::string& out, size_t max);
  // The errno of a read that failed, 0 while every read worked. A failed read ends the
  // reading as the end of the file does; only this tells the two apart.
  int error() const { return error_; }
  // The file's descriptor (-1 for a stream that has none).
  int fd() const { return fileno(file_.get()); }
  // Back to the start of the file, for a second reading; false when it cannot.
  bool rewind();

 private:
  int raw();
  std::unique_ptr<FILE, int (*)(FILE*)> file_;
  int pushed_ = -2;  // a character read ahead, -2 for none
  int error_ = 0;
};

// How long a folder's or a file's lock is waited for before the work is given up.
constexpr int lock_wait_default_ms = 5000;

class Dos {
 public:
  // Called as DOS calls interrupt 24h: `kind` bit 7 clear for a disk error, and the
  // DOS error code (0 write-protected, 2 not ready, 0Ch general failure).
  using CriticalErrorHandler = std::function<void(uint8_t kind, uint8_t code)>;

  // `current_directory` is the host directory that stands for the DOS current directory.
  explicit Dos(std::string current_directory = ".");
  virtual ~Dos() = default;

  // Interrupt 11h: bit 1 is set when a math coprocessor is installed.
  virtual uint16_t equipment_list();
  DosDate get_date();
  DosTime get_time();
  // Both from one reading of the clock, so that a moment never carries one day's date
  // with the next day's time.
  virtual DosDateTime get_date_time();

  // Opens a file for reading, without waiting: a FIFO or a device is refused, never
  // read, and a symbolic link is followed only where the runner owns it. On failure
  // `error` (when given) holds the errno, ENOENT for a missing file,
  // error_not_regular_file or error_foreign_link.
  std::optional<TextReader> open_text_read(std::string_view name, int* error = nullptr);
  // Replaces a text file with `lines`, each ended by CR LF, as replace_file does.
  // Returns false when the file could not be written.
  bool rewrite_text_file(std::string_view name, const std::vector<std::string>& lines);
  // Reads a text file and replaces it with the lines `change` makes of it, holding the
  // folder's lock and the file's from the read to the rewrite, so that runs at the
  // same time each add to what the others wrote. `change` gets nullptr when the file
  // does not exist (and may be called again when another run made it meanwhile).
  // When the file exists but cannot be read in full, is a link that may not be
  // followed, or a lock stays taken past the wait (lock_wait_ms, or Ctrl-C through
  // the interrupt check), nothing is written, the file stays as it was and a message
  // says why. Returns false when nothing was written.
  bool update_text_file(std::string_view name,
                        const std::function<std::vector<std::string>(TextReader* file)>& change);

  // How replace_file makes the new content and treats a file already there.
  struct Replacement {
    // Writes the new content to `fd`: false with `error` set when it cannot.
    std::function<bool(int fd, int& error)> fill;
    // True: a file already there keeps its owner, group and permission bits (never
    // set-user-ID, set-group-ID or sticky), and a new one gets 0666 less the umask.
    // False: the new file is the runner's, with `mode`.
    bool keep_attributes = true;
    mode_t mode = 0;
    // Where the folder refuses a new file but the file itself may be written, rewrite
    // it in place (keep_attributes only).
    bool in_place_allowed = true;
    // Set: the file as it was read (nullptr: there was none). When it is another
    // file by now, nothing is written and the result is `changed`.
    const struct stat* expected = nullptr;
    bool expect_checked = false;
    // The folder's descriptor where the caller holds it open (its lock), for the sync.
    int folder_fd = -1;
  };
  enum class ReplaceResult { done, failed, changed };
  // Replaces the file at host path `path` with new content: written beside it under a
  // name that is new and unique (unnamed where the file system allows), synced, then
  // renamed over it, so the old content survives any failure whole; the folder is
  // synced after. A symbolic link on the way is followed only where the runner owns
  // it, and a file is never made through a link (the file the runner's own link leads
  // to is replaced in its own folder). A new file only appears where nothing was:
  // should another program make the file meanwhile, the result is `changed`.
  // `error` gets the reason of a failure.
  ReplaceResult replace_file(const std::string& path, const Replacement& how, int& error);

  // What the programs are told about files that could not be used: by default one
  // line on standard error, after the program's name, with control characters shown
  // escaped.
  void set_message_sink(std::function<void(const std::string&)> sink) { message_sink_ = std::move(sink); }
  void message(const std::string& text);
  // Asked while a lock is waited for and during a copy: true (Ctrl-C) ends the wait.
  void set_interrupt_check(std::function<bool()> check) { interrupt_check_ = std::move(check); }
  bool interrupted() { return interrupt_check_ && interrupt_check_(); }
  // How long a lock is waited for. After one wait ran out, later ones in the same run
  // only try once.
  void set_lock_wait_ms(int ms) {
    lock_wait_ms_ = ms;
    lock_gave_up_ = false;
  }

  void set_critical_error_handler(CriticalErrorHandler handler) { critical_handler_ = std::move(handler); }
  // Ctrl-C and Ctrl-Break no longer end the program.
  void trap_ctrl_break();

  std::string host_path(std::string_view name) const;
  const std::string& current_directory() const { return current_directory_; }

  // ---- Drives --------------------------------------------------------------------
  void set_drives(DriveTable drives, std::vector<std::string> problems = {}) {
    drives_ = std::move(drives);
    drive_problems_ = std::move(problems);
  }
  const DriveTable& drives() const { return drives_; }
  // What was wrong with the drive settings, one line each.
  const std::vector<std::string>& drive_problems() const { return drive_problems_; }
  // Interrupt 21h/36h: free bytes on a drive (1 = A:), formed in 64 bits; nothing for
  // an invalid or unreadable drive.
  virtual std::optional<uint64_t> free_space(int drive);
  // The current directory as a DOS path ("A:\QVR"); empty outside every drive.
  std::string current_dos_directory() const;
  // Interrupt 21h/39h.
  bool create_directory(const std::string& dos_path);
  // Whether a folder on the way to `dos_path` below its drive's root is a symbolic
  // link that another user owns: files written there would land wherever that user
  // pointed it. Folders not there yet are no such link.
  bool foreign_link_on_way(const std::string& dos_path) const;
  // Creates or empties a file at a DOS path and writes `bytes`; false when it cannot.
  bool create_file(const std::string& dos_path, std::string_view bytes);
  // Runs a command line through the command processor: COMSPEC if it names an
  // executable, else command.com on PATH, else the built-in processor. Output of the
  // built-in one goes to `screen`; an outside program has the terminal meanwhile.
  // Returns the processor's exit status (128 + the signal when one ended it, 127 when
  // it could not be started): 0 only when the command was carried out.
  virtual int run_command(const std::string& command_line, Screen& screen);

 protected:
  // The real-time clock, read once for each date and time.
  virtual timespec read_clock();
  // Opens an existing file for reading as open_regular_for_read does: the stream, or
  // nullptr with `error` set. `where` gets where the name led.
  virtual FILE* open_read_stream(const std::string& path, int& error, GuardedPath* where);
  // Creates the new content's file in `directory`, for the file named `base`, as
  // create_unique_temporary does: the descriptor, or -errno.
  virtual int create_temporary(const std::string& directory, const std::string& base, std::string& path);
  void report_critical(int error_number);

 private:
  std::string directory() const { return current_directory_.empty() ? "." : current_directory_; }
  ReplaceResult rewrite_in_place(const GuardedPath& where, const Replacement& how, int& error);
  // The deadline of a lock wait that starts now.
  int64_t lock_deadline();
  // Says why a file was left as it was, unless a critical error already said it.
  void tell_unchanged(std::string_view name, const std::string& reason);

  std::string current_directory_;
  CriticalErrorHandler critical_handler_;
  DriveTable drives_{};
  std::vector<std::string> drive_problems_;
  std::function<void(const std::string&)> message_sink_;
  std::function<bool()> interrupt_check_;
  int lock_wait_ms_ = lock_wait_default_ms;
  bool lock_gave_up_ = false;
  int waiting_ms_ = 0;  // how long the current wait may last
  bool critical_raised_ = false;
};

}  // namespace qvr
