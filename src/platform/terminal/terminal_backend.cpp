#include "platform/terminal/terminal_backend.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/terminal/cp437.hpp"
#include "platform/terminal/screen_backends.hpp"
#include "platform/terminal/terminal.hpp"
#include "platform/terminal/terminfo.hpp"

namespace qvr {

std::string sgr_for_attribute(uint8_t attr, bool painted) {
  static constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  std::string out = "\x1b[0;";
  if (painted) {
    if (fg >= 8) out += "1;";
    out += std::to_string(fg < 8 ? 30 + ansi[fg] : 90 + ansi[fg - 8]);
    out += ';';
    out += std::to_string(40 + ansi[bg]);
  } else {
    if (fg == 7) out += "39";
    else if (fg < 8) out += std::to_string(30 + ansi[fg]);
    else out += std::to_string(90 + ansi[fg - 8]);
    out += ';';
    out += bg == 0 ? "49" : std::to_string(40 + ansi[bg]);
  }
  if (attr & 0x80) out += ";5";
  out += 'm';
  return out;
}

namespace {
// Colours back to the terminal's own, auto-wrap on, cursor shown.
constexpr std::string_view give_back_sequence = "\x1b[0m\x1b[?7h\x1b[?25h";
// No auto-wrap: the last cell of the last row must not scroll.
constexpr std::string_view no_wrap_sequence = "\x1b[?7l";

std::string cursor_to(int row, int col) {
  return "\x1b[" + std::to_string(row) + ';' + std::to_string(col) + 'H';
}
}  // namespace

namespace {
// Whether the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8. A locale whose
// name says UTF-8 is taken at its word, installed or not: a statically linked program
// cannot load the character set of an installed UTF-8 locale (the C library would
// need a module it cannot load), and reads it as ASCII. Any other locale is asked.
bool locale_name_says_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string text(value);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
  }
  return false;
}
}  // namespace

bool locale_is_utf8() {
  if (locale_name_says_utf8()) return true;
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    freelocale(locale);
    return utf8;
  }
  return false;
}

void tell_narrow_terminal(int cols) {
  static bool told = false;
  if (told) return;
  told = true;
  std::string text = std::string(program_invocation_short_name) + ": the screen needs 80 columns; this terminal has " +
                     std::to_string(cols) + "\n";
  write_all(STDERR_FILENO, text);
}

TerminalBackend::TerminalBackend(int fd) : fd_(fd) {
  query_size();
  choose_glyphs();
}

void TerminalBackend::choose_glyphs() {
  if (locale_is_utf8()) {
    set_glyphs(Glyphs::utf8);
    return;
  }
  std::vector<std::string> caps = read_terminfo_strings(fd_, {"smacs", "rmacs", "acsc"});
  if (!caps[0].empty() && !caps[1].empty() && !caps[2].empty()) set_glyphs(Glyphs::line_drawing, caps[0], caps[1], caps[2]);
  else set_glyphs(Glyphs::ascii);
}

void TerminalBackend::set_glyphs(Glyphs glyphs, std::string enter, std::string leave, std::string_view acsc) {
  glyphs_ = glyphs;
  acs_enter_ = std::move(enter);
  acs_leave_ = std::move(leave);
  acs_.fill(0);
  // acsc pairs each VT100 line-drawing character with the one this terminal takes.
  for (size_t i = 0; i + 1 < acsc.size(); i += 2) {
    auto vt100 = static_cast<unsigned char>(acsc[i]);
    if (vt100 < acs_.size()) acs_[vt100] = acsc[i + 1];
  }
}

void TerminalBackend::append_glyph(std::string& out, uint8_t ch, bool& line_drawing) const {
  if (glyphs_ == Glyphs::utf8) {
    append_utf8(out, cp437_to_unicode(ch));
    return;
  }
  if (glyphs_ == Glyphs::line_drawing) {
    char vt100 = cp437_to_acs(ch);
    char drawn = vt100 != 0 ? acs_[static_cast<unsigned char>(vt100)] : 0;
    if (drawn != 0) {
      if (!line_drawing) out += acs_enter_;
      line_drawing = true;
      out += drawn;
      return;
    }
    if (line_drawing) out += acs_leave_;
    line_drawing = false;
  }
  out += cp437_to_ascii(ch);
}

void TerminalBackend::query_size() {
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) set_size(ws.ws_row, ws.ws_col);
}

void TerminalBackend::set_size(int rows, int cols) {
  term_rows_ = rows;
  term_cols_ = cols;
  if (term_rows_ >= CellScreen::rows) top_ = 1;
  else top_ = std::min(top_, CellScreen::rows - term_rows_ + 1);
}

void TerminalBackend::forget() {
  known_.fill(false);
  attr_ = -1;
  shown_cursor_row_ = shown_cursor_col_ = 0;
}

// Moves the window of a short terminal so that it holds the cursor's row, where the
// program writes or waits; what leaves the window is kept in the cell screen.
bool TerminalBackend::scroll_window_to(int cursor_row) {
  int shown = std::min(term_rows_, CellScreen::rows);
  int top = top_;
  if (cursor_row < top) top = cursor_row;
  if (cursor_row > top + shown - 1) top = cursor_row - shown + 1;
  if (top == top_) return false;
  top_ = top;
  known_.fill(false);
  return true;
}

void TerminalBackend::redraw(CellScreen& screen, int cursor_row, int cursor_col) {
  if (!owned_) return;
  query_size();
  note_width();
  // The terminal may have reflowed or lost what it showed: start from a clear one.
  emit("\x1b[0m\x1b[?7l\x1b[H\x1b[2J");
  forget();
  screen.mark_all_dirty();
  present(screen, cursor_row, cursor_col);
}

