#pragma once
// The cell screen on a live terminal. Every escape sequence the programs send lives in
// this backend: drawing, colours, the cursor, auto-wrap, and the bytes that give the
// terminal back at the end (which terminal.cpp writes, from signal handlers too).
#include <array>
#include <string>

#include "platform/terminal/screen.hpp"

namespace qvr {

// ANSI SGR sequence for a PC text attribute, in one of two ways:
// - plain (a screen that only uses 07h): the PC's black background and light grey text
//   are the terminal's own colours, so message boxes look native on any theme;
// - painted (a screen that uses the palette): every cell carries its PC colours, black
//   background included, so it reads as a DOS screen does whatever the terminal's theme.
//   The bright half of the palette is also bold: on themes whose colour 7 and colour 15
//   look alike, bright text (a highlight) still stands out.
// The 16 colours map to the ANSI ones (BIOS order swaps red and blue), bit 7 to blink.
std::string sgr_for_attribute(uint8_t attr, bool painted = false);

// Whether the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8.
bool locale_is_utf8();

// Tells on standard error, once in a program's run, that the screen needs 80 columns
// where the terminal has fewer (`cols`).
void tell_narrow_terminal(int cols);

class TerminalBackend : public ScreenBackend {
 public:
  // How CP437 glyphs reach the terminal: as UTF-8 where the locale's character set is
  // UTF-8; otherwise frames through the terminal's line-drawing set (terminfo's smacs,
  // rmacs and acsc) and the rest as the nearest ASCII, or everything as the nearest
  // ASCII where the terminal has no line-drawing set. Never bytes it would misread.
  enum class Glyphs { utf8, line_drawing, ascii };

  explicit TerminalBackend(int fd);
  void set_glyphs(Glyphs glyphs, std::string enter = {}, std::string leave = {}, std::string_view acsc = {});
  Glyphs glyphs() const { return glyphs_; }
  void stream_text(std::string_view cp437) override;
  void enter_owned() override;
  void after_clear() override;
  void present(CellScreen& screen, int cursor_row, int cursor_col) override;
  void forget() override;
  void finish(CellScreen& screen, bool owned, int cursor_row, int cursor_col) override;

  // Terminal size as (rows, columns). A terminal with fewer than 25 rows shows a
  // window onto the cell screen that always holds the cursor's row; columns past the
  // terminal's width are not drawn.
  void set_size(int rows, int cols);
  // The terminal changed size or came back after a stop: draw it all anew.
  void redraw(CellScreen& screen, int cursor_row, int cursor_col) override;

  // First cell-screen row shown on the terminal's top row.
  int window_top() const { return top_; }
  bool painted() const { return painted_; }

 private:
  void query_size();
  void choose_glyphs();
  // The terminal is narrower than the screen: said now while text is printed, at the
  // end for an owned screen (which would cover it at once).
  void note_width();
  // Appends a cell's glyph; `line_drawing` tracks whether the line-drawing set is on.
  void append_glyph(std::string& out, uint8_t ch, bool& line_drawing) const;
  // True when the window moved: every row it shows must be drawn.
  bool scroll_window_to(int cursor_row);
  void emit(const std::string& bytes);

  int fd_;
  int term_rows_ = CellScreen::rows;
  int term_cols_ = CellScreen::cols;
  // What the terminal is known to show in the top-left 80 x 25 cells.
  std::array<Cell, CellScreen::rows * CellScreen::cols> shown_{};
  std::array<bool, CellScreen::rows * CellScreen::cols> known_{};
  int attr_ = -1;  // attribute last sent, -1 when unknown
  int shown_cursor_row_ = 0;
  int shown_cursor_col_ = 0;
  int top_ = 1;
  int stream_col_ = 0;  // printed text's column on the PC screen, 0-80
  bool narrow_seen_ = false;
  bool painted_ = false;  // the screen uses the palette: every cell carries its colours
  bool owned_ = false;
  Glyphs glyphs_ = Glyphs::utf8;
  std::string acs_enter_, acs_leave_;
  std::array<char, 128> acs_{};  // VT100 line-drawing character -> what the terminal takes
};

}  // namespace qvr
