#include "platform/terminal/key_decoder.hpp"

#include <array>
#include <cstdlib>

#include "platform/terminal/cp437.hpp"

namespace qvr {
namespace {

// US-layout scan codes of the printable ASCII characters 20h-7Eh.
constexpr std::array<uint8_t, 95> printable_scan = {
    // ' '   !     "     #     $     %     &     '     (     )     *     +     ,     -     .     /
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    // 0     1     2     3     4     5     6     7     8     9     :     ;     <     =     >     ?
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    // @     A     B     C     D     E     F     G     H     I     J     K     L     M     N     O
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // P     Q     R     S     T     U     V     W     X     Y     Z     [     \     ]     ^     _
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    // `     a-o (as A-O)                                                                    
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    // p-z (as P-Z)                                                      {     |     }     ~
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29};

enum class Modifier { none, shift, ctrl, alt };

// xterm's modifier parameter: 1 + (1 shift) + (2 alt) + (4 ctrl).
Modifier modifier_of(int parameter) {
  if (parameter < 2) return Modifier::none;
  int bits = parameter - 1;
  if (bits & 4) return Modifier::ctrl;
  if (bits & 2) return Modifier::alt;
  if (bits & 1) return Modifier::shift;
  return Modifier::none;
}

uint16_t function_key(int n, Modifier m) {
  if (n == 11 || n == 12) {
    static constexpr uint16_t f11[] = {keys::f11, keys::shift_f11, keys::ctrl_f11, keys::alt_f11};
    static constexpr uint16_t f12[] = {keys::f12, keys::shift_f12, keys::ctrl_f12, keys::alt_f12};
    return (n == 11 ? f11 : f12)[static_cast<int>(m)];
  }
  switch (m) {
    case Modifier::shift: return keys::function_key(n, 0x54);
    case Modifier::ctrl: return keys::function_key(n, 0x5E);
    case Modifier::alt: return keys::function_key(n, 0x68);
    default: return keys::function_key(n);
  }
}

// Cursor keys; the BIOS gives Ctrl forms for Left, Right, Home, End, PgUp and PgDn only.
uint16_t cursor_key(uint16_t plain, Modifier m) {
  if (m != Modifier::ctrl) return plain;
  switch (plain) {
    case keys::left: return keys::ctrl_left;
    case keys::right: return keys::ctrl_right;
    case keys::home: return keys::ctrl_home;
    case keys::end: return keys::ctrl_end;
    case keys::page_up: return keys::ctrl_page_up;
    case keys::page_down: return keys::ctrl_page_down;
    default: return plain;
  }
}

// Keys named by the final byte of CSI or SS3 sequences ("ESC [ A", "ESC O P").
uint16_t letter_key(char final, Modifier m) {
  switch (final) {
    case 'A': return cursor_key(keys::up, m);
    case 'B': return cursor_key(keys::down, m);
    case 'C': return cursor_key(keys::right, m);
    case 'D': return cursor_key(keys::left, m);
    case 'H': return cursor_key(keys::home, m);
    case 'F': return cursor_key(keys::end, m);
    case 'P': return function_key(1, m);
    case 'Q': return function_key(2, m);
    case 'R': return function_key(3, m);
    case 'S': return function_key(4, m);
    default: return 0;
  }
}

// "ESC [ n ~" keys (vt220, xterm, the Linux console, rxvt, tmux).
//   n      key                          n      key
//   1, 7   Home                         11-15  F1-F5
//   2      Insert                       17-21  F6-F10
//   3      Delete                       23, 24 F11, F12 (rxvt sends these for Shift-F1, F2 too)
//   4, 8   End                          25-34  rxvt: Shift-F3..F10; Linux console: Shift-F1..F8
//   5, 6   Page Up, Page Down
uint16_t tilde_key(int n, Modifier m, bool linux_console) {
  // The function-key numbers 25-34 with their gaps (27 and 30 are not used).
  static constexpr int shifted_key[] = {1, 2, 0, 3, 4, 0, 5, 6, 7, 8};
  switch (n) {
    case 1: case 7: return cursor_key(keys::home, m);
    case 2: return keys::insert;
    case 3: return keys::del;
    case 4: case 8: return cursor_key(keys::end, m);
    case 5: return cursor_key(keys::page_up, m);
    case 6: return cursor_key(keys::page_down, m);
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10, m);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11, m);
    case 23: case 24: return function_key(n - 12, m);
    case 25: case 26: case 28: case 29: case 31: case 32: case 33: case 34: {
      // Shift is part of the key; rxvt's "^" and "@" forms add Ctrl (Ctrl wins).
      int key = shifted_key[n - 25] + (linux_console ? 0 : 2);
      return function_key(key, m == Modifier::ctrl || m == Modifier::alt ? m : Modifier::shift);
    }
    default: return 0;
  }
}

