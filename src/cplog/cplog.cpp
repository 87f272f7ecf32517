#include "cplog/cplog.hpp"

#include "kernel/console.hpp"

namespace qvr {

namespace {
constexpr const char* log_name = "QVRERROR.LOG";
constexpr size_t line_limit = 120;
}  // namespace

void cplog_main(Platform& p) {
  p.keyboard.prepare();  // keys typed while the log is printed are not echoed
  if (auto file = p.dos.open_text_read(log_name)) {
    p.screen.printf("%24s%s\n", "", "ERROR LOG FOR MATH COPROCESSOR");
    // An empty line shows as an empty indented line; a longer line than the limit
    // shows in pieces of the limit, no character dropped. Every byte of the file
    // reaches the screen as a CP437 glyph.
    std::string piece;
    while (file->next_line_piece(piece, line_limit)) {
      p.screen.printf("%26s", "");
      p.screen.write(piece);
      p.screen.write("\n");
    }
  } else {
    p.screen.printf("%27s%s\n", "", "NO ERROR LOG FOUND");
  }
  p.screen.printf("\n\n%26s%s", "", "Press any key to continue:");
  read_key_and_discard_rest(p);
  p.screen.clear();
}

}  // namespace qvr
