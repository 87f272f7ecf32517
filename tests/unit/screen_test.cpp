#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/terminal/screen.hpp"
#include "platform/terminal/screen_backends.hpp"
#include "platform/terminal/terminal_backend.hpp"

namespace qvr {
namespace {

// Collects what a backend writes to its file descriptor.
class Capture {
 public:
  Capture() { EXPECT_EQ(pipe2(fds_, O_NONBLOCK), 0); }
  ~Capture() { close(fds_[0]); close(fds_[1]); }
  int fd() const { return fds_[1]; }
  std::string take() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds_[2];
};

TEST(Screen, StreamsUntilTheFirstClearOrPosition) {
  MemoryBackend backend;
  Screen screen(backend);
  screen.write("one\ntwo");
  EXPECT_FALSE(screen.owned());
  EXPECT_EQ(backend.streamed, "one\ntwo");
  EXPECT_EQ(screen.cells().row_text(1), "one");
  EXPECT_EQ(screen.cells().row_text(2), "two");
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_col(), 4);
  screen.set_cursor(5, 10);
  EXPECT_TRUE(screen.owned());
  screen.write("x");
  EXPECT_EQ(backend.streamed, "one\ntwo");  // owned output goes to the cells only
  EXPECT_EQ(screen.cells().at(5, 10).ch, 'x');
}

TEST(Screen, LineFeedsWrapAndScrollLikeTheDosConsole) {
  MemoryBackend backend;
  Screen screen(backend);
  screen.clear();
  screen.set_cursor(25, 79);
  screen.write("ab");  // the last cell is written without scrolling
  EXPECT_EQ(screen.cells().text(25, 79, 2), "ab");
  EXPECT_EQ(screen.cells().at(1, 1).ch, ' ');
  screen.write("c");  // the pending wrap scrolls now
  EXPECT_EQ(screen.cells().text(24, 79, 2), "ab");
  EXPECT_EQ(screen.cells().row_text(25), "c");
  screen.set_cursor(1, 1);
  screen.write("top");
  screen.set_cursor(25, 1);
  screen.write("\n");
  EXPECT_EQ(screen.cells().row_text(25), "");
  EXPECT_EQ(screen.cells().row_text(23), std::string(78, ' ') + "ab");
}

TEST(Screen, AttributesAndClear) {
  MemoryBackend backend;
  Screen screen(backend);
  screen.set_attribute(0x1F);
  screen.set_foreground(12);
  EXPECT_EQ(screen.attribute(), 0x1C);
  screen.set_cursor(3, 3);
  screen.write("R");
  EXPECT_EQ(screen.cells().at(3, 3), (Cell{'R', 0x1C}));
  screen.clear();
  EXPECT_EQ(screen.cells().at(3, 3), (Cell{' ', 0x07}));
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_col(), 1);
  EXPECT_EQ(backend.clears, 1);
}

TEST(Screen, AttributeColoursMapToAnsi) {
  struct Row {
    uint8_t attr;
    const char* sgr;
  } rows[] = {
      // attribute  SGR
      {0x07, "\x1b[0;39;49m"},
      {0x0C, "\x1b[0;91;49m"},   // light red
      {0x02, "\x1b[0;32;49m"},   // green
      {0x0E, "\x1b[0;93;49m"},   // yellow
      {0x0F, "\x1b[0;97;49m"},   // bright white
      {0x01, "\x1b[0;34;49m"},   // blue: BIOS order swaps red and blue
      {0x04, "\x1b[0;31;49m"},
      {0x1F, "\x1b[0;97;44m"},
      {0x87, "\x1b[0;39;49;5m"}, // blink
  };
  for (const auto& row : rows) EXPECT_EQ(sgr_for_attribute(row.attr), row.sgr) << int(row.attr);
}

TEST(Screen, PaintedAttributesCarryTheirOwnBackgroundAndBrightIsBold) {
  struct Row {
    uint8_t attr;
    const char* sgr;
  } rows[] = {
      // attribute  SGR
      {0x07, "\x1b[0;37;40m"},    // light grey on black, not the theme's colours
      {0x0F, "\x1b[0;1;97;40m"},  // bright white: also bold, so it stands out from 07h
      {0x0C, "\x1b[0;1;91;40m"},
      {0x02, "\x1b[0;32;40m"},
      {0x1F, "\x1b[0;1;97;44m"},
      {0x87, "\x1b[0;37;40;5m"},
  };
  for (const auto& row : rows) EXPECT_EQ(sgr_for_attribute(row.attr, true), row.sgr) << int(row.attr);
}

TEST(PlainBackend, PrintsStreamTextThenScreenRowsOnce) {
  Capture out;
  PlainBackend backend(out.fd());
  Screen screen(backend);
  screen.write("before\n");
  screen.clear();
  screen.set_cursor(6, 8);
  screen.write("\xC9\xCD box");
  screen.clear();  // the screen had something: its rows go out first
  screen.clear();  // nothing on it: nothing written
  screen.set_cursor(2, 1);
  screen.write("end  ");
  screen.finish();
  screen.finish();
  EXPECT_EQ(out.take(), "before\n\n\n\n\n\n       \u2554\u2550 box\n\nend\n");
}

