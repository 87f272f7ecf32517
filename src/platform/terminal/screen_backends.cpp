#include "platform/terminal/screen_backends.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal/cp437.hpp"

namespace qvr {

namespace {
void (*g_reader_gone)() = nullptr;
}  // namespace

void on_reader_gone(void (*handler)()) { g_reader_gone = handler; }

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE && g_reader_gone != nullptr) g_reader_gone();
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

PlainBackend::PlainBackend(int fd) : fd_(fd) {
  struct stat st {};
  pipe_ = fstat(fd_, &st) == 0 && S_ISFIFO(st.st_mode);
}

void PlainBackend::write_out(std::string_view bytes) { write_all(fd_, bytes); }

void PlainBackend::present(CellScreen& screen, int, int) {
  screen.clear_dirty();
  if (!pipe_ || g_reader_gone == nullptr) return;
  pollfd pfd{fd_, 0, 0};
  if (poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLERR) != 0) g_reader_gone();
}

namespace {
std::string glyphs(std::string_view cp437, bool ascii, bool keep_line_feeds = false) {
  if (!ascii) return cp437_to_utf8(cp437, keep_line_feeds);
  std::string out;
  for (char c : cp437) out += c == '\n' && keep_line_feeds ? '\n' : cp437_to_ascii(static_cast<uint8_t>(c));
  return out;
}

std::string rows_text(const CellScreen& screen, bool ascii) {
  int last = CellScreen::rows;
  while (last > 0 && screen.row_text(last).empty()) --last;
  std::string out;
  for (int r = 1; r <= last; ++r) {
    out += glyphs(screen.row_text(r), ascii);
    out += '\n';
  }
  return out;
}
}  // namespace

void PlainBackend::stream_text(std::string_view cp437) { write_out(glyphs(cp437, ascii_output_, true)); }

void PlainBackend::write_rows(const CellScreen& screen) { write_out(rows_text(screen, ascii_output_)); }

void PlainBackend::write_if_new(const CellScreen& screen) {
  if (have_written_) {
    bool same = true;
    for (int r = 1; r <= CellScreen::rows && same; ++r) same = screen.row_text(r) == written_.row_text(r);
    if (same) return;
  }
  write_rows(screen);
  written_ = screen;
  have_written_ = true;
}

void PlainBackend::before_wait(const CellScreen& screen) {
  if (shown_for_wait_ || screen.blank()) return;
  shown_for_wait_ = true;
  write_if_new(screen);
  if (wait_fd_ >= 0) write_all(wait_fd_, rows_text(screen, ascii_waits_));
}

void PlainBackend::before_wait_streamed(const CellScreen& screen) {
  if (wait_fd_ < 0 || shown_for_wait_ || screen.blank()) return;
  shown_for_wait_ = true;
  write_all(wait_fd_, rows_text(screen, ascii_waits_));
}

void PlainBackend::before_clear(const CellScreen& screen) {
  write_if_new(screen);
  have_written_ = false;
  shown_for_wait_ = false;
}

void PlainBackend::scrolled_out(const CellScreen& screen) {
  write_all(fd_, glyphs(screen.row_text(1), ascii_output_) + "\n");
  have_written_ = false;  // what went out before no longer matches the rows left
}

void PlainBackend::finish(CellScreen& screen, bool owned, int, int) {
  if (owned && !screen.blank()) write_if_new(screen);
}

}  // namespace qvr
