// The installer's path editor under any keys: the path never exceeds 11 characters,
// keeps its "X:\" prefix with a suitable (or the preset) drive, holds only upper-case
// letters and digits after it, and the cursor stays at 0 or between 3 and 10.
#include <array>
#include <string>

#include "cpinstal/cpinstal.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::array<bool, 26> drive_ok{};
  uint32_t mask = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  for (int i = 2; i < 26; ++i) drive_ok[static_cast<size_t>(i)] = (mask >> i) & 1;
  qvr::PathEditor editor(drive_ok);
  for (size_t i = 4; i + 1 < size; i += 2) {
    uint16_t key = static_cast<uint16_t>(data[i] | data[i + 1] << 8);
    int result = editor.handle(key);
    FUZZ_CHECK(result >= -1 && result <= 1);
    const std::string& path = editor.target_path;
    FUZZ_CHECK(path.size() >= 3 && path.size() <= 11);
    FUZZ_CHECK(path[1] == ':' && path[2] == '\\');
    FUZZ_CHECK(path[0] == 'C' || drive_ok[static_cast<size_t>(path[0] - 'A')]);
    for (size_t k = 3; k < path.size(); ++k)
      FUZZ_CHECK((path[k] >= 'A' && path[k] <= 'Z') || (path[k] >= '0' && path[k] <= '9'));
    FUZZ_CHECK(editor.cursor == 0 || (editor.cursor >= 3 && editor.cursor <= 10));
    FUZZ_CHECK(editor.cursor <= static_cast<int>(path.size()));
  }
  return 0;
}
