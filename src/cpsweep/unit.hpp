// The units a sweep runs its cases on: the processor's own x87, and simulated faulty
// units that run through the same sweep to show it catches them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cpsweep/operations.hpp"

namespace qvr::sweep {

class Unit {
 public:
  virtual ~Unit() = default;
  // Runs one case from the whole state it starts with: the whole state after it.
  virtual Outcome run(const Case& c) const = 0;
};

// The real x87: one asm statement per instruction form and st(i) sets the processor
// flags, loads the case's whole x87 state, runs the instruction from its opcode bytes
// and saves the whole state; with an exception left pending, FWAIT's SIGFPE is met too.
class X87Unit : public Unit {
 public:
  Outcome run(const Case& c) const override;
};

// An emulator that keeps registers as 64-bit doubles: the registers before (the
// operands among them) and after pass through the double format, and the forms with a
// precision control round to 53 bits.
class DoubleOnlyUnit : public Unit {
 public:
  Outcome run(const Case& c) const override;
};

// A unit that ignores the precision control and always rounds to 64 bits.
class IgnoresPrecisionUnit : public Unit {
 public:
  Outcome run(const Case& c) const override;
};

// Units with one planted fault in how they use the register stack or in one rule,
// as emulators have them. Each runs the real unit and changes its outcome as the
// faulty one would have left it.
enum class Fault : uint8_t {
  fstp_no_pop,         // FSTP m32 does not pop
  fcomp_no_pop,        // FCOMP st(i) (D8 D8+i) does not pop; its memory forms do
  fadd_writes_st1,     // FADD st(0), st(i) writes its result into st(1) too
  fld_overwrites,      // FLD, FILD and FBLD from memory write st(0) instead of pushing
  fpatan_no_pop,       // FPATAN does not pop
  fsub_swapped,        // FSUB st(i), st and FSUBR st(i), st (DC E8+i, DC E0+i) swapped
  no_stack_fault,      // never a stack fault: an empty register is read as it is,
                       // a push onto a full one overwrites it
  tiny_before_rounding,  // FST/FSTP m32/m64 judge tininess before rounding (UE)
  overflow_no_rebias,  // an unmasked overflow delivers the masked result, not rebiased
  count
};
const char* fault_name(Fault f);  // the --unit name: "fstp-no-pop", ...

class FaultyUnit : public Unit {
 public:
  explicit FaultyUnit(Fault fault) : fault_(fault) {}
  Outcome run(const Case& c) const override;

 private:
  Fault fault_;
};

// "x87", "double-only", "ignore-precision" or a fault's name; null for another name.
std::unique_ptr<Unit> make_unit(std::string_view name);
// Every name make_unit knows, separated by ", ".
std::string unit_names();

// The value after a round trip through a double, rounded to nearest.
X87Value through_double(X87Value x);

}  // namespace qvr::sweep
