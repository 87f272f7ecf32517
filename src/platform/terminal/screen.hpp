#pragma once
// The text console that the programs write to: a cell screen with a cursor and a
// text attribute, presented by a backend (a terminal, plain text, or memory).
//
// Until the first clear or cursor positioning the console is in stream mode: text
// goes out as it is printed, like any terminal program's output. From then on the
// program owns the screen and the backend mirrors the cell screen.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/cell_screen.hpp"

namespace qvr {

class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  // Text printed in stream mode, CP437.
  virtual void stream_text(std::string_view cp437) = 0;
  // The program takes over the screen (first clear or positioning).
  virtual void enter_owned() {}
  // The screen is about to be cleared; `screen` still holds what it showed.
  virtual void before_clear(const CellScreen& screen) { (void)screen; }
  virtual void after_clear() {}
  // A row left the top of the screen by scrolling.
  virtual void scrolled_out(const CellScreen& screen) { (void)screen; }
  // Bring the presentation in step with the cell screen (owned mode).
  virtual void present(CellScreen& screen, int cursor_row, int cursor_col) {
    (void)cursor_row; (void)cursor_col;
    screen.clear_dirty();
  }
  // The program is about to wait for a key typed on a terminal that is not the output:
  // a presentation that shows nothing live brings out what the user must see.
  virtual void before_wait(const CellScreen& screen) { (void)screen; }
  // The same for a program that printed its text and never took the screen.
  virtual void before_wait_streamed(const CellScreen& screen) { (void)screen; }
  // What the presentation shows is no longer known (an outside program drew on it).
  virtual void forget() {}
  // Draw everything anew (the terminal changed size, or came back after a stop).
  virtual void redraw(CellScreen& screen, int cursor_row, int cursor_col) {
    forget();
    screen.mark_all_dirty();
    present(screen, cursor_row, cursor_col);
  }
  // The program ends.
  virtual void finish(CellScreen& screen, bool owned, int cursor_row, int cursor_col) = 0;
};

class Screen {
 public:
  explicit Screen(ScreenBackend& backend) : backend_(backend) {}
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Writes CP437 text at the cursor in the current attribute. A line feed moves to
  // column 1 of the next row (DOS text mode writes CR LF); every other byte is a glyph.
  void write(std::string_view cp437);
  // printf into the console; the result is CP437 text as above.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprintf(const char* format, va_list args);

  // Blanks the whole screen and puts the cursor at row 1, column 1.
  void clear();
  void set_cursor(int row, int col);
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_ > CellScreen::cols ? CellScreen::cols : col_; }

  void set_attribute(uint8_t attr) { attr_ = attr; }
  // Sets the foreground colour (0-15) and keeps the background and blink bits.
  void set_foreground(uint8_t colour) { attr_ = static_cast<uint8_t>((attr_ & 0xF0) | (colour & 0x0F)); }
  uint8_t attribute() const { return attr_; }

  bool owned() const { return owned_; }
  const CellScreen& cells() const { return cells_; }

  // Brings the backend in step; called after each operation by the backends that show live.
  void flush();
  // Something else drew on the terminal: the next draw brings it back in step.
  void forget_presentation() {
    backend_.forget();
    cells_.mark_all_dirty();
  }
  // The terminal lost what it showed: draw the whole owned screen again.
  void redraw() {
    if (owned_) backend_.redraw(cells_, row_, cursor_col());
  }
  // A key is about to be awaited (see ScreenBackend::before_wait).
  void before_wait() {
    if (owned_) backend_.before_wait(cells_);
    else backend_.before_wait_streamed(cells_);
  }
  // End of the program: the backend writes or leaves what the screen holds.
  void finish();

 private:
  void take_ownership();
  void put(uint8_t ch);
  void new_line();

  ScreenBackend& backend_;
  CellScreen cells_;
  int row_ = 1;
  int col_ = 1;  // 81 while a wrap is pending after the last column
  uint8_t attr_ = 0x07;
  bool owned_ = false;
  bool finished_ = false;
};

}  // namespace qvr
