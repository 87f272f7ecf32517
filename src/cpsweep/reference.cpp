// The exact reference of every instruction form.
#include "cpsweep/reference.hpp"

#include <gmp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

static_assert(GMP_NUMB_BITS == 64, "one limb holds a register significand");

namespace qvr::sweep {

namespace {

mpfr_rnd_t mpfr_rounding(Rc rc) {
  switch (rc) {
    case Rc::nearest: return MPFR_RNDN;
    case Rc::down: return MPFR_RNDD;
    case Rc::up: return MPFR_RNDU;
    case Rc::zero: return MPFR_RNDZ;
  }
  return MPFR_RNDN;
}

// Working variables, one set per thread: the sweep runs the reference on every core.
struct Scratch {
  mpfr_t x, y, r, s, t, u, v;
  Scratch() {
    for (auto* m : {x, y, r, s, t, u, v}) mpfr_init2(m, 64);
    mpfr_set_prec(r, 256);
    mpfr_set_prec(t, 256);
  }
  ~Scratch() {
    for (auto* m : {x, y, r, s, t, u, v}) mpfr_clear(m);
    mpfr_free_cache();  // pi and log 2, which MPFR keeps per thread
  }
};
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

uint16_t c_bits(bool c3, bool c2, bool c1, bool c0) {
  return static_cast<uint16_t>((c3 ? sw::c3 : 0) | (c2 ? sw::c2 : 0) | (c1 ? sw::c1 : 0) | (c0 ? sw::c0 : 0));
}

}  // namespace

// ---- Values ----------------------------------------------------------------------

void to_mpfr(X87Value x, mpfr_ptr out) {
  if (x.significand == 0) {
    mpfr_set_zero(out, x.sign() ? -1 : 1);
    return;
  }
  mpfr_set_prec(out, 64);
  mpfr_set_ui(out, x.significand, MPFR_RNDN);
  const int e = x.exponent() == 0 ? 1 : x.exponent();  // a pseudo-denormal reads as exponent 1
  mpfr_mul_2si(out, out, e - exponent_bias - 63, MPFR_RNDN);
  if (x.sign()) mpfr_neg(out, out, MPFR_RNDN);
}

X87Value from_mpfr(mpfr_srcptr x) {
  const bool sign = mpfr_signbit(x) != 0;
  if (mpfr_zero_p(x)) return zero(sign);
  if (mpfr_inf_p(x)) return infinity(sign);
  // The top limb holds the significand with its leading one in bit 63.
  const int prec_limbs = static_cast<int>((mpfr_get_prec(x) + 63) / 64);
  const uint64_t top = x->_mpfr_d[prec_limbs - 1];
  const long e = mpfr_get_exp(x) - 1;  // exponent of the leading bit
  const long biased = e + exponent_bias;
  if (biased >= 1) return make(sign, static_cast<int>(biased), top);
  const long shift = 1 - biased;  // a denormal: the leading bit moves down
  return make(sign, 0, shift >= 64 ? 0 : top >> shift);
}

namespace {
// The exceptions unmasked in the case being worked out on this thread: an unmasked
// overflow or underflow of a register result delivers it rebiased.
thread_local uint8_t unmasked_now = 0;
constexpr long rebias = 24576;
}  // namespace

Rounding round_value(mpfr_srcptr exact, Format f, Rc rc, mpfr_ptr value) {
  Rounding out;
  const bool negative = mpfr_signbit(exact) != 0;
  if (mpfr_zero_p(exact) || mpfr_inf_p(exact)) {
    mpfr_set_prec(value, f.precision);
    mpfr_set(value, exact, MPFR_RNDN);
    return out;
  }
  if (unmasked_now & (sw::oe | sw::ue)) {
    // The overflow or underflow exception unmasked: the result rounded to the
    // precision with an unbounded exponent; beyond the range (after rounding) a
    // register result is delivered with its exponent brought back by 24576 (a store
    // stores nothing), and an unmasked underflow is raised for a tiny result, exact
    // or not.
    mpfr_set_prec(value, f.precision);
    const int ternary = mpfr_set(value, exact, mpfr_rounding(rc));
    const long lead_after = mpfr_get_exp(value) - 1;
    const bool over = lead_after > f.max_exponent, tiny = lead_after < f.min_exponent;
    if ((over && (unmasked_now & sw::oe)) || (tiny && (unmasked_now & sw::ue))) {
      mpfr_mul_2si(value, value, over ? -rebias : rebias, MPFR_RNDN);
      out.flags = static_cast<uint16_t>((over ? sw::oe : sw::ue) | (ternary != 0 ? sw::pe : 0));
      out.rounded_up = negative ? ternary < 0 : ternary > 0;
      return out;
    }
  }
  const long lead = mpfr_get_exp(exact) - 1;  // exponent of the leading bit
  // Bits the destination holds at this magnitude: the precision, fewer below the
  // smallest normal where the lowest bit is that of the smallest denormal.
  const long available = lead - f.denormal_exponent + 1;
  const long bits = std::min<long>(f.precision, available);
  int ternary;
  if (bits >= 1) {
    mpfr_set_prec(value, bits);
    ternary = mpfr_set(value, exact, mpfr_rounding(rc));
  } else {
    // Below half the smallest denormal's range: zero or the smallest denormal.
    bool away = false;
    switch (rc) {
      case Rc::nearest:
        // Above half the smallest denormal rounds up to it; exactly half goes to zero (even).
        if (lead == f.denormal_exponent - 1) {
          mpfr_set_prec(value, 2);
          mpfr_set_ui_2exp(value, 1, f.denormal_exponent - 1, MPFR_RNDN);
          away = mpfr_cmpabs(exact, value) > 0;
        }
        break;
      case Rc::down: away = negative; break;
      case Rc::up: away = !negative; break;
      case Rc::zero: break;
    }
    mpfr_set_prec(value, 2);
    if (away)
      mpfr_set_ui_2exp(value, 1, f.denormal_exponent, MPFR_RNDN);
    else
      mpfr_set_zero(value, 1);
    if (negative) mpfr_neg(value, value, MPFR_RNDN);
    ternary = away != negative ? 1 : -1;
  }
  const bool inexact = ternary != 0;
  if (!mpfr_zero_p(value) && mpfr_get_exp(value) - 1 > f.max_exponent) {
    // Overflow: infinity, or the largest finite value where rounding goes toward zero.
    const bool to_infinity = rc == Rc::nearest || (rc == Rc::up && !negative) || (rc == Rc::down && negative);
    mpfr_set_prec(value, f.precision);
    if (to_infinity) {
      mpfr_set_inf(value, negative ? -1 : 1);
    } else {
      mpfr_set_ui_2exp(value, 1, f.max_exponent + 1, MPFR_RNDN);
      mpfr_nextbelow(value);
      if (negative) mpfr_neg(value, value, MPFR_RNDN);
    }
    out.flags = sw::oe | sw::pe;
    out.rounded_up = to_infinity;
    return out;
  }
  if (inexact) {
    out.flags |= sw::pe;
    out.rounded_up = negative ? ternary < 0 : ternary > 0;
    // Tininess is judged after rounding: the value rounded to the full precision
    // with an unbounded exponent is still below the smallest normal.
    if (lead < f.min_exponent - 1) {
      out.flags |= sw::ue;
    } else if (lead == f.min_exponent - 1) {
      Scratch& s = scratch();
      mpfr_set_prec(s.u, f.precision);
      mpfr_set(s.u, exact, mpfr_rounding(rc));
      if (mpfr_get_exp(s.u) - 1 < f.min_exponent) out.flags |= sw::ue;
    }
  }
  return out;
}

// ---- Memory operands ----------------------------------------------------------------

namespace {

// A binary interchange value (sign, biased exponent, fraction) in register form.
Loaded load_binary(bool sign, uint32_t exponent, uint64_t fraction, int fraction_bits, int bias, int max_biased) {
  Loaded l;
  if (exponent == 0 && fraction == 0) {
    l.value = zero(sign);
  } else if (exponent == 0) {
    const int lead = 63 - std::countl_zero(fraction);
    const int e = (1 - bias) - (fraction_bits - lead);  // exponent of the leading bit
    l.value = make(sign, e + exponent_bias, fraction << (63 - lead));
    l.denormal = true;
  } else if (static_cast<int>(exponent) == max_biased) {
    l.value = make(sign, 0x7FFF, integer_bit | fraction << (63 - fraction_bits));
  } else {
    l.value = make(sign, static_cast<int>(exponent) - bias + exponent_bias,
                       integer_bit | fraction << (63 - fraction_bits));
  }
  return l;
}

}  // namespace

Loaded load_m32(uint32_t bits) {
  return load_binary(bits >> 31, (bits >> 23) & 0xFF, bits & 0x7FFFFF, 23, 127, 255);
}
Loaded load_m64(uint64_t bits) {
  return load_binary(bits >> 63, (bits >> 52) & 0x7FF, bits & 0xFFFFFFFFFFFFFULL, 52, 1023, 2047);
}

X87Value load_integer(int64_t value) {
  if (value == 0) return zero(false);
  const bool sign = value < 0;
  const uint64_t magnitude = sign ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const int lead = 63 - std::countl_zero(magnitude);
  return make(sign, lead + exponent_bias, magnitude << (63 - lead));
}

X87Value quiet(X87Value x) { return X87Value{x.significand | quiet_bit, x.sign_exponent}; }

X87Value propagate_nan(X87Value a, X87Value b) {
  const Class ca = classify(a), cb = classify(b);
  if (is_nan(ca) && is_nan(cb)) {
    if (ca != cb) return quiet(ca == Class::qnan ? a : b);
    if (a.significand != b.significand) return quiet(a.significand > b.significand ? a : b);
    return quiet(a.sign_exponent < b.sign_exponent ? a : b);
  }
  return quiet(is_nan(ca) ? a : b);
}

// ---- The instructions -----------------------------------------------------------

namespace {

struct Result {
  X87Value value;
  uint16_t sw = 0;
};

// Rounds the exact value in `exact` into a register under the case's controls.
Result rounded(mpfr_srcptr exact, int precision, Rc rc) {
  Scratch& s = scratch();
  const Rounding r = round_value(exact, register_format(precision), rc, s.y);
  return {from_mpfr(s.y), static_cast<uint16_t>(r.flags | (r.rounded_up ? sw::c1 : 0))};
}

// Operand checks shared by the arithmetic: an unsupported encoding or an SNaN is
// invalid, a NaN propagates; otherwise a denormal operand raises DE.
bool nan_rules(X87Value a, X87Value b, Result& out) {
  const Class ca = classify(a), cb = classify(b);
  if (is_unsupported(ca) || is_unsupported(cb)) {
    out = {indefinite, sw::ie};
    return true;
  }
  if (is_nan(ca) || is_nan(cb)) {
    out = {propagate_nan(a, b), static_cast<uint16_t>(ca == Class::snan || cb == Class::snan ? sw::ie : 0)};
    return true;
  }
  if (is_denormal_operand(ca) || is_denormal_operand(cb)) out.sw |= sw::de;
  return false;
}

enum class Arith { add, sub, subr, mul, div, divr };

// The operation from the encoding: the ModRM digit (memory forms) or the second
// byte's middle bits (register forms) name it for x = the destination, y = the
// source. Where the destination is st(i), the maker's names swap: DC E8+i is
// FSUB st(i), st(0), st(i) - st(0).
Arith arith_kind(Op op) {
  const OpInfo& i = info(op);
  static constexpr Arith kinds[] = {Arith::add, Arith::mul, Arith::add, Arith::add,
                                    Arith::sub, Arith::subr, Arith::div, Arith::divr};
  Arith k = kinds[(i.b1 >> 3) & 7];
  if (i.to_sti) {
    if (k == Arith::sub || k == Arith::subr) k = k == Arith::sub ? Arith::subr : Arith::sub;
    else if (k == Arith::div || k == Arith::divr) k = k == Arith::div ? Arith::divr : Arith::div;
  }
  return k;
}

// x op y for x = st(0) and y the source operand.
Result arithmetic(Arith kind, X87Value x, X87Value y, int precision, Rc rc, bool y_denormal) {
  Result out;
  if (nan_rules(x, y, out)) return out;
  if (y_denormal) out.sw |= sw::de;
  const uint16_t de = out.sw;
  if (kind == Arith::subr || kind == Arith::divr) std::swap(x, y);
  const Class cx = classify(x), cy = classify(y);
  const bool ix = cx == Class::infinity, iy = cy == Class::infinity;
  const bool zx = cx == Class::zero, zy = cy == Class::zero;
  switch (kind) {
    case Arith::sub:
    case Arith::subr:
      y = negate(y);
      [[fallthrough]];
    case Arith::add:
      if (ix && iy && x.sign() != y.sign()) return {indefinite, sw::ie};
      if (ix) return {x, de};
      if (iy) return {y, de};
      break;
    case Arith::mul:
      if ((ix && zy) || (zx && iy)) return {indefinite, sw::ie};
      if (ix || iy) return {infinity(x.sign() != y.sign()), de};
      break;
    case Arith::div:
    case Arith::divr:
      if ((ix && iy) || (zx && zy)) return {indefinite, sw::ie};
      if (ix) return {infinity(x.sign() != y.sign()), de};
      if (iy) return {zero(x.sign() != y.sign()), de};
      if (zy) return {infinity(x.sign() != y.sign()), sw::ze};  // a zero divisor hides DE
      break;
  }
  Scratch& s = scratch();
  to_mpfr(x, s.x);
  to_mpfr(y, s.s);
  // Sums, differences and products of two 64-bit values are exact in 256 bits unless
  // the exponents lie far apart, where the sticky information the rounding needs is
  // kept by rounding to odd (truncate, then force the last bit).
  const mpfr_rnd_t rnd = mpfr_rounding(rc);
  int ternary = 0;
  mpfr_set_prec(s.t, 256);
  switch (kind) {
    case Arith::add:
    case Arith::sub:
    case Arith::subr:
      if (mpfr_zero_p(s.x) && mpfr_zero_p(s.s)) {
        mpfr_add(s.t, s.x, s.s, rnd);  // the sign of a zero sum follows the rounding
        return {zero(mpfr_signbit(s.t) != 0), de};
      }
      ternary = mpfr_add(s.t, s.x, s.s, MPFR_RNDZ);
      if (mpfr_zero_p(s.t)) return {zero(rc == Rc::down), de};
      break;
    case Arith::mul: ternary = mpfr_mul(s.t, s.x, s.s, MPFR_RNDZ); break;
    case Arith::div:
    case Arith::divr: ternary = mpfr_div(s.t, s.x, s.s, MPFR_RNDZ); break;
  }
  // Round to odd: a result that is not exact in 256 bits keeps its last bit set, so
  // the single rounding to 64 bits or fewer below lands where the exact value's would.
  if (ternary != 0) s.t->_mpfr_d[0] |= 1;
  Result r = rounded(s.t, precision, rc);
  r.sw |= de;
  return r;
}

// FSQRT, FRNDINT, FXTRACT, FABS, FCHS. `two` receives FXTRACT's second result.
Result unary(Op op, X87Value x, int precision, Rc rc, X87Value& two) {
  const Class c = classify(x);
  if (op == Op::fabs) return {with_sign(x, false), 0};
  if (op == Op::fchs) return {negate(x), 0};
  Result out;
  if (is_unsupported(c)) {
    two = indefinite;
    return {indefinite, sw::ie};
  }
  if (is_nan(c)) {
    two = quiet(x);
    return {quiet(x), static_cast<uint16_t>(c == Class::snan ? sw::ie : 0)};
  }
  const uint16_t de = is_denormal_operand(c) ? sw::de : 0;
  Scratch& s = scratch();
  switch (op) {
    case Op::fsqrt:
      if (c == Class::zero) return {x, 0};
      if (x.sign()) return {indefinite, sw::ie};  // an invalid operation hides DE
      if (c == Class::infinity) return {x, 0};
      to_mpfr(x, s.x);
      mpfr_set_prec(s.t, 256);
      if (mpfr_sqrt(s.t, s.x, MPFR_RNDZ) != 0) s.t->_mpfr_d[0] |= 1;  // round to odd
      out = rounded(s.t, precision, rc);
      out.sw |= de;
      return out;
    case Op::frndint: {
      if (c == Class::zero || c == Class::infinity) return {x, 0};
      to_mpfr(x, s.x);
      mpfr_set_prec(s.y, 64);
      const int ternary = mpfr_rint(s.y, s.x, mpfr_rounding(rc));
      out.value = from_mpfr(s.y);
      if (ternary != 0) {
        out.sw = sw::pe;
        if (x.sign() ? ternary < 0 : ternary > 0) out.sw |= sw::c1;
      }
      out.sw |= de;
      return out;
    }
    case Op::fxtract: {
      if (c == Class::zero) {
        two = infinity(true);
        return {x, sw::ze};
      }
      if (c == Class::infinity) {
        two = infinity(false);
        return {x, 0};
      }
      to_mpfr(x, s.x);
      const long lead = mpfr_get_exp(s.x) - 1;
      two = load_integer(lead);
      mpfr_set_exp(s.x, 1);
      out.value = from_mpfr(s.x);
      out.sw = de;
      return out;
    }
    default: break;
  }
  return out;
}

// FSCALE, FPREM, FPREM1 with x = st(0) and y = st(1).
Result binary(Op op, X87Value x, X87Value y, Rc rc) {
  Result out;
  if (nan_rules(x, y, out)) return out;
  const uint16_t de = out.sw;
  const Class cx = classify(x), cy = classify(y);
  Scratch& s = scratch();
  if (op == Op::fscale) {
    if (cy == Class::infinity) {
      if (y.sign()) {
        if (cx == Class::infinity) return {indefinite, sw::ie};
        return {zero(x.sign()), de};
      }
      if (cx == Class::zero) return {indefinite, sw::ie};
      return {infinity(x.sign()), de};
    }
    if (cx == Class::zero || cx == Class::infinity) return {x, de};
    to_mpfr(y, s.s);
    long n = 0;
    if (mpfr_cmpabs_ui(s.s, 1L << 20) >= 0)
      n = mpfr_sgn(s.s) < 0 ? -(1L << 20) : 1L << 20;
    else
      n = mpfr_get_si(s.s, MPFR_RNDZ);
    to_mpfr(x, s.x);
    mpfr_mul_2si(s.x, s.x, n, MPFR_RNDN);
    out = rounded(s.x, 64, rc);
    out.sw |= de;
    return out;
  }
  // The partial remainders.
  if (cx == Class::infinity || cy == Class::zero) return {indefinite, sw::ie};  // hides DE
  if (cx == Class::zero) return {x, de};
  to_mpfr(x, s.x);
  // A pseudo-denormal dividend comes back normalized even when nothing is removed.
  if (cy == Class::infinity) return {from_mpfr(s.x), de};
  to_mpfr(y, s.s);
  const long d = mpfr_get_exp(s.x) - mpfr_get_exp(s.s);
  mpfr_set_prec(s.t, 64);
  if (d < 64) {
    long quotient = 0;
    if (op == Op::fprem)
      mpfr_fmodquo(s.t, &quotient, s.x, s.s, MPFR_RNDN);
    else
      mpfr_remquo(s.t, &quotient, s.x, s.s, MPFR_RNDN);
    if (mpfr_zero_p(s.t)) mpfr_setsign(s.t, s.t, x.sign(), MPFR_RNDN);
    const unsigned long q = quotient < 0 ? 0UL - static_cast<unsigned long>(quotient) : static_cast<unsigned long>(quotient);
    out = rounded(s.t, 64, rc);
    out.sw = static_cast<uint16_t>((out.sw & ~sw::c1) | de | c_bits(q & 2, false, q & 1, q & 4));
    return out;
  }
  // Too far apart for one step: the unit removes the quotient's top bits, leaving an
  // exponent difference between 32 and 63, and says so with C2.
  const long keep = 32 + (d - 32) % 32;
  mpfr_mul_2si(s.s, s.s, d - keep, MPFR_RNDN);
  long quotient = 0;
  mpfr_fmodquo(s.t, &quotient, s.x, s.s, MPFR_RNDN);
  out = rounded(s.t, 64, rc);
  out.sw = static_cast<uint16_t>((out.sw & ~sw::c1) | de | sw::c2);
  return out;
}



// A store to memory: the bytes written and the status bits.
Result store(Op op, X87Value x, Rc rc) {
  const Class c = classify(x);
  const Form form = info(op).form;
  const bool truncate = op == Op::fisttp_m16 || op == Op::fisttp_m32 || op == Op::fisttp_m64;
  Result out;
  if (op == Op::fstp_m80) return {x, 0};
  if (form == Form::m32 || form == Form::m64) {
    const bool single = form == Form::m32;
    const int frac_bits = single ? 23 : 52;
    const uint64_t exp_all = single ? 0xFFULL << 23 : 0x7FFULL << 52;
    const uint64_t sign_bit = single ? 1ULL << 31 : 1ULL << 63;
    const uint64_t sign = x.sign() ? sign_bit : 0;
    if (is_unsupported(c)) return {X87Value{sign_bit | exp_all | 1ULL << (frac_bits - 1), 0}, sw::ie};
    if (is_nan(c)) {
      const uint64_t frac = (quiet(x).significand >> (63 - frac_bits)) & ((1ULL << frac_bits) - 1);
      return {X87Value{sign | exp_all | frac, 0}, static_cast<uint16_t>(c == Class::snan ? sw::ie : 0)};
    }
    if (c == Class::infinity) return {X87Value{sign | exp_all, 0}, 0};
    if (c == Class::zero) return {X87Value{sign, 0}, 0};
    Scratch& s = scratch();
    to_mpfr(x, s.x);
    const Format f = single ? single_format : double_format;
    const Rounding r = round_value(s.x, f, rc, s.y);
    // Stores never raise DE: the unit only checks for denormals in operands it computes with.
    out.sw = static_cast<uint16_t>(r.flags | (r.rounded_up ? sw::c1 : 0));
    uint64_t bits = sign;
    if (mpfr_inf_p(s.y)) {
      bits |= exp_all;
    } else if (!mpfr_zero_p(s.y)) {
      const uint64_t top = s.y->_mpfr_d[0];
      const long lead = mpfr_get_exp(s.y) - 1;
      const int bias = single ? 127 : 1023;
      if (lead >= f.min_exponent)
        bits |= static_cast<uint64_t>(lead + bias) << frac_bits | ((top >> (63 - frac_bits)) & ((1ULL << frac_bits) - 1));
      else if (const long shift = 63 - frac_bits + (f.min_exponent - lead); shift < 64)
        bits |= top >> shift;  // (a value below the format's last denormal bit keeps none)
    }
    out.value = X87Value{bits, 0};
    return out;
  }
  // Integers and BCD.
  const int width = form == Form::i16 ? 16 : form == Form::i32 ? 32 : 64;
  const X87Value invalid = form == Form::bcd ? bcd_indefinite : X87Value{1ULL << (width - 1), 0};
  if (is_unsupported(c) || is_nan(c) || c == Class::infinity) return {invalid, sw::ie};
  const uint16_t de = 0;  // as for the real stores, no DE
  Scratch& s = scratch();
  to_mpfr(x, s.x);
  mpfr_set_prec(s.y, 64);
  const int ternary = mpfr_rint(s.y, s.x, truncate ? MPFR_RNDZ : mpfr_rounding(rc));
  bool fits = mpfr_fits_slong_p(s.y, MPFR_RNDN) != 0;
  if (fits) {
    const long v = mpfr_get_si(s.y, MPFR_RNDN);
    if (form == Form::bcd)
      fits = v <= 999999999999999999LL && v >= -999999999999999999LL;
    else if (width < 64)
      fits = v >= -(1LL << (width - 1)) && v < (1LL << (width - 1));
  }
  if (!fits) return {invalid, static_cast<uint16_t>(sw::ie | de)};
  out.sw = de;
  if (ternary != 0) {
    out.sw |= sw::pe;
    if (x.sign() ? ternary < 0 : ternary > 0) out.sw |= sw::c1;
  }
  const long v = mpfr_get_si(s.y, MPFR_RNDN);
  if (form == Form::bcd) {
    out.value = bcd_encode(static_cast<uint64_t>(v < 0 ? -v : v), mpfr_signbit(s.y) != 0);
  } else {
    const uint64_t mask = width == 64 ? ~0ULL : (1ULL << width) - 1;
    out.value = X87Value{static_cast<uint64_t>(v) & mask, 0};
  }
  return out;
}

// The condition codes of a comparison of x with y.
Result compare(Op op, X87Value x, X87Value y, bool y_denormal) {
  const Class cx = classify(x), cy = classify(y);
  const bool unordered_quiet =
      op == Op::fucom || op == Op::fucomi || op == Op::fucomp || op == Op::fucompp || op == Op::fucomip;
  Result out;
  if (op == Op::fxam) {
    const bool sign = x.sign();
    switch (cx) {
      case Class::unnormal:
      case Class::pseudo_infinity:
      case Class::pseudo_nan: return {x, c_bits(false, false, sign, false)};
      case Class::qnan:
      case Class::snan: return {x, c_bits(false, false, sign, true)};
      case Class::normal: return {x, c_bits(false, true, sign, false)};
      case Class::infinity: return {x, c_bits(false, true, sign, true)};
      case Class::zero: return {x, c_bits(true, false, sign, false)};
      default: return {x, c_bits(true, true, sign, false)};
    }
  }
  if (is_unsupported(cx) || is_unsupported(cy) || is_nan(cx) || is_nan(cy)) {
    const bool signaling = is_unsupported(cx) || is_unsupported(cy) || cx == Class::snan || cy == Class::snan;
    out.sw = (signaling || !unordered_quiet) ? sw::ie : 0;
    out.sw |= c_bits(true, true, false, true);
    return out;
  }
  if (is_denormal_operand(cx) || is_denormal_operand(cy) || y_denormal) out.sw |= sw::de;
  Scratch& s = scratch();
  int order;
  if (cx == Class::infinity || cy == Class::infinity) {
    const int vx = cx == Class::infinity ? (x.sign() ? -1 : 1) : 0;
    const int vy = cy == Class::infinity ? (y.sign() ? -1 : 1) : 0;
    if (vx != vy) {
      order = vx < vy ? -1 : 1;
    } else if (vx != 0) {
      order = 0;
    } else {
      to_mpfr(cx == Class::infinity ? y : x, s.x);
      order = cx == Class::infinity ? (vx > 0 ? 1 : -1) : (vy > 0 ? -1 : 1);
    }
  } else {
    to_mpfr(x, s.x);
    to_mpfr(y, s.s);
    order = mpfr_cmp(s.x, s.s);
  }
  out.sw |= order < 0 ? sw::c0 : order == 0 ? sw::c3 : 0;
  return out;
}

// The exact value of each constant, rounded by the rounding control.
X87Value constant(Op op, Rc rc) {
  Scratch& s = scratch();
  mpfr_set_prec(s.t, 256);
  switch (op) {
    case Op::fld1: return make(false, exponent_bias, integer_bit);
    case Op::fldz: return zero(false);
    case Op::fldpi: mpfr_const_pi(s.t, MPFR_RNDN); break;
    case Op::fldln2: mpfr_const_log2(s.t, MPFR_RNDN); break;
    case Op::fldl2e:
      mpfr_const_log2(s.t, MPFR_RNDN);
      mpfr_ui_div(s.t, 1, s.t, MPFR_RNDN);
      break;
    case Op::fldl2t:
      mpfr_set_ui(s.t, 10, MPFR_RNDN);
      mpfr_log2(s.t, s.t, MPFR_RNDN);
      break;
    case Op::fldlg2:
      mpfr_set_ui(s.t, 2, MPFR_RNDN);
      mpfr_log10(s.t, s.t, MPFR_RNDN);
      break;
    default: break;
  }
  return rounded(s.t, 64, rc).value;
}

// ---- Transcendentals --------------------------------------------------------------

// The 68-bit pi (its last two bits zero) the unit reduces trigonometric arguments with.
constexpr uint64_t reduction_pi_high = 0xC90FDAA22168C234ULL;  // then the bits 1100 (C)

struct Transcendental {
  Outcome outcome;
  bool special = false;  // a defined special result, judged bit for bit
};

// The argument the trigonometric instructions evaluate at: x * pi / p.
void reduced_argument(X87Value x, mpfr_ptr out) {
  Scratch& s = scratch();
  mpfr_t p;
  mpfr_init2(p, 72);
  mpfr_set_ui(p, reduction_pi_high, MPFR_RNDN);
  mpfr_mul_2si(p, p, 4, MPFR_RNDN);
  mpfr_add_ui(p, p, 0xC, MPFR_RNDN);
  mpfr_mul_2si(p, p, -66, MPFR_RNDN);  // 0.C90FDAA22168C234C * 2^2
  mpfr_set_prec(out, 400);
  mpfr_const_pi(out, MPFR_RNDN);
  mpfr_div(out, out, p, MPFR_RNDN);
  to_mpfr(x, s.x);
  mpfr_mul(out, out, s.x, MPFR_RNDN);
  mpfr_clear(p);
}

Transcendental transcendental(const Case& c) {
  Transcendental t;
  Outcome& o = t.outcome;
  o.r1 = c.b;
  const X87Value x = c.a, y = c.b;
  const Class cx = classify(x), cy = classify(y);
  const bool two_operands = c.op == Op::fyl2x || c.op == Op::fyl2xp1 || c.op == Op::fpatan;
  const bool trig = c.op == Op::fsin || c.op == Op::fcos || c.op == Op::fsincos || c.op == Op::fptan;
  const bool pushes = c.op == Op::fsincos || c.op == Op::fptan;
  auto special = [&](X87Value v, uint16_t flags) {
    t.special = true;
    o.r0 = v;
    if (pushes) o.r1 = v;
    o.sw = flags;
    return t;
  };
  // Invalid encodings and NaNs.
  if (is_unsupported(cx) || (two_operands && is_unsupported(cy))) return special(indefinite, sw::ie);
  if (is_nan(cx) || (two_operands && is_nan(cy))) {
    const X87Value n = two_operands ? propagate_nan(x, y) : quiet(x);
    const bool snan = cx == Class::snan || (two_operands && cy == Class::snan);
    return special(n, snan ? sw::ie : 0);
  }
  uint16_t de = (is_denormal_operand(cx) || (two_operands && is_denormal_operand(cy))) ? sw::de : 0;
  Scratch& s = scratch();
  const X87Value one = make(false, exponent_bias, integer_bit);
  if (trig) {
    if (cx == Class::infinity) return special(indefinite, sw::ie);
    if (x.exponent() >= exponent_bias + 63) {
      // Out of range: C2 set, the operand left as it was.
      t.special = true;
      o.r0 = x;
      o.sw = sw::c2;
      return t;
    }
    if (cx == Class::zero) {
      t.special = true;
      switch (c.op) {
        case Op::fcos: o.r0 = one; break;
        case Op::fsincos: o.r0 = one; o.r1 = x; break;
        case Op::fptan: o.r0 = one; o.r1 = x; break;
        default: o.r0 = x; break;
      }
      return t;
    }
  }
  switch (c.op) {
    case Op::f2xm1:
      if (cx == Class::zero) return special(x, 0);
      if (cx == Class::infinity) return special(x.sign() ? make(true, exponent_bias, integer_bit) : x, 0);
      break;
    case Op::fyl2x: {
      const bool xzero = cx == Class::zero, yzero = cy == Class::zero;
      const bool xinf = cx == Class::infinity, yinf = cy == Class::infinity;
      if (x.sign() && !xzero) return special(indefinite, sw::ie);
      to_mpfr(x, s.x);
      const bool x_is_one = !xinf && !xzero && mpfr_cmp_ui(s.x, 1) == 0;
      const bool x_below_one = xzero || (!xinf && mpfr_cmp_ui(s.x, 1) < 0);
      if (xzero) {
        if (yzero) return special(indefinite, sw::ie);
        return special(infinity(!y.sign()), static_cast<uint16_t>(yinf ? de : sw::ze));  // ZE hides DE
      }
      if (xinf) {
        if (yzero) return special(indefinite, sw::ie);
        return special(infinity(y.sign()), de);
      }
      if (yinf) {
        if (x_is_one) return special(indefinite, sw::ie);
        return special(infinity(y.sign() != x_below_one), de);
      }
      if (yzero || x_is_one) return special(zero(y.sign() != x_below_one), de);
      break;
    }
    case Op::fyl2xp1:
      if (cx == Class::infinity) {
        // Outside the domain; +inf still multiplies: y * inf.
        if (cy == Class::zero || x.sign()) return special(indefinite, sw::ie);
        return special(infinity(x.sign() != y.sign()), de);
      }
      if (cx == Class::zero) {
        if (cy == Class::infinity) return special(indefinite, sw::ie);
        return special(zero(x.sign() != y.sign()), de);
      }
      if (cy == Class::zero) return special(zero(x.sign() != y.sign()), de);
      if (cy == Class::infinity) return special(infinity(x.sign() != y.sign()), de);
      break;
    default: break;
  }
  // A value computed from the exact function: correctly rounded here, judged in ulps.
  mpfr_set_prec(s.r, 128);
  mpfr_set_prec(s.t, 128);
  int ternary = 0, ternary2 = 0;
  switch (c.op) {
    case Op::f2xm1:
      to_mpfr(x, s.x);
      if (mpfr_cmpabs_ui(s.x, 1) == 0) {  // 2^1 - 1 and 2^-1 - 1 are exact
        ternary = mpfr_set_si_2exp(s.r, mpfr_sgn(s.x) > 0 ? 2 : -1, mpfr_sgn(s.x) > 0 ? -1 : -1, MPFR_RNDN);
        if (mpfr_sgn(s.x) > 0) mpfr_set_ui(s.r, 1, MPFR_RNDN);
        break;
      }
      // 2^x - 1 = expm1(x ln 2), without the cancellation near zero.
      mpfr_set_prec(s.t, 256);
      mpfr_const_log2(s.t, MPFR_RNDN);
      mpfr_mul(s.t, s.t, s.x, MPFR_RNDN);
      ternary = mpfr_expm1(s.r, s.t, MPFR_RNDZ) | 1;
      break;
    case Op::fyl2x:
      to_mpfr(x, s.x);
      to_mpfr(y, s.s);
      ternary = mpfr_log2(s.r, s.x, MPFR_RNDZ);
      ternary |= mpfr_mul(s.r, s.r, s.s, MPFR_RNDZ);
      break;
    case Op::fyl2xp1:
      to_mpfr(x, s.x);
      to_mpfr(y, s.s);
      ternary = mpfr_log1p(s.r, s.x, MPFR_RNDZ);
      mpfr_const_log2(s.t, MPFR_RNDZ);
      ternary |= mpfr_div(s.r, s.r, s.t, MPFR_RNDZ) | 1;
      ternary |= mpfr_mul(s.r, s.r, s.s, MPFR_RNDZ);
      break;
    case Op::fpatan:
      if (cx == Class::infinity && cy == Class::infinity) {
        mpfr_set_inf(s.s, y.sign() ? -1 : 1);
        mpfr_set_inf(s.x, x.sign() ? -1 : 1);
      } else {
        if (cx == Class::infinity) mpfr_set_inf(s.x, x.sign() ? -1 : 1); else to_mpfr(x, s.x);
        if (cy == Class::infinity) mpfr_set_inf(s.s, y.sign() ? -1 : 1); else to_mpfr(y, s.s);
      }
      ternary = mpfr_atan2(s.r, s.s, s.x, MPFR_RNDZ);
      break;
    default: {
      mpfr_t a;
      mpfr_init2(a, 400);
      reduced_argument(x, a);
      if (c.op == Op::fsin) ternary = mpfr_sin(s.r, a, MPFR_RNDZ);
      if (c.op == Op::fcos) ternary = mpfr_cos(s.r, a, MPFR_RNDZ);
      if (c.op == Op::fptan) ternary = mpfr_tan(s.r, a, MPFR_RNDZ);
      if (c.op == Op::fsincos) {
        ternary2 = mpfr_sin(s.t, a, MPFR_RNDZ);
        ternary = mpfr_cos(s.r, a, MPFR_RNDZ);
      }
      mpfr_clear(a);
      break;
    }
  }
  // Round to odd, so the rounding to 64 bits below is a single, correct one.
  if (ternary != 0 && !mpfr_zero_p(s.r)) s.r->_mpfr_d[0] |= 1;
  if (ternary2 != 0 && !mpfr_zero_p(s.t)) s.t->_mpfr_d[0] |= 1;
  // FSINCOS leaves the cosine in st(0) and the sine under it.
  mpfr_set_prec(s.v, 128);
  mpfr_set(s.v, s.t, MPFR_RNDN);
  const Result r = rounded(s.r, 64, c.rc);
  o.r0 = r.value;
  o.sw = static_cast<uint16_t>(r.sw | de);
  if (c.op == Op::fsincos) {
    const Result r2 = rounded(s.v, 64, c.rc);
    o.r1 = r2.value;
    o.sw = static_cast<uint16_t>(o.sw | (r2.sw & ~sw::c1));
  }
  if (c.op == Op::fptan) {
    o.r1 = o.r0;
    o.r0 = one;
  }
  // An overflowing result has one right answer: infinity or the largest value.
  if (o.sw & sw::oe) t.special = true;
  return t;
}

// Distance of a register value from an exact one, in units of the exact value's last
// 64-bit place (or the smallest denormal's).
double distance(X87Value value, mpfr_srcptr exact) {
  const Class c = classify(value);
  if (c != Class::zero && c != Class::normal && c != Class::denormal && c != Class::pseudo_denormal)
    return INFINITY;
  mpfr_t v, d;
  mpfr_init2(v, 64);
  mpfr_init2(d, 256);
  to_mpfr(value, v);
  mpfr_sub(d, v, exact, MPFR_RNDN);
  long lead = mpfr_zero_p(exact) ? -16445 + 63 : mpfr_get_exp(exact) - 1;
  lead = std::max(lead - 63, -16445L);
  mpfr_mul_2si(d, d, -lead, MPFR_RNDN);
  const double result = std::fabs(mpfr_get_d(d, MPFR_RNDN));
  mpfr_clear(v);
  mpfr_clear(d);
  return result;
}

// -1, 0 or 1 as the magnitude of a register value lies below, at or above the exact
// value's; 0 also for a value that is no finite number.
int magnitude_order(X87Value value, mpfr_srcptr exact) {
  const Class c = classify(value);
  if (c != Class::zero && c != Class::normal && c != Class::denormal && c != Class::pseudo_denormal) return 0;
  mpfr_t v;
  mpfr_init2(v, 64);
  to_mpfr(value, v);
  const int order = mpfr_cmpabs(v, exact);
  mpfr_clear(v);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

namespace {

// The instruction's results: st(0) and st(1) as they stand after it, the stored bytes,
// the flags and condition codes, the processor flags FCOMI sets.
Outcome results(const Case& c) {
  Outcome o;
  o.r1 = c.b;
  const OpInfo& i = info(c.op);
  const int precision = i.precision_control ? pc_bits(c.pc) : 64;
  Result r;
  switch (i.group) {
    case Group::arithmetic: {
      Loaded y{c.b};
      switch (i.form) {
        case Form::m32: y = load_m32(static_cast<uint32_t>(c.m)); break;
        case Form::m64: y = load_m64(c.m); break;
        case Form::i16: y.value = load_integer(static_cast<int16_t>(c.m)); break;
        case Form::i32: y.value = load_integer(static_cast<int32_t>(c.m)); break;
        default: break;
      }
      if (i.to_sti)  // st(i) op st(0)
        r = arithmetic(arith_kind(c.op), c.b, c.a, precision, c.rc, false);
      else
        r = arithmetic(arith_kind(c.op), c.a, y.value, precision, c.rc, y.denormal);
      break;
    }
    case Group::unary: r = unary(c.op, c.a, precision, c.rc, o.r1); break;
    case Group::binary:
      r = binary(c.op, c.a, c.b, c.rc);
      // A remainder not worked out (an invalid operand, a NaN) leaves C0 and C3 as
      // they were and clears C1 and C2.
      if (c.op != Op::fscale && ((r.sw & sw::ie) || is_nan(classify(c.a)) || is_nan(classify(c.b))))
        r.sw = static_cast<uint16_t>((r.sw & sw::flags) | (c.status & (sw::c0 | sw::c3)));
      break;
    case Group::load: {
      Loaded l;
      switch (i.form) {
        case Form::m32: l = load_m32(static_cast<uint32_t>(c.m)); break;
        case Form::m64: l = load_m64(c.m); break;
        case Form::m80: l.value = c.b; break;
        case Form::i16: l.value = load_integer(static_cast<int16_t>(c.m)); break;
        case Form::i32: l.value = load_integer(static_cast<int32_t>(c.m)); break;
        case Form::i64: l.value = load_integer(static_cast<int64_t>(c.m)); break;
        case Form::bcd: {
          bool sign;
          const int64_t v = bcd_value(c.b, sign);
          l.value = with_sign(load_integer(v), sign);
          break;
        }
        default: break;
      }
      r.value = l.value;
      if (classify(l.value) == Class::snan && i.form != Form::m80) r = {quiet(l.value), sw::ie};
      if (l.denormal) r.sw |= sw::de;
      o.r1 = c.a;
      break;
    }
    case Group::store:
      r = store(c.op, c.a, c.rc);
      o.mem = r.value;
      r.value = c.a;
      break;
    case Group::compare: {
      Loaded y{c.b};
      if (i.form == Form::m32) y = load_m32(static_cast<uint32_t>(c.m));
      if (i.form == Form::m64) y = load_m64(c.m);
      if (i.form == Form::i16) y.value = load_integer(static_cast<int16_t>(c.m));
      if (i.form == Form::i32) y.value = load_integer(static_cast<int32_t>(c.m));
      if (c.op == Op::ftst) y.value = zero(false);
      r = compare(c.op, c.a, y.value, y.denormal);
      // FXAM of an empty register: C3 and C0, C1 the sign of what it holds.
      if (c.op == Op::fxam && (c.empty >> (c.top & 7) & 1)) r.sw = static_cast<uint16_t>(sw::c3 | sw::c0 | (c.a.sign() ? sw::c1 : 0));
      if (i.outputs & out_eflags) {  // FCOMI: the flags; C1 stays as it was
        const uint16_t codes = r.sw;
        o.eflags = fcomi_flags(codes);
        r.sw = static_cast<uint16_t>((r.sw & sw::flags) | (c.status & sw::c1));
      }
      r.value = c.a;
      break;
    }
    case Group::constant:
      r.value = constant(c.op, c.rc);
      o.r1 = c.a;
      break;
    case Group::transcendental: {
      Transcendental t = transcendental(c);
      return t.outcome;
    }
    case Group::stack:
    case Group::control: break;  // worked out whole, below
  }
  o.r0 = r.value;
  o.sw = r.sw;
  return o;
}

}  // namespace

Effect effect(const Case& c, const Outcome& results) {
  const StackUse u = stack_use(c.op);
  const OpInfo& i = info(c.op);
  Effect e;
  e.pops = u.pops;
  e.pushes = u.pushes;
  // An argument out of the trigonometric range leaves the stack as it was.
  const bool out_of_range = (c.op == Op::fsincos || c.op == Op::fptan) && (results.sw & sw::c2);
  if (out_of_range) {
    e.pushes = 0;
    return e;  // nothing written either
  }
  if (i.to_sti) {
    e.write0 = static_cast<int8_t>(c.i & 7);
  } else {
    if (i.outputs & out_r0) e.write0 = static_cast<int8_t>(e.pops);
    if (i.outputs & out_r1) e.write1 = static_cast<int8_t>(1 + e.pops);
  }
  return e;
}

uint16_t fcomi_flags(uint16_t codes) {
  return static_cast<uint16_t>(((codes & sw::c0) ? eflag::cf : 0) | ((codes & sw::c2) ? eflag::pf : 0) |
                               ((codes & sw::c3) ? eflag::zf : 0));
}

namespace {

// The status word after an instruction that raised `raised` (flags and the codes it
// defines): the flags are sticky, the codes it leaves undefined keep their value, ES
// and B tell an unmasked exception pending.
uint16_t status_after(Op op, uint16_t before, uint16_t raised, int top, uint16_t cw) {
  const uint16_t codes = sw::c0 | sw::c1 | sw::c2 | sw::c3;
  const uint16_t defined = info(op).sw_mask & codes;
  uint16_t s = static_cast<uint16_t>((before & (sw::flags | (codes & ~defined))) | (raised & (sw::flags | defined)));
  if (s & ~cw & 0x3F) s |= sw::es | sw::busy;
  return static_cast<uint16_t>(s | (top & 7) << sw::top_shift);
}

Outcome finish(const Case& c, Outcome o, const X87Value regs[8], uint8_t empty, int top, uint16_t cw, uint16_t raised) {
  for (int k = 0; k < 8; ++k) o.regs[k] = regs[k];
  o.r0 = o.regs[physical(top, 0)];
  o.r1 = o.regs[physical(top, 1)];
  o.cw = cw;
  o.sw = status_after(c.op, c.status, raised, top, cw);
  o.tags = tag_word(o.regs, empty);
  return o;
}

Outcome stack_instruction(const Case& c);

bool condition(Op op, uint16_t flags) {
  const bool cf = flags & eflag::cf, zf = flags & eflag::zf, pf = flags & eflag::pf;
  switch (op) {
    case Op::fcmovb: return cf;
    case Op::fcmove: return zf;
    case Op::fcmovbe: return cf || zf;
    case Op::fcmovu: return pf;
    case Op::fcmovnb: return !cf;
    case Op::fcmovne: return !zf;
    case Op::fcmovnbe: return !cf && !zf;
    case Op::fcmovnu: return !pf;
    default: return false;
  }
}

// FLD/FST/FSTP st(i), FXCH, FFREE, FFREEP, FINCSTP, FDECSTP, FNOP, FCMOVcc: moves of
// registers and tags, no arithmetic. C1 is cleared where the instruction defines it.
Outcome stack_instruction(const Case& c) {
  const Stack s = stack_before(c);
  X87Value regs[8];
  for (int k = 0; k < 8; ++k) regs[k] = s.regs[k];
  uint8_t empty = s.empty;
  int top = s.top;
  const int si = physical(top, c.i);
  uint16_t raised = 0;
  const auto pop = [&] {
    empty = static_cast<uint8_t>(empty | 1u << top);
    top = (top + 1) & 7;
  };
  switch (c.op) {
    case Op::fld_st: {
      const X87Value v = regs[si];
      top = (top - 1) & 7;
      regs[top] = v;
      empty = static_cast<uint8_t>(empty & ~(1u << top));
      break;
    }
    case Op::fst_st:
      regs[si] = regs[top];
      empty = static_cast<uint8_t>(empty & ~(1u << si));
      break;
    case Op::fstp1:
      // The alias does not fault on an empty st(0): it only pops then.
      if (!(empty >> top & 1)) {
        regs[si] = regs[top];
        empty = static_cast<uint8_t>(empty & ~(1u << si));
      }
      pop();
      break;
    case Op::fstp_st:
    case Op::fstp8:
    case Op::fstp9:
      regs[si] = regs[top];
      empty = static_cast<uint8_t>(empty & ~(1u << si));
      pop();
      break;
    case Op::fxch:
    case Op::fxch4:
    case Op::fxch7: std::swap(regs[top], regs[si]); break;
    case Op::ffree: empty = static_cast<uint8_t>(empty | 1u << si); break;
    case Op::ffreep:
      empty = static_cast<uint8_t>(empty | 1u << si);
      pop();
      break;
    case Op::fincstp: top = (top + 1) & 7; break;
    case Op::fdecstp: top = (top - 1) & 7; break;
    case Op::fnop: break;
    default:  // FCMOVcc, which leaves C1 as it was
      if (condition(c.op, c.eflags)) regs[top] = regs[si];
      raised = c.status & sw::c1;
      break;
  }
  Outcome o;
  o.eflags = c.eflags & eflag::arithmetic;
  return finish(c, o, regs, empty, top, control_word(c), raised);
}

X87State state_before(const Case& c) {
  const Stack s = stack_before(c);
  X87State st;
  st.cw = control_word(c);
  st.sw = static_cast<uint16_t>((c.status & ~sw::top) | s.top << sw::top_shift);
  st.empty = s.empty;
  for (int k = 0; k < 8; ++k) st.regs[k] = s.regs[k];
  return st;
}

// The control instructions: the control and status words, the environment and the
// state images.
Outcome control_instruction(const Case& c) {
  const X87State before = state_before(c);
  X87State after = before;
  Outcome o;
  o.eflags = c.eflags & eflag::arithmetic;
  const uint16_t before_tags = tag_word(before.regs, before.empty);
  const uint16_t all_flags = sw::flags | sw::es | sw::busy;
  switch (c.op) {
    case Op::fldcw: after.cw = static_cast<uint16_t>((c.m & 0x1F3F) | 0x0040); break;
    case Op::fnstcw: o.mem.significand = before.cw; break;
    case Op::fnstsw: o.mem.significand = before.sw; break;
    case Op::fnstsw_ax: o.ax = before.sw; break;
    case Op::fnclex: after.sw = static_cast<uint16_t>(before.sw & ~all_flags); break;
    case Op::fninit:
      after.cw = 0x037F;
      after.sw = 0;
      after.empty = 0xFF;
      break;
    case Op::fwait: break;
    case Op::fldenv: {
      const X87State image = image_state(c);
      after.cw = image.cw;
      after.sw = image.sw;
      after.empty = image.empty;
      break;
    }
    case Op::frstor:
    case Op::fxrstor: after = image_state(c); break;
    case Op::fnstenv:
      write_image(Form::env, before, before_tags, o.image);
      after.cw = static_cast<uint16_t>(before.cw | 0x3F);  // every exception masked
      break;
    case Op::fnsave:
      write_image(Form::save, before, before_tags, o.image);
      after.cw = 0x037F;
      after.sw = 0;
      after.empty = 0xFF;
      break;
    case Op::fxsave: write_image(Form::fxsave, before, before_tags, o.image); break;
    default: break;
  }
  for (int k = 0; k < 8; ++k) o.regs[k] = after.regs[k];
  const int top = (after.sw & sw::top) >> sw::top_shift;
  o.r0 = o.regs[physical(top, 0)];
  o.r1 = o.regs[physical(top, 1)];
  o.cw = after.cw;
  // The status word as loaded or kept, ES and B following the flags left unmasked.
  uint16_t st = static_cast<uint16_t>(after.sw & ~(sw::es | sw::busy));
  if (st & ~after.cw & 0x3F) st |= sw::es | sw::busy;
  o.sw = st;
  o.tags = tag_word(o.regs, after.empty);
  return o;
}

}  // namespace

Outcome complete(const Case& c, const Outcome& r) {
  const Effect e = effect(c, r);
  const Stack s = stack_before(c);
  X87Value regs[8];
  for (int k = 0; k < 8; ++k) regs[k] = s.regs[k];
  uint8_t empty = s.empty;
  int top = s.top;
  for (int k = 0; k < e.pushes; ++k) {
    top = (top - 1) & 7;
    empty = static_cast<uint8_t>(empty & ~(1u << top));
  }
  // A register written holds a value from then on, even one that was empty (the
  // destination of a masked stack underflow).
  for (const auto& [st, value] : {std::pair{e.write0, r.r0}, std::pair{e.write1, r.r1}}) {
    if (st < 0) continue;
    regs[physical(top, st)] = value;
    empty = static_cast<uint8_t>(empty & ~(1u << physical(top, st)));
  }
  for (int k = 0; k < e.pops; ++k) {
    empty = static_cast<uint8_t>(empty | 1u << top);
    top = (top + 1) & 7;
  }
  Outcome o = finish(c, r, regs, empty, top, control_word(c), r.sw);
  if (!(info(c.op).outputs & out_eflags)) o.eflags = c.eflags & eflag::arithmetic;
  return o;
}

uint8_t result_registers(const Case& c, const Outcome& o) {
  const Effect e = effect(c, o);
  const int top = (o.top() - e.pops + 8) & 7;  // TOP between the pushes and the pops
  return static_cast<uint8_t>((e.write0 >= 0 ? 1u << physical(top, e.write0) : 0) |
                              (e.write1 >= 0 ? 1u << physical(top, e.write1) : 0));
}

namespace {

// The indefinite a store writes in its format.
X87Value stored_indefinite(Op op, Rc rc) { return store(op, indefinite, rc).value; }

}  // namespace

StackFault stack_fault(const Case& c) {
  const StackUse u = stack_use(c.op);
  const Stack s = stack_before(c);
  const bool empty0 = s.empty >> s.top & 1, emptyi = s.empty >> physical(s.top, c.i) & 1;
  if ((u.reads_st0 && empty0) || (u.reads_sti && emptyi)) return StackFault::underflow;
  if (u.pushes && !(s.empty >> physical(s.top, 7) & 1)) return StackFault::overflow;
  return StackFault::none;
}

namespace {

// The masked stack fault: IE and SF, C1 telling overflow (1) from underflow (0), the
// indefinite written wherever the instruction writes a value, the pops and pushes as
// usual; a comparison finds the operands unordered.
Outcome masked_stack_fault(const Case& c, StackFault fault) {
  const OpInfo& i = info(c.op);
  Outcome r;
  r.r0 = r.r1 = indefinite;
  r.sw = static_cast<uint16_t>(sw::ie | sw::sf | (fault == StackFault::overflow ? sw::c1 : 0));
  r.eflags = c.eflags & eflag::arithmetic;
  // FPREM and FPREM1 keep C0 and C3 as they do for any remainder not worked out.
  if (c.op == Op::fprem || c.op == Op::fprem1) r.sw = static_cast<uint16_t>(r.sw | (c.status & (sw::c0 | sw::c3)));
  switch (i.group) {
    case Group::store: r.mem = stored_indefinite(c.op, c.rc); break;
    case Group::compare:
      r.sw |= sw::c3 | sw::c2 | sw::c0;
      if (i.outputs & out_eflags) {
        r.eflags = eflag::zf | eflag::pf | eflag::cf;
        r.sw &= sw::flags | sw::c1;
      }
      break;
    default: break;
  }
  if (i.group == Group::stack) {
    const Stack s = stack_before(c);
    Case d = c;
    for (int k = 0; k < 8; ++k) d.regs[k] = s.regs[k];
    const int t = s.top, si = physical(t, c.i);
    Outcome o;
    X87Value regs[8];
    for (int k = 0; k < 8; ++k) regs[k] = s.regs[k];
    uint8_t empty = s.empty;
    int top = t;
    switch (c.op) {
      case Op::fxch:
      case Op::fxch4:
      case Op::fxch7:
        // An empty register reads as the indefinite; both hold values afterwards.
        if (empty >> t & 1) regs[t] = indefinite;
        if (empty >> si & 1) regs[si] = indefinite;
        std::swap(regs[t], regs[si]);
        empty = static_cast<uint8_t>(empty & ~(1u << t) & ~(1u << si));
        break;
      case Op::fld_st:
        top = (top - 1) & 7;
        regs[top] = indefinite;
        empty = static_cast<uint8_t>(empty & ~(1u << top));
        break;
      case Op::fst_st:
      case Op::fstp_st:
      case Op::fstp1:
      case Op::fstp8:
      case Op::fstp9:
        regs[si] = indefinite;
        empty = static_cast<uint8_t>(empty & ~(1u << si));
        if (c.op != Op::fst_st) {
          empty = static_cast<uint8_t>(empty | 1u << top);
          top = (top + 1) & 7;
        }
        break;
      default:  // FCMOVcc: st(0) gets the indefinite, whatever the condition
        regs[t] = indefinite;
        empty = static_cast<uint8_t>(empty & ~(1u << t));
        break;
    }
    o.eflags = c.eflags & eflag::arithmetic;
    return finish(c, o, regs, empty, top, control_word(c), r.sw);
  }
  Outcome o = complete(c, r);
  // Results the instruction would write beyond these are not written.
  return o;
}

}  // namespace

Outcome unmasked_reference(const Case& c);

namespace {

// The state an unmasked exception detected before the result leaves: every register
// and TOP as they were, the exception's flags set, ES and B telling it pending, the
// condition codes `codes` replaced by those in `flags`.
Outcome unchanged_state(const Case& c, uint16_t flags, uint16_t codes) {
  const Stack s = stack_before(c);
  Outcome o;
  o.eflags = c.eflags & eflag::arithmetic;
  const uint16_t keep = sw::c0 | sw::c1 | sw::c2 | sw::c3;
  const uint16_t before = static_cast<uint16_t>(c.status & (sw::flags | (keep & ~codes)));
  o = finish(c, o, s.regs, s.empty, s.top, control_word(c), 0);
  o.sw = static_cast<uint16_t>(before | flags | sw::es | sw::busy | s.top << sw::top_shift);
  return o;
}

Outcome masked_reference(const Case& c) {
  if (const StackFault f = stack_fault(c); f != StackFault::none) return masked_stack_fault(c, f);
  if (info(c.op).group == Group::stack) return stack_instruction(c);
  if (info(c.op).group == Group::control) return control_instruction(c);
  if (info(c.op).group == Group::transcendental) return complete(c, transcendental(c).outcome);
  return complete(c, results(c));
}

}  // namespace

Outcome reference(const Case& c) {
  Outcome o = unmasked_reference(c);
  o.fpe_code = static_cast<uint8_t>(fpe_code(o.sw, o.cw));
  const OpInfo& i = info(c.op);
  if (i.group != Group::control && c.unmasked && (o.sw & sw::es)) {
    // The instruction raised an unmasked exception (nothing was pending before it).
    o.fop = opcode_bits(c.op, c.i & 7);
    o.pointer_rule = i.encoding == Encoding::mem ? pointers_memory : pointers_register;
  } else if (fdp_only_on_exceptions()) {
    o.pointer_rule = pointers_as_loaded;
  }
  return o;
}

Outcome unmasked_reference(const Case& c) {
  if (c.unmasked == 0) return masked_reference(c);
  unmasked_now = c.unmasked;
  Outcome o = masked_reference(c);
  unmasked_now = 0;
  const uint16_t raised = static_cast<uint16_t>(o.sw & ~c.status & sw::flags);
  const uint16_t hit = raised & c.unmasked & 0x3F;
  const Group g = info(c.op).group;
  const bool c2 = c.op == Op::fprem || c.op == Op::fprem1 || c.op == Op::fsin || c.op == Op::fcos ||
                  c.op == Op::fsincos || c.op == Op::fptan;
  const bool flags_compare = info(c.op).outputs & out_eflags;
  if (const StackFault f = stack_fault(c); f != StackFault::none) {
    // An unmasked stack fault: nothing written, nothing popped or pushed; a
    // comparison finds the operands unordered.
    if (!(c.unmasked & sw::ie)) return o;
    const uint16_t flags = static_cast<uint16_t>(sw::ie | sw::sf | (f == StackFault::overflow ? sw::c1 : 0));
    if (g == Group::compare && !flags_compare) {
      Outcome u = unchanged_state(c, flags | sw::c0 | sw::c2 | sw::c3, sw::c0 | sw::c1 | sw::c2 | sw::c3);
      u.eflags = o.eflags;
      return u;
    }
    Outcome u = unchanged_state(c, flags, c2 ? sw::c1 | sw::c2 : sw::c1);
    if (flags_compare) u.eflags = o.eflags;
    return u;
  }
  // A load of a denormal completes: only the flag is left pending.
  if (g == Group::load && !(hit & sw::ie)) return o;
  // Invalid, denormal and zero divide are found before there is a result: the
  // destination and the stack stay as they were, C1 (and where the instruction
  // reports with it, C2) cleared. A comparison still sets its condition codes or
  // flags, without the pops.
  if (hit & (sw::ie | sw::de | sw::ze)) {
    if (g == Group::compare) {  // FCOMI leaves C1 as it was here too
      const uint16_t codes = flags_compare ? 0 : static_cast<uint16_t>(o.sw & (sw::c0 | sw::c2 | sw::c3));
      Outcome u = unchanged_state(c, (raised & (sw::ie | sw::de)) | codes,
                                  flags_compare ? 0 : sw::c0 | sw::c1 | sw::c2 | sw::c3);
      u.eflags = o.eflags;
      return u;
    }
    return unchanged_state(c, raised & (sw::ie | sw::de | sw::ze), c2 ? sw::c1 | sw::c2 : sw::c1);
  }
  // A store whose rounding overflows or underflows unmasked stores nothing and
  // raises nothing else.
  if ((hit & (sw::oe | sw::ue)) && g == Group::store) return unchanged_state(c, raised & (sw::oe | sw::ue), sw::c1);
  return o;  // a precision exception, or a rebiased result: delivered, ES and B set
}



TranscendentalJudgement judge_transcendental(const Case& c, const Outcome& unit) {
  TranscendentalJudgement j;
  const Transcendental t = transcendental(c);
  j.reference = complete(c, t.outcome);
  j.special = t.special;
  if (t.special) {
    j.ulps = agree(c.op, unit, j.reference) ? 0 : INFINITY;
    return j;
  }
  Scratch& s = scratch();
  if (c.op == Op::fsincos) {
    j.ulps = std::max(distance(unit.r0, s.r), distance(unit.r1, s.v));
    j.above0 = magnitude_order(unit.r0, s.r);
    j.above1 = magnitude_order(unit.r1, s.v);
    j.c1_ulps = j.above0 * distance(unit.r0, s.r);
  } else if (c.op == Op::fptan) {
    const double one = unit.r0 == make(false, exponent_bias, integer_bit) ? 0 : INFINITY;
    j.ulps = std::max(one, distance(unit.r1, s.r));
    j.above1 = magnitude_order(unit.r1, s.r);
    j.c1_ulps = j.above1 * distance(unit.r1, s.r);
  } else {
    j.ulps = distance(unit.r0, s.r);
    j.above0 = magnitude_order(unit.r0, s.r);
    j.c1_ulps = j.above0 * distance(unit.r0, s.r);
  }
  const auto tiny = [](mpfr_srcptr v) { return !mpfr_zero_p(v) && mpfr_get_exp(v) - 1 < -16382 + 1; };
  j.tiny_region = tiny(s.r) || (c.op == Op::fsincos && tiny(s.v));
  return j;
}

double ulp_distance(const Case& c, const Outcome& unit) {
  if (info(c.op).group != Group::transcendental) return 0;
  return judge_transcendental(c, unit).ulps;
}

bool transcendental_exact(const Case& c) {
  return info(c.op).group == Group::transcendental && transcendental(c).special;
}

double value_distance(const Case& c, const Outcome& unit, const Outcome& ref) {
  const OpInfo& i = info(c.op);
  X87Value u = unit.r0, r = ref.r0;
  int precision = i.precision_control ? pc_bits(c.pc) : 64;
  if (i.group == Group::store) {
    // On the stored format's own line of values, its subnormals on their own grid.
    std::optional<__int128> d;
    if (i.form == Form::m32) {
      const uint32_t ub = static_cast<uint32_t>(unit.mem.significand), rb = static_cast<uint32_t>(ref.mem.significand);
      if ((ub & 0x7F800000) == 0x7F800000 || (rb & 0x7F800000) == 0x7F800000) return NAN;
      d = ulps_single(ub, rb);
    } else if (i.form == Form::m64) {
      const uint64_t ub = unit.mem.significand, rb = ref.mem.significand, all = 0x7FFULL << 52;
      if ((ub & all) == all || (rb & all) == all) return NAN;
      d = ulps_double(ub, rb);
    }
    return d ? std::fabs(static_cast<double>(*d)) : NAN;
  } else if (!(i.outputs & out_r0) || i.group == Group::compare) {
    return NAN;
  }
  // Infinities and NaNs have no distance worth a figure.
  const auto finite = [](X87Value x) {
    const Class k = classify(x);
    return k == Class::zero || k == Class::normal || k == Class::denormal || k == Class::pseudo_denormal;
  };
  if (!finite(u) || !finite(r)) return NAN;
  const std::optional<__int128> d = ulps_extended(u, r, precision);
  return d ? std::fabs(static_cast<double>(*d)) : NAN;
}

}  // namespace qvr::sweep
