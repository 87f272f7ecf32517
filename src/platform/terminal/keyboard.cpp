#include "platform/terminal/keyboard.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/terminal/terminal.hpp"
#include "platform/terminal/terminfo.hpp"

namespace qvr {

void ScriptedKeyboard::push_text(std::string_view ascii) {
  for (char c : ascii) keys_.push_back(ascii_key(static_cast<uint8_t>(c)));
}

uint16_t ScriptedKeyboard::read() {
  ++reads_;
  if (keys_.empty()) {
    ++waits_;
    if (refill_) refill_(*this);
  }
  if (keys_.empty()) return keys::esc;
  uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void ScriptedKeyboard::discard_noted() {
  size_t taken = static_cast<size_t>(reads_ - reads_at_note_);
  size_t left = noted_ > taken ? noted_ - taken : 0;
  while (left > 0 && !keys_.empty()) {
    keys_.pop_front();
    --left;
  }
  noted_ = 0;
}

namespace {

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Bytes that can be read at once without waiting; 0 where the input cannot tell
// (a character device such as /dev/zero).
uint64_t bytes_available(int fd) {
  int n = 0;
  if (ioctl(fd, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<uint64_t>(n);
}

// Sequences this terminal's terminfo entry names, so unusual terminals work too.
void add_terminfo_keys(KeyDecoder& decoder, int fd) {
  struct Capability {
    const char* name;
    uint16_t key;
  };
  static const Capability capabilities[] = {
      {"kf1", keys::function_key(1)}, {"kf2", keys::function_key(2)}, {"kf3", keys::function_key(3)},
      {"kf4", keys::function_key(4)}, {"kf5", keys::function_key(5)}, {"kf6", keys::function_key(6)},
      {"kf7", keys::function_key(7)}, {"kf8", keys::function_key(8)}, {"kf9", keys::function_key(9)},
      {"kf10", keys::function_key(10)}, {"kf11", keys::f11}, {"kf12", keys::f12},
      {"kcuu1", keys::up}, {"kcud1", keys::down},
      {"kcub1", keys::left}, {"kcuf1", keys::right}, {"khome", keys::home}, {"kend", keys::end},
      {"kdch1", keys::del}};
  std::vector<const char*> names;
  for (const auto& cap : capabilities) names.push_back(cap.name);
  names.push_back("smkx");
  names.push_back("rmkx");
  std::vector<std::string> values = read_terminfo_strings(fd, names);
  for (size_t i = 0; i < std::size(capabilities); ++i)
    if (!values[i].empty()) decoder.add_sequence(values[i], capabilities[i].key);
  // The keys above are what the terminal sends in keypad-transmit mode, which curses
  // programs switch on too: without it st sends "ESC [ P" for Delete, for instance.
  terminal_set_keypad(values[std::size(capabilities)], values[std::size(capabilities) + 1]);
}

// Terminals that send Alt with a key as Esc followed by the key's own sequence
// (rxvt-unicode, tmux, screen); xterm, st and the Linux console send modifier
// parameters instead, so there Esc followed by a key is two keys.
bool prefixes_esc_for_alt(const char* term) {
  if (term == nullptr) return true;
  std::string_view name(term);
  if (name.starts_with("vt")) return false;  // vt100, vt220 and the like
  for (std::string_view own : {"xterm", "st", "linux"}) {
    if (name == own || name.starts_with(std::string(own) + "-")) return false;
  }
  return true;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd) {
  if (fd_ < 0) {
    eof_ = true;
    ready_ = true;
  }
}

void TerminalKeyboard::prepare() { ensure_ready(); }

void TerminalKeyboard::ensure_ready() {
  if (ready_) return;
  ready_ = true;
  if (isatty(fd_)) {
    const char* term = std::getenv("TERM");
    decoder_.set_linux_console(term != nullptr && std::string_view(term).starts_with("linux"));
    decoder_.set_esc_prefixes_alt(prefixes_esc_for_alt(term));
    add_terminfo_keys(decoder_, fd_);
    terminal_raw(false);
  }
}

void TerminalKeyboard::keep(const std::vector<uint16_t>& out, size_t from) {
  // The bytes fed so far that the decoder no longer holds belong to the keys it gave
  // out: an Esc it settled alone is one byte, the last key takes the rest.
  std::string pending = decoder_.pending_raw();
  size_t used = raw_.size() >= pending.size() ? raw_.size() - pending.size() : 0;
  std::string bytes = raw_.substr(0, used);
  raw_.erase(0, used);
  for (size_t i = from; i < out.size(); ++i) {
    decoded_.push_back(out[i]);
    if (i + 1 < out.size()) {
      size_t one = bytes.empty() ? 0 : 1;
      decoded_raw_.push_back(bytes.substr(0, one));
      bytes.erase(0, one);
    } else {
      decoded_raw_.push_back(bytes);
    }
  }
}

void TerminalKeyboard::feed(uint8_t byte, int64_t now, std::vector<uint16_t>& out) {
  size_t from = out.size();
  raw_ += static_cast<char>(byte);
  ++bytes_read_;
  decoder_.feed(byte, now, out);
  keep(out, from);
}

void TerminalKeyboard::settle(int64_t now, std::vector<uint16_t>& out) {
  size_t from = out.size();
  decoder_.tick(now, out);
  if (out.size() > from || !decoder_.pending()) keep(out, from);
}

void TerminalKeyboard::pump(int timeout_ms) {
  std::vector<uint16_t> out;
  pollfd pfd{fd_, POLLIN, 0};
  int ready = poll(&pfd, 1, 0);
  if (ready == 0 && timeout_ms != 0) {
    // Nothing followed at once: what comes next was typed after a pause, so an Esc
    // the decoder holds was a key of its own.
    decoder_.pause();
    ready = poll(&pfd, 1, timeout_ms);
  }
  int64_t now = monotonic_ms();
  // One byte at a time, and no further than the end of one whole key: what is typed
  // ahead stays in the terminal for the next read, or for the next program, as the
  // PC's keyboard buffer kept it.
  while (ready > 0) {
    unsigned char byte = 0;
    ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) {
      feed(byte, now, out);
      if (!out.empty()) break;
      ready = poll(&pfd, 1, 0);
      continue;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      eof_ = true;
      settle(now + KeyDecoder::esc_timeout_ms, out);  // a pending Esc is complete now
    }
    break;
  }
  settle(now, out);
}

uint16_t TerminalKeyboard::take() {
  uint16_t key = decoded_.front();
  decoded_.pop_front();
  decoded_raw_.pop_front();
  return key;
}

uint16_t TerminalKeyboard::read() {
  ensure_ready();
  // While a key is awaited Ctrl-C is a key (03h), not an interrupt.
  terminal_raw(true);
  if (decoded_.empty() && !eof_ && before_wait) before_wait();
  while (decoded_.empty() && !eof_) {
    int timeout = -1;
    if (auto deadline = decoder_.deadline()) {
      int64_t left = *deadline - monotonic_ms();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pump(timeout);
    terminal_service();  // a resize while the key is awaited redraws at once
  }
  terminal_raw(false);
  if (decoded_.empty()) return keys::esc;
  return take();
}

bool TerminalKeyboard::key_waiting() {
  ensure_ready();
  if (decoded_.empty() && !eof_) pump(0);
  // A sequence in progress is settled first (at most the Esc timeout), so a caller
  // that drains the keyboard never waits for a key that is not there.
  while (decoded_.empty() && decoder_.pending() && !eof_) {
    int64_t left = decoder_.deadline().value_or(0) - monotonic_ms();
    pump(left > 0 ? static_cast<int>(left) : 0);
  }
  return !decoded_.empty();
}

void TerminalKeyboard::note_waiting() {
  ensure_ready();
  noted_bytes_ = eof_ ? bytes_read_ : bytes_read_ + bytes_available(fd_);
}

void TerminalKeyboard::discard_noted() {
  while (!decoded_.empty()) take();
  // Bytes that were waiting are read in blocks; a key cut at the end of them is read
  // to its end.
  char block[4096];
  while (!eof_ && bytes_read_ < noted_bytes_) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof block, noted_bytes_ - bytes_read_));
    ssize_t n = ::read(fd_, block, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::vector<uint16_t> out;
    for (ssize_t i = 0; i < n; ++i) feed(static_cast<uint8_t>(block[i]), monotonic_ms(), out);
    while (!decoded_.empty()) take();
  }
  while (decoder_.pending() && !eof_ && bytes_available(fd_) > 0) {
    pump(0);
    while (!decoded_.empty()) take();
  }
  noted_bytes_ = bytes_read_;
}

void TerminalKeyboard::give_back_unread() {
  if (given_back_ || fd_ < 0 || !isatty(fd_) || tcgetpgrp(fd_) != getpgrp()) return;
  given_back_ = true;  // once: the program ends
  std::string bytes;
  for (const std::string& raw : decoded_raw_) bytes += raw;
  bytes += decoder_.pending_raw();
  if (bytes.empty()) return;
  // What the terminal still holds goes back behind them, in the order it was typed.
  pollfd pfd{fd_, POLLIN, 0};
  while (poll(&pfd, 1, 0) > 0) {
    char block[256];
    ssize_t n = ::read(fd_, block, sizeof block);
    if (n <= 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  for (char c : bytes) {
    if (ioctl(fd_, TIOCSTI, &c) != 0) break;  // refused (dev.tty.legacy_tiocsti=0): lost
  }
  decoded_.clear();
  decoded_raw_.clear();
}

}  // namespace qvr
