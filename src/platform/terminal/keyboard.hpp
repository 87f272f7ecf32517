#pragma once
// The BIOS keyboard: key words (scan code << 8 | ASCII) from a terminal or a script.
#include <cstdint>
#include <deque>
#include <string>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/terminal/key_decoder.hpp"

namespace qvr {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Waits for a key and returns its key word. Once input has ended it returns Esc
  // (011Bh) at once, so loops that wait for their leave key end instead of spinning.
  virtual uint16_t read() = 0;
  // Whether a key is waiting, without waiting and without taking it.
  virtual bool key_waiting() = 0;
  // Input has ended and no decoded key is left.
  virtual bool closed() const = 0;
  // Takes the keyboard over early (no echo from here on), for programs that will read keys.
  virtual void prepare() {}
  // A prompt that discards the keys typed ahead takes what was waiting when it
  // appeared and no more: note_waiting() marks that, discard_noted() drops what is
  // left of it, so an endless input (yes | cplog) never keeps the prompt going.
  virtual void note_waiting() {}
  virtual void discard_noted() {
    for (int i = 0; i < 4096 && key_waiting(); ++i) read();
  }
  // The program ends: bytes it read past the keys it took go back to the terminal for
  // the next program.
  virtual void give_back_unread() {}
};

// Keys from a script, for tests. When the script runs out the keyboard is closed,
// unless a refill function supplies more.
class ScriptedKeyboard : public Keyboard {
 public:
  ScriptedKeyboard() = default;
  ScriptedKeyboard(std::initializer_list<uint16_t> keys) : keys_(keys) {}
  void push(uint16_t key) { keys_.push_back(key); }
  void push_text(std::string_view ascii);
  // Called by read() when the script is empty; may push keys (e.g. to look at the
  // screen at the moment the program waits).
  void on_wait(std::function<void(ScriptedKeyboard&)> refill) { refill_ = std::move(refill); }

  uint16_t read() override;
  bool key_waiting() override { return !keys_.empty(); }
  bool closed() const override { return keys_.empty() && !refill_; }

  void note_waiting() override {
    noted_ = keys_.size();
    reads_at_note_ = reads_;
  }
  void discard_noted() override;

  size_t remaining() const { return keys_.size(); }
  int reads() const { return reads_; }
  int waits() const { return waits_; }

 private:
  std::deque<uint16_t> keys_;
  std::function<void(ScriptedKeyboard&)> refill_;
  int reads_ = 0;
  int waits_ = 0;  // reads that found no key typed ahead
  size_t noted_ = 0;
  int reads_at_note_ = 0;
};

// Keys from the terminal (or any byte stream) on a file descriptor; fd -1 is a
// keyboard that is left alone: every wait ends at once as if input had ended.
class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(int fd);
  uint16_t read() override;
  bool key_waiting() override;
  bool closed() const override { return eof_ && decoded_.empty(); }
  void prepare() override;
  void note_waiting() override;
  void discard_noted() override;
  void give_back_unread() override;
  // Called when a read finds no key decoded and is about to wait on the terminal.
  std::function<void()> before_wait;

 private:
  void ensure_ready();
  // Reads what is available, waiting up to timeout_ms (-1: until something comes).
  void pump(int timeout_ms);

  // Feeds one byte read from the terminal; keeps the raw bytes of every key not yet
  // taken, so that they can be given back.
  void feed(uint8_t byte, int64_t now, std::vector<uint16_t>& out);
  void settle(int64_t now, std::vector<uint16_t>& out);
  void keep(const std::vector<uint16_t>& out, size_t from);
  uint16_t take();

  int fd_;
  bool ready_ = false;
  bool eof_ = false;
  KeyDecoder decoder_;
  std::deque<uint16_t> decoded_;
  std::deque<std::string> decoded_raw_;  // the bytes each decoded key came from
  std::string raw_;  // bytes fed that belong to no decoded key yet
  uint64_t bytes_read_ = 0;
  uint64_t noted_bytes_ = 0;
  bool given_back_ = false;
};

}  // namespace qvr