// SS3 keys of the keypad in application mode, read as with NumLock off.
uint16_t keypad_key(char final) {
  switch (final) {
    case 'M': return keys::enter;
    case 'j': return ascii_key('*');
    case 'k': return ascii_key('+');
    case 'm': return ascii_key('-');
    case 'o': return ascii_key('/');
    case 'n': return keys::del;
    case 'p': return keys::insert;
    case 'q': return keys::end;
    case 'r': return keys::down;
    case 's': return keys::page_down;
    case 't': return keys::left;
    case 'v': return keys::right;
    case 'w': return keys::home;
    case 'x': return keys::up;
    case 'y': return keys::page_up;
    default: return 0;
  }
}

// Alt with a letter or digit gives the key's scan code and no ASCII.
uint16_t alt_key(uint8_t byte) {
  if (byte >= 'a' && byte <= 'z') byte = static_cast<uint8_t>(byte - 'a' + 'A');
  if (byte >= 'A' && byte <= 'Z') return static_cast<uint16_t>(ascii_key(byte) & 0xFF00);
  if (byte >= '1' && byte <= '9') return static_cast<uint16_t>((0x78 + byte - '1') << 8);
  if (byte == '0') return 0x8100;
  if (byte == '-') return 0x8200;
  if (byte == '=') return 0x8300;
  return 0;
}

// A key sent with Alt by a terminal that prefixes Esc: what xterm's modifier
// parameter gives for the same keys (Alt with cursor and editing keys is the key).
uint16_t with_alt(uint16_t key) {
  if (key >= keys::f1 && key <= keys::f10 && (key & 0xFF) == 0) return static_cast<uint16_t>(key + 0x2D00);
  if (key == keys::f11) return keys::alt_f11;
  if (key == keys::f12) return keys::alt_f12;
  return key;
}

struct Parameters {
  int first = 1;
  int second = 1;
  bool private_marker = false;
};

Parameters parse_parameters(std::string_view text) {
  Parameters p;
  if (!text.empty() && (text[0] == '<' || text[0] == '=' || text[0] == '>' || text[0] == '?')) {
    p.private_marker = true;
    return p;
  }
  int index = 0;
  int value = 0;
  bool any = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (value < 10000) value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      if (index == 0) p.first = any ? value : 1;
      else if (index == 1) p.second = any ? value : 1;
      ++index;
      value = 0;
      any = false;
    }
  }
  if (index == 0) p.first = any ? value : 1;
  else if (index == 1) p.second = any ? value : 1;
  return p;
}

constexpr size_t longest_sequence = 32;

}  // namespace

uint16_t ascii_key(uint8_t ascii) {
  if (ascii >= 0x20 && ascii <= 0x7E) return static_cast<uint16_t>(printable_scan[ascii - 0x20] << 8 | ascii);
  switch (ascii) {
    case 0x00: return 0x0300;  // Ctrl-@
    case 0x08: case 0x7F: return keys::backspace;
    case 0x09: return keys::tab;
    case 0x0A: case 0x0D: return keys::enter;
    case 0x1B: return keys::esc;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: break;
  }
  if (ascii >= 0x01 && ascii <= 0x1A) {
    // Ctrl with a letter: the letter's scan code and the control code.
    return static_cast<uint16_t>(printable_scan['A' + ascii - 1 - 0x20] << 8 | ascii);
  }
  return 0;
}

void KeyDecoder::add_sequence(std::string_view bytes, uint16_t key) {
  if (bytes.size() < 2 || bytes[0] != '\x1b' || bytes.size() > longest_sequence) return;
  extra_.emplace_back(std::string(bytes), key);
}

std::optional<int64_t> KeyDecoder::deadline() const {
  if (!pending()) return std::nullopt;
  return started_ms_ + esc_timeout_ms;
}

