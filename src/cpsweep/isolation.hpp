// Runs a unit's case so that a fault of the instruction (an emulator that lacks it, or
// one that crashes on it) ends that case and not the whole sweep.
#pragma once

#include <cstdint>

#include "cpsweep/unit.hpp"

namespace qvr::sweep {

// Runs the case; returns 0, or the signal the unit raised while running it (SIGILL,
// SIGSEGV, SIGBUS, SIGFPE), in which case `out` says nothing. Any thread may call it.
int run_isolated(const Unit& unit, const Case& c, Outcome& out);

// The x87 state a signal handler finds in its context (the FXSAVE layout's x87 part).
struct SignalState {
  bool valid = false;
  uint16_t cw = 0, sw = 0;
  uint8_t abridged_tags = 0;  // a bit a physical register, set when in use
  uint8_t st[8][10] = {};     // st(0) to st(7)
};

// Runs fn(arg) expecting it may raise SIGFPE (a pending x87 exception meeting a
// waiting instruction); returns the signal raised (0 if none), sets `code` to its
// si_code and `state` (if given) to the x87 state the signal's context holds. Nests
// inside run_isolated.
int run_guarded(void (*fn)(void*), void* arg, int& code, SignalState* state);

// "SIGILL", "SIGSEGV", ...
const char* signal_name(int signal);

}  // namespace qvr::sweep
