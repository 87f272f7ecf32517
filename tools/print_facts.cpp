// Prints the facts the shell scripts of the tests and benchmarks need, taken from the
// code that defines them, as shell assignments: the build writes them to facts.sh,
// which the scripts source, so a figure changed in the code changes everywhere.
#include <cstdio>

#include "cpinstal/cpinstal.hpp"
#include "cpmenu/cpmenu.hpp"
#include "cpsweep/image.hpp"
#include "cpsweep/sweep.hpp"
#include "cpvisual/cpvisual.hpp"
#include "ieeetest/ieee_test.hpp"
#include "kernel/error_log_file.hpp"
#include "kernel/test_kernel.hpp"
#include "platform/dos/dos.hpp"
#include "platform/graphics/psf_font.hpp"
#include "platform/terminal/cell_screen.hpp"
#include "platform/terminal/key_decoder.hpp"

namespace {
void fact(const char* name, unsigned long long value) { std::printf("%s=%llu\n", name, value); }
}  // namespace

int main() {
  std::printf("# Made by the build from the code (tools/print_facts.cpp); do not edit.\n");
  // The error log: its name, the newest lines it keeps, the characters per piece.
  std::printf("QVR_LOG_NAME=%s\n", qvr::error_log_name);
  fact("QVR_LOG_LINES", qvr::log_ring_slots);
  fact("QVR_LOG_LINE_LIMIT", qvr::log_line_limit);
  // How long a run waits for the log's lock, in milliseconds.
  fact("QVR_LOCK_WAIT_MS", qvr::lock_wait_default_ms);
  // The instruction tests of a 387-class and of a 287-class unit.
  fact("QVR_TESTS_387", qvr::tests_387);
  fact("QVR_TESTS_287", qvr::tests_287);
  // The visual test's passes of every test and its two waits of a pass, in milliseconds.
  fact("QVR_VISUAL_PASSES", qvr::passes_per_test);
  fact("QVR_VISUAL_RUNNING_MS", qvr::running_ms);
  fact("QVR_VISUAL_RESULT_MS", qvr::result_ms);
  // The IEEE test: its operations, the vectors of each and the pause before each mark.
  fact("QVR_IEEE_OPERATIONS", qvr::ieee::operations_run);
  fact("QVR_IEEE_VECTORS", static_cast<unsigned long long>(qvr::ieee::NUM_OF_VEC));
  fact("QVR_IEEE_PAUSE_MS", qvr::ieee::unit_pause_ms);
  // The sweep's defaults: the cases, and the departures listed per instruction.
  const qvr::sweep::SweepOptions sweep;
  fact("QVR_SWEEP_CASES", sweep.cases);
  fact("QVR_SWEEP_DEPARTURES", sweep.departure_cap);
  // The cases a default floppy image holds, and the most a hard-disk image holds.
  fact("QVR_IMAGE_FLOPPY_CASES", qvr::sweep::sweep_case_count(qvr::sweep::floppy_cases({}), {}));
  fact("QVR_IMAGE_DISK_CASES", qvr::sweep::hard_disk_capacity());
  // How long after Esc a key still makes one sequence with it, in milliseconds.
  fact("QVR_ESC_TIMEOUT_MS", qvr::KeyDecoder::esc_timeout_ms);
  // The text screen.
  fact("QVR_SCREEN_COLS", qvr::CellScreen::cols);
  fact("QVR_SCREEN_ROWS", qvr::CellScreen::rows);
  // The menu's exit item; the character font of the graphics mode beside the program,
  // and the system's one taken in its place.
  fact("QVR_MENU_EXIT_ITEM", qvr::cpmenu_exit_item);
  std::printf("QVR_FONT_NAME=%s\n", qvr::disk_character_font);
  std::printf("QVR_FONT_DEFAULT=%s\n", qvr::default_character_font);
  // The free space a drive needs for the installer.
  fact("QVR_INSTALL_FREE_BYTES", qvr::required_free_bytes);
  return 0;
}