void KeyDecoder::tick(int64_t now_ms, std::vector<uint16_t>& out) {
  if (discarding_ && buffer_.empty() && now_ms >= started_ms_ + esc_timeout_ms) discarding_ = false;
  if (!buffer_.empty() && now_ms >= started_ms_ + esc_timeout_ms) settle_timeout(out);
}

void KeyDecoder::settle_timeout(std::vector<uint16_t>& out) {
  // What was typed is not a sequence after all: Esc alone, or Esc then a key typed
  // quickly. An incomplete longer sequence is dropped whole.
  esc_alone_ = false;
  if (buffer_.size() == 1) {
    out.push_back(keys::esc);
  } else if (buffer_ == "\x1b\x1b") {
    out.push_back(keys::esc);
    out.push_back(keys::esc);
  } else if (buffer_.size() == 2) {
    uint8_t second = static_cast<uint8_t>(buffer_[1]);
    if (uint16_t alt = alt_key(second)) {
      out.push_back(alt);
    } else {
      out.push_back(keys::esc);
      if (uint16_t k = ascii_key(second)) out.push_back(k);
    }
  }
  buffer_.clear();
}

void KeyDecoder::feed(uint8_t byte, int64_t now_ms, std::vector<uint16_t>& out) {
  tick(now_ms, out);
  if (discarding_) {
    if (byte >= 0x20 && byte != 0x7F) {
      if (byte >= 0x40 && byte <= 0x7E) discarding_ = false;
      return;
    }
    discarding_ = false;  // a control byte ends it and is taken as a key
  }
  if (utf8_needed_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      utf8_code_ = (utf8_code_ << 6) | (byte & 0x3F);
      utf8_raw_ += static_cast<char>(byte);
      if (--utf8_needed_ == 0) {
        utf8_raw_.clear();
        if (auto cp = unicode_to_cp437(utf8_code_); cp && *cp >= 0x80) out.push_back(*cp);
      }
      return;
    }
    utf8_needed_ = 0;  // a broken character is dropped; the byte starts afresh
    utf8_raw_.clear();
  }
  if (buffer_.empty()) {
    start(byte, now_ms, out);
    return;
  }
  if (buffer_ == "\x1b\x1b" && byte != '[' && byte != 'O') {
    // Esc, then Esc with an ordinary byte: the first stands alone.
    out.push_back(keys::esc);
    buffer_.assign(1, '\x1b');
  }
  if (buffer_.size() == 1 && esc_alone_) {
    esc_alone_ = false;
    if (byte != '[' && byte != 'O') {
      // Esc typed on its own, then a key: two keys, never Alt with the second.
      out.push_back(keys::esc);
      buffer_.clear();
      start(byte, now_ms, out);
      return;
    }
  }
  if (byte == 0x1B && buffer_.size() == 1) {
    if (esc_prefixes_alt_) {
      buffer_ += '\x1b';  // Alt with a key, if a sequence follows
      return;
    }
    out.push_back(keys::esc);  // Esc typed twice: the first stands alone
    started_ms_ = now_ms;
    return;
  }
  if (byte < 0x20 || byte == 0x7F) {
    // A control byte cannot continue a sequence: drop what was pending, then take it.
    if (buffer_ == "\x1b") out.push_back(keys::esc);
    buffer_.clear();
    start(byte, now_ms, out);
    return;
  }
  buffer_ += static_cast<char>(byte);
  if (parse_escape(out) == Parse::done) buffer_.clear();
}

void KeyDecoder::start(uint8_t byte, int64_t now_ms, std::vector<uint16_t>& out) {
  esc_alone_ = false;
  if (byte == 0x1B) {
    buffer_.assign(1, '\x1b');
    started_ms_ = now_ms;
    return;
  }
  if (byte >= 0x80) {
    if ((byte & 0xE0) == 0xC0) { utf8_code_ = byte & 0x1F; utf8_needed_ = 1; }
    else if ((byte & 0xF0) == 0xE0) { utf8_code_ = byte & 0x0F; utf8_needed_ = 2; }
    else if ((byte & 0xF8) == 0xF0) { utf8_code_ = byte & 0x07; utf8_needed_ = 3; }
    if (utf8_needed_ > 0) utf8_raw_.assign(1, static_cast<char>(byte));
    return;  // stray continuation bytes are dropped
  }
  if (uint16_t k = ascii_key(byte)) out.push_back(k);
}

