// The visual test's pacing alone: a full run's passes (every test of a 387-class unit,
// passes_per_test times) of the running and the result wait, each deadline taken from a
// fresh clock reading, on the platform's real clock. Run beside cpvisual it shows how
// much of cpvisual's time over its schedule is the machine's timer lateness rather
// than the program.
#include "cpvisual/cpvisual.hpp"
#include "kernel/test_kernel.hpp"
#include "platform/dos/clock.hpp"

int main() {
  qvr::RealClock clock;
  for (int pass = 0; pass < qvr::tests_387 * qvr::passes_per_test; ++pass) {
    clock.sleep_until_ms(clock.now_ms() + qvr::running_ms);
    clock.sleep_until_ms(clock.now_ms() + qvr::result_ms);
  }
  return 0;
}
