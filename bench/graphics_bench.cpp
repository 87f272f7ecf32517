// Drawing the whole title screen and status panel onto the 640 x 480 canvas.
#include <benchmark/benchmark.h>

#include "cpmenu/cpmenu.hpp"
#include "cpmenu/title_screen.hpp"

namespace {

void BM_title_screen_and_panel(benchmark::State& state) {
  qvr::HeadlessDisplay display;
  qvr::Graphics graphics(display);
  graphics.register_fonts(QVR_BENCH_DISK_DIR, "*.FON");
  if (!graphics.set_highest_mode("bench")) {
    state.SkipWithError("no graphics mode (character font missing?)");
    return;
  }
  qvr::MemoryPlatform machine;
  qvr::Cpmenu menu(machine.platform(), graphics);
  menu.processor_class = 2;
  menu.coprocessor_class = 2;
  for (auto _ : state) {
    graphics.canvas().clear();
    qvr::draw_title_screen(graphics, 640, 480);
    menu.draw_status_panel();
    benchmark::DoNotOptimize(graphics.canvas().pixels().data());
  }
}
BENCHMARK(BM_title_screen_and_panel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