KeyDecoder::Parse KeyDecoder::parse_escape(std::vector<uint16_t>& out) {
  if (buffer_.size() > 2 && buffer_[1] == '\x1b') {
    // Esc with a whole key's sequence right behind it: that key with Alt.
    std::vector<uint16_t> key;
    Parse parse = parse_sequence(std::string_view(buffer_).substr(1), key);
    for (uint16_t k : key) out.push_back(with_alt(k));
    return parse;
  }
  return parse_sequence(buffer_, out);
}

KeyDecoder::Parse KeyDecoder::parse_sequence(std::string_view seq, std::vector<uint16_t>& out) {
  for (const auto& [bytes, key] : extra_) {
    if (bytes == seq) {
      out.push_back(key);
      return Parse::done;
    }
  }
  if (seq.size() > longest_sequence) {
    discarding_ = true;  // runaway: swallow the rest up to its final byte
    return Parse::done;
  }
  char introducer = seq[1];
  if (introducer == '[') {
    if (seq.size() == 2) return Parse::incomplete;
    if (seq[2] == '[') {
      // The Linux console's F1-F5: ESC [ [ A .. E.
      if (seq.size() == 3) return Parse::incomplete;
      char f = seq[3];
      if (f >= 'A' && f <= 'E') out.push_back(keys::function_key(f - 'A' + 1));
      return Parse::done;
    }
    char last = seq.back();
    bool rxvt_final = (last == '$' || last == '^' || last == '@') && seq.size() > 3;
    if (!rxvt_final && !(last >= 0x40 && last <= 0x7E)) return Parse::incomplete;
    std::string_view params(seq.data() + 2, seq.size() - 3);
    if (last == 'M' && params.empty()) return Parse::done;  // mouse reports are never asked for
    // st outside keypad-transmit mode: "ESC [ P" is Delete, "ESC [ 4 h" Insert.
    if (last == 'P' && params.empty()) {
      out.push_back(keys::del);
      return Parse::done;
    }
    if (last == 'h' && params == "4") {
      out.push_back(keys::insert);
      return Parse::done;
    }
    Parameters p = parse_parameters(params);
    if (p.private_marker) return Parse::done;
    uint16_t key = 0;
    if (last == '~' || last == '^' || last == '$' || last == '@') {
      Modifier m = modifier_of(p.second);
      if (last == '^' || last == '@') m = Modifier::ctrl;
      if (last == '$') m = Modifier::shift;
      key = tilde_key(p.first, m, linux_console_);
    } else if (last == 'Z') {
      key = keys::shift_tab;
    } else {
      // "ESC [ 1 ; 5 C" carries the modifier second; "ESC [ 5 C" (old forms) first.
      key = letter_key(last, modifier_of(params.find(';') != std::string_view::npos ? p.second : p.first));
    }
    if (key) out.push_back(key);
    return Parse::done;
  }
  if (introducer == 'O') {
    if (seq.size() == 2) return Parse::incomplete;
    char last = seq.back();
    if (last >= '0' && last <= '9') return Parse::incomplete;  // "ESC O 2 P": modifier first
    if (last == ';') return Parse::incomplete;
    std::string_view params(seq.data() + 2, seq.size() - 3);
    Parameters p = parse_parameters(params);
    Modifier m = modifier_of(params.find(';') != std::string_view::npos ? p.second : p.first);
    uint16_t key = letter_key(last, m);
    if (!key) key = keypad_key(last);
    if (key) out.push_back(key);
    return Parse::done;
  }
  // Esc followed by an ordinary key within the timeout: Alt with that key, or Esc then it.
  uint8_t second = static_cast<uint8_t>(introducer);
  if (uint16_t alt = alt_key(second)) {
    out.push_back(alt);
  } else {
    out.push_back(keys::esc);
    if (second >= 0x80) {
      start(second, started_ms_, out);
      return Parse::done;
    }
    if (uint16_t k = ascii_key(second)) out.push_back(k);
  }
  return Parse::done;
}

std::vector<uint16_t> KeyDecoder::decode_all(std::string_view bytes) {
  std::vector<uint16_t> out;
  for (char c : bytes) feed(static_cast<uint8_t>(c), 0, out);
  tick(esc_timeout_ms, out);
  return out;
}

}  // namespace qvr
