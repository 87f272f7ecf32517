#pragma once
// Presentations of the cell screen without a live terminal: plain text for pipes and
// files, and memory for tests. The live terminal has its own file (terminal_backend).
#include <string>
#include <vector>

#include "platform/terminal/screen.hpp"

namespace qvr {

class PlainBackend : public ScreenBackend {
 public:
  explicit PlainBackend(int fd);
  // Output into a file, keyboard a terminal: what a key wait waits for is also shown
  // on that terminal, which nothing else would show it on.
  void show_waits_on(int terminal_fd) { wait_fd_ = terminal_fd; }
  // Glyphs as their nearest ASCII instead of UTF-8: for a terminal (TERM=dumb, or the
  // copy shown on the keyboard's terminal) whose locale's character set is not UTF-8.
  void set_ascii_output(bool on) { ascii_output_ = on; }
  void set_ascii_waits(bool on) { ascii_waits_ = on; }
  void stream_text(std::string_view cp437) override;
  void before_clear(const CellScreen& screen) override;
  void scrolled_out(const CellScreen& screen) override;
  void finish(CellScreen& screen, bool owned, int cursor_row, int cursor_col) override;
  // Output piped, keyboard a terminal: the screen so far goes out before the first key
  // wait of each screen, so the user sees what is awaited; it is not written again
  // at the clear or the end unless it changed.
  void before_wait(const CellScreen& screen) override;
  // Printed text went to the file only: the terminal that waits gets the rows.
  void before_wait_streamed(const CellScreen& screen) override;
  // An owned screen goes out only at its clear or wait: meanwhile every change looks
  // whether a pipe's reader has gone, so a program whose output nobody reads any
  // more ends at once instead of at its next write.
  void present(CellScreen& screen, int cursor_row, int cursor_col) override;

 private:
  void write_rows(const CellScreen& screen);
  // Writes the screen unless it is the one written last.
  void write_if_new(const CellScreen& screen);
  void write_out(std::string_view bytes);
  int fd_;
  int wait_fd_ = -1;
  bool pipe_ = false;
  bool ascii_output_ = false;
  bool ascii_waits_ = false;
  CellScreen written_;       // the screen as last written
  bool have_written_ = false;
  bool shown_for_wait_ = false;  // this screen went out before a key wait
};

class MemoryBackend : public ScreenBackend {
 public:
  void stream_text(std::string_view cp437) override { streamed += cp437; }
  void after_clear() override { ++clears; }
  void before_clear(const CellScreen& screen) override {
    std::string rows;
    for (int r = 1; r <= CellScreen::rows; ++r) rows += screen.row_text(r) + "\n";
    while (rows.size() >= 2 && rows[rows.size() - 2] == '\n') rows.pop_back();
    cleared_screens.push_back(rows);
  }
  void finish(CellScreen&, bool, int, int) override { finished = true; }

  std::string streamed;  // everything printed in stream mode, CP437
  std::vector<std::string> cleared_screens;  // each owned screen's rows as it was cleared
  int clears = 0;
  bool finished = false;
};

// Writes all of `bytes` to `fd`, retrying after interruptions. A write refused because
// the reader has gone (EPIPE) runs the handler set by on_reader_gone, if any.
void write_all(int fd, std::string_view bytes);
void on_reader_gone(void (*handler)());

}  // namespace qvr
