#include "cplog/cplog.hpp"

#include <cerrno>
#include <string>
#include <cstdint>

#include "kernel/console.hpp"
#include "kernel/error_log_file.hpp"

namespace qvr {

namespace {
constexpr const char* log_name = error_log_name;
constexpr size_t line_limit = log_line_limit;
}  // namespace

void cplog_main(Platform& p, std::FILE* errors) {
  p.keyboard.prepare();  // keys typed while the log is printed are not echoed
  int error = 0;
  auto file = p.dos.open_text_read(log_name, &error);
  // The log is read to its end once before anything is shown, so that a log that
  // exists but could not be read in full is named on the error stream before the
  // screen, not in the middle of it. The screen is then shown from a second reading,
  // as far as the first one went: nothing of the log is held, so memory stays the
  // same whatever its size.
  uint64_t pieces = 0;
  std::string piece;
  const bool opened = file.has_value();
  if (file) {
    while (file->next_line_piece(piece, line_limit)) ++pieces;
    error = file->error();
  }
  if (error != 0 && error != ENOENT) {
    std::fprintf(errors, "cplog: cannot read %s: %s\n", log_name, file_error_text(error).c_str());
    std::fflush(errors);
  }
  if (opened) {
    p.screen.printf("%24s%s\n", "", "ERROR LOG FOR MATH COPROCESSOR");
    // An empty line shows as an empty indented line; a longer line than the limit
    // shows in pieces of the limit, no character dropped. Every byte of the file
    // reaches the screen as a CP437 glyph.
    const std::string indent(26, ' ');
    if (pieces > 0 && file->rewind()) {
      for (uint64_t shown = 0; shown < pieces && file->next_line_piece(piece, line_limit); ++shown) {
        p.screen.write(indent);
        p.screen.write(piece);
        p.screen.write("\n");
      }
    }
    // A log that changed between the readings shows as far as both went; a failure
    // the first reading did not meet is named after the screen.
    int again = pieces > 0 && error == 0 ? file->error() : 0;
    file.reset();
    if (again != 0) {
      std::fprintf(errors, "cplog: cannot read %s: %s\n", log_name, file_error_text(again).c_str());
      std::fflush(errors);
    }
  } else {
    p.screen.printf("%27s%s\n", "", "NO ERROR LOG FOUND");
  }
  p.screen.printf("\n\n%26s%s", "", "Press any key to continue:");
  read_key_and_discard_rest(p);
  p.screen.clear();
}

}  // namespace qvr
