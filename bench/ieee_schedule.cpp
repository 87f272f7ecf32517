// The IEEE test's pacing alone: a run's pauses (one before each unit's mark: every
// vector of every operation) on the platform's real clock. Run beside ieeetest it
// separates the machine's timer lateness from the program.
#include "ieeetest/ieee_test.hpp"
#include "platform/dos/clock.hpp"

int main() {
  qvr::RealClock clock;
  for (int unit = 0; unit < qvr::ieee::operations_run * qvr::ieee::NUM_OF_VEC; ++unit)
    clock.pause_ms(qvr::ieee::unit_pause_ms);
  return 0;
}