TEST(PlainBackend, RowsScrolledOffAreWrittenAsTheyLeave) {
  Capture out;
  PlainBackend backend(out.fd());
  Screen screen(backend);
  screen.clear();
  for (int i = 1; i <= 26; ++i) screen.printf("line %d\n", i);
  std::string scrolled = out.take();
  EXPECT_EQ(scrolled, "line 1\nline 2\n");
  screen.finish();
  std::string rest = out.take();
  EXPECT_EQ(rest.substr(0, 7), "line 3\n");
  EXPECT_EQ(rest.find("line 2\n"), std::string::npos);
  EXPECT_EQ(rest.find("line 1\n"), std::string::npos);
}

TEST(PlainBackend, TheScreenGoesOutBeforeAKeyWaitAndNeverTwice) {
  Capture out;
  PlainBackend backend(out.fd());
  Screen screen(backend);
  screen.clear();
  screen.set_cursor(6, 8);
  screen.write("ERRORS");
  EXPECT_EQ(out.take(), "");  // nothing yet: the screen is still being drawn
  screen.before_wait();
  EXPECT_EQ(out.take(), "\n\n\n\n\n       ERRORS\n");
  screen.before_wait();  // a second wait on the same screen writes nothing
  screen.finish();       // nor does the end, the screen being unchanged
  EXPECT_EQ(out.take(), "");
}

TEST(PlainBackend, AScreenChangedAfterItsWaitGoesOutAgainAtTheClear) {
  Capture out;
  PlainBackend backend(out.fd());
  Screen screen(backend);
  screen.clear();
  screen.write("C:\\QVR");
  screen.before_wait();
  EXPECT_EQ(out.take(), "C:\\QVR\n");
  screen.set_cursor(1, 1);
  screen.write("D:\\TOOLS");
  screen.before_wait();  // once per screen: edits in place do not repeat it
  EXPECT_EQ(out.take(), "");
  screen.clear();
  EXPECT_EQ(out.take(), "D:\\TOOLS\n");
  screen.write("next");
  screen.before_wait();  // a new screen shows before its wait again
  EXPECT_EQ(out.take(), "next\n");
  screen.finish();
  EXPECT_EQ(out.take(), "");
}

