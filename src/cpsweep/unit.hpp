// The units a sweep runs its cases on: the processor's own x87, and two simulated
// faulty units that run through the same sweep to show it catches them.
#pragma once

#include <memory>
#include <string_view>

#include "cpsweep/operations.hpp"

namespace qvr::sweep {

class Unit {
 public:
  virtual ~Unit() = default;
  virtual Outcome run(const Case& c) const = 0;
};

// The real x87: one asm statement per instruction form sets the controls, loads the
// operands, runs the instruction and captures the status word and the results.
class X87Unit : public Unit {
 public:
  Outcome run(const Case& c) const override;
};

// An emulator that keeps registers as 64-bit doubles: operands and results pass
// through the double format.
class DoubleOnlyUnit : public Unit {
 public:
  Outcome run(const Case& c) const override;
};

// A unit that ignores the precision control and always rounds to 64 bits.
class IgnoresPrecisionUnit : public Unit {
 public:
  Outcome run(const Case& c) const override;
};

// "x87", "double-only" or "ignore-precision"; null for another name.
std::unique_ptr<Unit> make_unit(std::string_view name);

// The value after a round trip through a double, rounded to nearest.
X87Value through_double(X87Value x);

}  // namespace qvr::sweep
