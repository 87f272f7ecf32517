// Runs a unit's case so that a fault of the instruction (an emulator that lacks it, or
// one that crashes on it) ends that case and not the whole sweep.
#pragma once

#include "cpsweep/unit.hpp"

namespace qvr::sweep {

// Runs the case; returns 0, or the signal the unit raised while running it (SIGILL,
// SIGSEGV, SIGBUS, SIGFPE), in which case `out` says nothing. Any thread may call it.
int run_isolated(const Unit& unit, const Case& c, Outcome& out);

// Runs fn(arg) expecting it may raise SIGFPE (a pending x87 exception meeting a
// waiting instruction); returns the signal raised (0 if none) and sets `code` to its
// si_code. Nests inside run_isolated.
int run_guarded(void (*fn)(void*), void* arg, int& code);

// "SIGILL", "SIGSEGV", ...
const char* signal_name(int signal);

}  // namespace qvr::sweep