void TerminalBackend::emit(const std::string& bytes) { write_all(fd_, bytes); }

void TerminalBackend::note_width() {
  if (term_cols_ < CellScreen::cols) narrow_seen_ = true;
  if (narrow_seen_ && !owned_) tell_narrow_terminal(term_cols_);
}

void TerminalBackend::stream_text(std::string_view cp437) {
  query_size();
  note_width();
  // Lines run as on the PC screen, 80 columns, and are clipped at the terminal's
  // width like an owned screen's rows; printed text scrolls away as it pleases, so
  // outside UTF-8 it is the nearest ASCII, with no character-set state.
  std::string out;
  for (char c : cp437) {
    if (c == '\n') {
      out += '\n';
      stream_col_ = 0;
      continue;
    }
    if (stream_col_ == CellScreen::cols) {
      out += '\n';
      stream_col_ = 0;
    }
    if (stream_col_ < term_cols_) {
      if (glyphs_ == Glyphs::utf8) append_utf8(out, cp437_to_unicode(static_cast<uint8_t>(c)));
      else out += cp437_to_ascii(static_cast<uint8_t>(c));
    }
    ++stream_col_;
  }
  emit(out);
  // Where a signal ends the program, the shell's prompt must start on a line of its own.
  terminal_note_line_start(cp437.back() == '\n');
}

void TerminalBackend::enter_owned() {
  owned_ = true;
  note_width();
  known_.fill(false);
  attr_ = -1;
  terminal_note_drawn(give_back_sequence, no_wrap_sequence);
  emit(std::string(no_wrap_sequence));
}

void TerminalBackend::after_clear() {
  emit("\x1b[0m\x1b[H\x1b[2J");
  shown_.fill(Cell{' ', 0x07});
  // A painted screen's blanks are black cells, which the terminal's clear did not make.
  known_.fill(!painted_);
  attr_ = 0x07;
  shown_cursor_row_ = 1;
  shown_cursor_col_ = 1;
}

void TerminalBackend::present(CellScreen& screen, int cursor_row, int cursor_col) {
  if (terminal_resized()) {
    redraw(screen, cursor_row, cursor_col);
    return;
  }
  if (!painted_) {
    // The first cell in a colour of the palette makes this a painted screen, all of it.
    bool palette = false;
    for (int r = 1; r <= CellScreen::rows && !palette; ++r)
      for (int c = 1; c <= CellScreen::cols && !palette; ++c)
        palette = screen.dirty(r, c) && screen.at(r, c).attr != 0x07;
    if (palette) {
      // What was drawn already is drawn again in its PC colours; cells the program
      // never wrote keep what the terminal showed.
      painted_ = true;
      for (int r = 1; r <= CellScreen::rows; ++r)
        for (int c = 1; c <= CellScreen::cols; ++c)
          if (known_[(r - 1) * CellScreen::cols + (c - 1)]) screen.mark_dirty(r, c);
      known_.fill(false);
      attr_ = -1;
    }
  }
  if (scroll_window_to(cursor_row)) screen.mark_all_dirty();
  std::string out;
  bool line_drawing = false;  // the terminal's line-drawing set is on
  int at_row = 0, at_col = 0;  // where the terminal cursor stands after the last glyph
  int shown_rows = std::min(term_rows_, CellScreen::rows);
  int cols = std::min(term_cols_, CellScreen::cols);
  for (int r = top_; r < top_ + shown_rows; ++r) {
    int line = r - top_ + 1;  // the terminal's row
    for (int c = 1; c <= cols; ++c) {
      int i = (r - 1) * CellScreen::cols + (c - 1);
      const Cell& cell = screen.at(r, c);
      if (!screen.dirty(r, c) || (known_[i] && shown_[i] == cell)) continue;
      if (out.empty()) out += "\x1b[?25l";
      if (line != at_row || c != at_col) out += cursor_to(line, c);
      if (cell.attr != attr_) {
        out += sgr_for_attribute(cell.attr, painted_);
        attr_ = cell.attr;
      }
      append_glyph(out, cell.ch, line_drawing);
      shown_[i] = cell;
      known_[i] = true;
      at_row = line;
      at_col = c + 1;
    }
  }
  if (line_drawing) out += acs_leave_;
  screen.clear_dirty();
  int show_row = std::min(cursor_row - top_ + 1, term_rows_);
  int show_col = std::min(cursor_col, term_cols_);
  if (!out.empty() || show_row != shown_cursor_row_ || show_col != shown_cursor_col_) {
    out += cursor_to(show_row, show_col);
    out += "\x1b[?25h";
    shown_cursor_row_ = show_row;
    shown_cursor_col_ = show_col;
    emit(out);
  }
}

void TerminalBackend::finish(CellScreen& screen, bool owned, int cursor_row, int cursor_col) {
  std::string out;
  if (owned) {
    present(screen, cursor_row, std::min(cursor_col, CellScreen::cols));
    out += "\x1b[0m";
  }
  if (cursor_col != 1) out += "\r\n";
  // Modes are put back only where they were changed: a program that drew nothing
  // (a passing cptest) writes no byte at all.
  if (owned) out += "\x1b[?7h\x1b[?25h";
  if (!out.empty()) emit(out);
  if (narrow_seen_) tell_narrow_terminal(term_cols_);
}

}  // namespace qvr