TEST(TerminalBackend, DrawsOnlyWhatChanged) {
  Capture out;
  TerminalBackend backend(out.fd());
  backend.set_size(25, 80);
  Screen screen(backend);
  screen.clear();
  std::string cleared = out.take();
  EXPECT_NE(cleared.find("\x1b[?7l"), std::string::npos);  // no auto-wrap while drawing
  EXPECT_NE(cleared.find("\x1b[H\x1b[2J"), std::string::npos);
  screen.set_cursor(8, 26);
  screen.set_foreground(12);
  screen.write("FTST");
  std::string drawn = out.take();
  // The palette is in use: the whole 80 x 25 screen is painted in its PC colours.
  EXPECT_NE(drawn.find("\x1b[0;1;91;40mFTST"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("\x1b[25;1H" + std::string(80, ' ')), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("\x1b[0;37;40m"), drawn.find("\x1b[0;"));  // black from the first cell
  EXPECT_EQ(drawn.find("49m"), std::string::npos);
  screen.set_cursor(8, 26);
  screen.write("FTST");  // same cells: nothing but the cursor
  std::string again = out.take();
  EXPECT_EQ(again.find("FTST"), std::string::npos);
}

TEST(TerminalBackend, AShortTerminalShowsAWindowHoldingTheCursorRow) {
  Capture out;
  TerminalBackend backend(out.fd());
  backend.set_size(10, 40);
  Screen screen(backend);
  screen.clear();
  screen.set_cursor(3, 1);
  screen.write("top");
  out.take();
  // Writing on row 20 moves the window to rows 11-20: row 20 is the terminal's last.
  screen.set_cursor(20, 1);
  screen.write("seen");
  std::string drawn = out.take();
  EXPECT_EQ(backend.window_top(), 11);
  EXPECT_NE(drawn.find("\x1b[10;1Hseen"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("top"), std::string::npos);
  // Back up to row 3: the window follows and shows what the cell screen kept.
  screen.set_cursor(3, 50);
  screen.write("cut");  // past the terminal's 40 columns
  drawn = out.take();
  EXPECT_EQ(backend.window_top(), 3);
  EXPECT_NE(drawn.find("\x1b[1;1Htop"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("cut"), std::string::npos);
  EXPECT_EQ(screen.cells().text(3, 50, 3), "cut");
  screen.finish();
  std::string end = out.take();
  EXPECT_NE(end.find("\r\n"), std::string::npos);
  EXPECT_NE(end.find("\x1b[?7h"), std::string::npos);
}

TEST(TerminalBackend, ATerminalOfFullHeightKeepsTheWindowAtTheTop) {
  Capture out;
  TerminalBackend backend(out.fd());
  backend.set_size(25, 80);
  Screen screen(backend);
  screen.clear();
  screen.set_cursor(25, 1);
  screen.write("last");
  EXPECT_EQ(backend.window_top(), 1);
  EXPECT_NE(out.take().find("\x1b[25;1Hlast"), std::string::npos);
  // Shrinking to 24 rows while the cursor is on row 25 shows rows 2-25.
  backend.set_size(24, 80);
  screen.redraw();
  std::string redrawn = out.take();
  EXPECT_EQ(backend.window_top(), 2);
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redrawn.find("\x1b[24;1Hlast"), std::string::npos) << redrawn;
}

TEST(TerminalBackend, GlyphsFollowTheCharacterSet) {
  struct Row {
    TerminalBackend::Glyphs glyphs;
    const char* drawn;    // a frame corner, line and side, an accented letter, a block
    const char* printed;  // the same printed before the screen is owned
  } rows[] = {
      // glyphs                                  drawn                                  printed
      {TerminalBackend::Glyphs::utf8,         "\u2554\u2550\u2551\u00e9\u2588",  "\u2554\u2550\u2551\u00e9\u2588\n"},
      {TerminalBackend::Glyphs::line_drawing, "\x1b(0lqx\x1b(Be\x1b(00\x1b(B",      "+=|e#\n"},
      {TerminalBackend::Glyphs::ascii,        "+=|e#",                              "+=|e#\n"},
  };
  for (const Row& row : rows) {
    Capture out;
    TerminalBackend backend(out.fd());
    backend.set_size(25, 80);
    // xterm's strings: G0 to line drawing and back, and the identity acsc map.
    backend.set_glyphs(row.glyphs, "\x1b(0", "\x1b(B", "``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~00");
    Screen screen(backend);
    screen.write("\xC9\xCD\xBA\x82\xDB\n");
    EXPECT_EQ(out.take(), row.printed);
    screen.clear();
    out.take();
    screen.write("\xC9\xCD\xBA\x82\xDB");
    std::string drawn = out.take();
    EXPECT_NE(drawn.find(row.drawn), std::string::npos) << drawn;
  }
}

// Outside UTF-8 a terminal gets no byte outside ASCII: TERM=dumb's plain text, and the
// copy of an awaited screen shown on the keyboard's terminal while the output goes to
// a file. Text printed without taking the screen is shown there too (cplog > f).
TEST(PlainBackend, TerminalsOutsideUtf8GetAscii) {
  Capture out;
  Capture terminal;
  PlainBackend backend(out.fd());
  backend.set_ascii_output(true);
  Screen screen(backend);
  screen.write("\xC9\xCD\xBA \x82\n");
  EXPECT_EQ(out.take(), "+=| e\n");

  PlainBackend to_file(out.fd());
  to_file.show_waits_on(terminal.fd());
  to_file.set_ascii_waits(true);
  Screen printed(to_file);
  printed.write("  LOG \xC8\n\n  Press any key to continue:");
  EXPECT_EQ(out.take(), "  LOG \u255a\n\n  Press any key to continue:");  // the file keeps UTF-8
  EXPECT_EQ(terminal.take(), "");
  printed.before_wait();
  EXPECT_EQ(terminal.take(), "  LOG +\n\n  Press any key to continue:\n");
  printed.before_wait();  // once
  EXPECT_EQ(terminal.take(), "");
}

// Printed text on a terminal narrower than the screen: each row of the PC screen (80
// columns, a longer line wraps there) is clipped at the terminal's width, as an owned
// screen's rows are.
TEST(TerminalBackend, PrintedTextIsClippedAtANarrowTerminal) {
  Capture out;
  TerminalBackend backend(out.fd());
  backend.set_glyphs(TerminalBackend::Glyphs::ascii);
  backend.set_size(12, 10);
  Screen screen(backend);
  screen.write("0123456789ABC\n");
  EXPECT_EQ(out.take(), "0123456789\n");
  screen.write(std::string(80, 'x') + "yz\n");
  EXPECT_EQ(out.take(), std::string(10, 'x') + "\nyz\n");
}

TEST(TerminalBackend, StreamTextIsGlyphsExceptLineFeeds) {
  Capture out;
  TerminalBackend backend(out.fd());
  backend.set_glyphs(TerminalBackend::Glyphs::utf8);
  Screen screen(backend);
  screen.write("a\x1b[31m\n");
  EXPECT_EQ(out.take(), "a\u2190[31m\n");
}

}  // namespace
}  // namespace qvr

namespace qvr {
namespace {

TEST(TerminalBackend, DrawingWithoutClearingLeavesTheRestOfTheTerminal) {
  Capture out;
  TerminalBackend backend(out.fd());
  Screen screen(backend);
  screen.set_cursor(6, 22);
  screen.write("AB");
  std::string drawn = out.take();
  EXPECT_EQ(drawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(drawn.find("\x1b[6;22H"), std::string::npos);
  // Only the two written cells went out: no blanks over what the terminal showed.
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), ' '), 0) << drawn;
}

}  // namespace
}  // namespace qvr
