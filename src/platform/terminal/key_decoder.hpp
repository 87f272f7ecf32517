#pragma once
// Turns the bytes a terminal sends into BIOS key words (scan code << 8 | ASCII).
// A pure state machine: it is fed bytes with the time they arrived, and asked to
// settle a pending Esc once its time is up. Nothing here touches a terminal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvr {

namespace keys {
constexpr uint16_t enter = 0x1C0D, esc = 0x011B, backspace = 0x0E08, tab = 0x0F09, ctrl_c = 0x2E03;
constexpr uint16_t up = 0x4800, down = 0x5000, left = 0x4B00, right = 0x4D00;
constexpr uint16_t home = 0x4700, end = 0x4F00, page_up = 0x4900, page_down = 0x5100;
constexpr uint16_t insert = 0x5200, del = 0x5300, shift_tab = 0x0F00;
constexpr uint16_t f1 = 0x3B00, f10 = 0x4400;
// The enhanced keyboard's F11 and F12, plain, with Shift, Ctrl and Alt.
constexpr uint16_t f11 = 0x8500, f12 = 0x8600, shift_f11 = 0x8700, shift_f12 = 0x8800;
constexpr uint16_t ctrl_f11 = 0x8900, ctrl_f12 = 0x8A00, alt_f11 = 0x8B00, alt_f12 = 0x8C00;
constexpr uint16_t ctrl_left = 0x7300, ctrl_right = 0x7400, ctrl_end = 0x7500, ctrl_page_down = 0x7600;
constexpr uint16_t ctrl_home = 0x7700, ctrl_page_up = 0x8400;
// F1..F10 with no modifier, Shift, Ctrl or Alt.
constexpr uint16_t function_key(int n, int modifier_base = 0x3B) {
  return static_cast<uint16_t>((modifier_base + n - 1) << 8);
}
// The code `read_key` returns for a key word: the ASCII byte alone, or the scan code
// with no ASCII byte (Enter gives 0Dh, F1 3B00h).
constexpr uint16_t code(uint16_t word) {
  return (word & 0x00FF) != 0 ? static_cast<uint16_t>(word & 0x00FF) : static_cast<uint16_t>(word & 0xFF00);
}
}  // namespace keys

// The BIOS key word of an ASCII character typed on a US keyboard.
uint16_t ascii_key(uint8_t ascii);

class KeyDecoder {
 public:
  static constexpr int64_t esc_timeout_ms = 50;

  // Adds a terminal-specific sequence (from terminfo); it takes precedence over
  // the built-in forms.
  void add_sequence(std::string_view bytes, uint16_t key);
  // The Linux console numbers Shift-F1..F8 as F13..F20 ("ESC [ 25 ~".."ESC [ 34 ~"),
  // where rxvt's same bytes are Shift-F3..F10.
  void set_linux_console(bool on) { linux_console_ = on; }
  // Whether the terminal sends Alt with a key as Esc followed by the key's sequence
  // (rxvt-unicode, tmux): then Esc with a whole sequence right behind it is that key
  // with Alt. Elsewhere Esc followed by a sequence is two keys.
  void set_esc_prefixes_alt(bool on) { esc_prefixes_alt_ = on; }

  // The input paused here (nothing followed at once): an Esc held now was typed on
  // its own, so what comes next starts a key of its own, whatever it is.
  void pause() {
    if (buffer_ == "\x1b") esc_alone_ = true;
  }
  // The bytes the decoder holds that belong to no key yet.
  std::string pending_raw() const { return buffer_ + utf8_raw_; }

  // Feeds one byte that arrived at `now_ms`; decoded keys are appended to `out`.
  void feed(uint8_t byte, int64_t now_ms, std::vector<uint16_t>& out);
  // Settles a pending Esc whose time is up.
  void tick(int64_t now_ms, std::vector<uint16_t>& out);
  // When tick must be called, if anything is pending.
  std::optional<int64_t> deadline() const;
  bool pending() const { return !buffer_.empty() || discarding_; }

  // Convenience for tests and fuzzing: all keys of a byte string fed at one time,
  // then the timeout run out.
  std::vector<uint16_t> decode_all(std::string_view bytes);

 private:
  enum class Parse { incomplete, done };
  void start(uint8_t byte, int64_t now_ms, std::vector<uint16_t>& out);
  Parse parse_escape(std::vector<uint16_t>& out);
  Parse parse_sequence(std::string_view seq, std::vector<uint16_t>& out);
  void settle_timeout(std::vector<uint16_t>& out);

  std::string buffer_;  // an escape sequence in progress, starting with ESC
  bool discarding_ = false;  // inside an overlong sequence, dropped up to its final byte
  int64_t started_ms_ = 0;
  char32_t utf8_code_ = 0;
  int utf8_needed_ = 0;
  std::string utf8_raw_;
  bool esc_alone_ = false;
  bool esc_prefixes_alt_ = false;
  std::vector<std::pair<std::string, uint16_t>> extra_;
  bool linux_console_ = false;
};

}  // namespace qvr
