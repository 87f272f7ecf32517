// The exact reference: GNU MPFR gives the exact or correctly rounded value, and this
// module lays the x87's rules on top of it: precision control rounding the significand
// while the exponent keeps its 15-bit range, denormal results, NaN propagation and the
// indefinite, invalid encodings, the exception flags and C1.
#pragma once

#include <mpfr.h>

#include "cpsweep/operations.hpp"

namespace qvr::sweep {

// A destination format: significand bits, the exponent of the smallest normal and of
// the smallest denormal's one bit, and the largest exponent (all unbiased).
struct Format {
  int precision;
  int min_exponent;
  int denormal_exponent;
  int max_exponent;
};
constexpr Format register_format(int precision) { return {precision, -16382, -16382 - (precision - 1), 16383}; }
constexpr Format single_format = {24, -126, -149, 127};
constexpr Format double_format = {53, -1022, -1074, 1023};

// The x87's rounding of one exact value into a format under a rounding control, with
// masked exceptions; while this thread works out a case that unmasks OE or UE, a
// result that overflows or is tiny (rounded to the precision, exponent unbounded)
// comes instead with its exponent brought back by 24576, raising OE or UE (and PE
// when inexact). `value` holds the result in MPFR form (0, finite or infinity).
struct Rounding {
  uint16_t flags = 0;       // OE UE PE as the unit raises them
  bool rounded_up = false;  // C1: the magnitude grew
};
Rounding round_value(mpfr_srcptr exact, Format format, Rc rc, mpfr_ptr value);

// The register value of a finite operand (exact, 64-bit MPFR).
void to_mpfr(X87Value x, mpfr_ptr out);
// The register encoding of an MPFR value that fits it exactly.
X87Value from_mpfr(mpfr_srcptr x);

// Memory operands as the unit reads them into a register.
struct Loaded {
  X87Value value;
  bool denormal = false;  // the source was a denormal (DE on use)
};
Loaded load_m32(uint32_t bits);
Loaded load_m64(uint64_t bits);
X87Value load_integer(int64_t value);

// NaN rules: an SNaN is made quiet; of two NaNs a QNaN beats an SNaN, then the
// larger significand wins, then the positive one.
X87Value quiet(X87Value x);
X87Value propagate_nan(X87Value a, X87Value b);

// What an instruction does to the register stack in one case, given its results.
struct Effect {
  uint8_t pops = 0, pushes = 0;
  // Where the results r0 and r1 go: st(k) counted after the pushes and before the
  // pops (-1: nowhere). FYL2X writes st(1) and pops; FXTRACT pushes, then writes both.
  int8_t write0 = -1, write1 = -1;
};
Effect effect(const Case& c, const Outcome& results);
// The whole state after the instruction: the stack before it, the results written,
// the pops and pushes, TOP, the tag word, the control word, the untouched flags.
Outcome complete(const Case& c, const Outcome& results);
// The physical registers holding an outcome's results (judged in ulps for the
// transcendentals).
uint8_t result_registers(const Case& c, const Outcome& o);
// ZF PF CF as FCOMI sets them from the condition codes C3 C2 C0 (OF SF AF clear).
uint16_t fcomi_flags(uint16_t codes);

// A stack fault: a read of an empty register the instruction needs (underflow) or
// a push onto a full one (overflow).
enum class StackFault : uint8_t { none, underflow, overflow };
StackFault stack_fault(const Case& c);

// What the unit must give for a case. For the transcendentals this is the correctly
// rounded value with the unit's special-case rules; they are judged in ulps.
Outcome reference(const Case& c);

// The transcendentals' exact values, and a result's distance from them in units of
// the last place of the 64-bit significand (0 for other forms; for a special result,
// 0 when the unit gives it, infinity otherwise). Trigonometric functions are taken of
// x * pi / p, where p is the 68-bit pi the unit reduces its argument with.
double ulp_distance(const Case& c, const Outcome& unit);
bool transcendental_exact(const Case& c);  // the result is special and must match bit for bit

// All three at once, for the sweep's inner loop: the exact value is computed once.
struct TranscendentalJudgement {
  Outcome reference;
  bool special = false;
  double ulps = 0;
  // Where each judged result lies against the exact value: -1 its magnitude is below
  // it, 0 equal (or no finite number, or a special result), 1 above (above0: r0, but
  // for FPTAN, whose r0 is 1; above1: r1 of FSINCOS and FPTAN).
  int above0 = 0, above1 = 0;
  // The distance, in ulps, of the judged result that sets C1 (FSINCOS: the cosine,
  // FPTAN: the tangent), signed: positive when its magnitude is above the exact value's.
  double c1_ulps = 0;
  bool tiny_region = false;  // |exact| below twice the smallest normal: UE may go either way
};
TranscendentalJudgement judge_transcendental(const Case& c, const Outcome& unit);

// How far a departing value lies from the reference's: how many steps apart they lie
// among the values of the precision the result was rounded to (for FST/FSTP m32 and
// m64, among the stored format's own values, its subnormals on their own grid); NaN where that means nothing (a NaN, an infinity, a
// comparison, any other store, no value at all).
double value_distance(const Case& c, const Outcome& unit, const Outcome& reference);

}  // namespace qvr::sweep
