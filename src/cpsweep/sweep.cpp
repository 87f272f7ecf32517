// Case generation and the threaded sweep.
#include "cpsweep/sweep.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>

#include <csignal>

#include "cpsweep/isolation.hpp"
#include "cpsweep/reference.hpp"

namespace qvr::sweep {

namespace {

// ---- Operands ---------------------------------------------------------------------

// The special register operands, each used with both signs.
constexpr X87Value special_magnitudes[] = {
    // value                                 what it is
    {0x0000000000000000ULL, 0x0000},  // zero
    {0x0000000000000001ULL, 0x0000},  // smallest denormal
    {0x7FFFFFFFFFFFFFFFULL, 0x0000},  // largest denormal
    {0x8000000000000000ULL, 0x0000},  // smallest pseudo-denormal
    {0xFFFFFFFFFFFFFFFFULL, 0x0000},  // largest pseudo-denormal
    {0x8000000000000000ULL, 0x0001},  // smallest normal
    {0x8000000000000001ULL, 0x0001},  // its neighbour
    {0xFFFFFFFFFFFFFFFFULL, 0x7FFE},  // largest normal
    {0x8000000000000000ULL, 0x7FFE},  // its binade's first
    {0x8000000000000000ULL, 0x3FFF},  // 1
    {0x8000000000000001ULL, 0x3FFF},  // 1 + ulp
    {0xFFFFFFFFFFFFFFFFULL, 0x3FFE},  // 1 - ulp/2
    {0x8000000000000000ULL, 0x4000},  // 2
    {0xC000000000000000ULL, 0x4000},  // 3
    {0x8000000000000000ULL, 0x3FFE},  // 0.5
    {0xC90FDAA22168C235ULL, 0x4000},  // pi
    {0xFFFFFF0000000000ULL, 0x407E},  // largest single
    {0xFFFFFF8000000000ULL, 0x407E},  // halfway above it
    {0x8000000000000000ULL, 0x3F81},  // smallest normal single
    {0x8000000000000000ULL, 0x3F6A},  // smallest denormal single
    {0xFFFFFFFFFFFFF800ULL, 0x43FE},  // largest double
    {0xFFFFFFFFFFFFFC00ULL, 0x43FE},  // halfway above it
    {0x8000000000000000ULL, 0x3C01},  // smallest normal double
    {0x8000000000000000ULL, 0x3BCD},  // smallest denormal double
    {0x8000000000000000ULL, 0x400E},  // 2^15
    {0x8000000000000000ULL, 0x401E},  // 2^31
    {0xFFFFFFFFFFFFFFFFULL, 0x403D},  // 2^63 - 0.5
    {0x8000000000000000ULL, 0x403E},  // 2^63
    {0xDE0B6B3A76400000ULL, 0x403A},  // 10^18
    {0xDE0B6B3A763FFFF8ULL, 0x403A},  // 10^18 - 0.5
    {0xFFFF000000000000ULL, 0x400D},  // 32767.5
    {0x8001000000000000ULL, 0x400E},  // 32768.5
    {0xFFFFFFFF00000000ULL, 0x401D},  // 2^31 - 0.5
    {0x8000000100000000ULL, 0x401E},  // 2^31 + 0.5
    {0xC000000000000000ULL, 0x3FFE},  // 0.75
    {0x8000000000000000ULL, 0x7FFF},  // infinity
    {0xC000000000000000ULL, 0x7FFF},  // QNaN, the indefinite's significand
    {0xC000000000000001ULL, 0x7FFF},  // QNaN, low payload
    {0xFFFFFFFFFFFFFFFFULL, 0x7FFF},  // QNaN, full payload
    {0x8000000000000001ULL, 0x7FFF},  // SNaN, low payload
    {0xBFFFFFFFFFFFFFFFULL, 0x7FFF},  // SNaN, full payload
    {0xA000000000000000ULL, 0x7FFF},  // SNaN, high payload
    {0x4000000000000000ULL, 0x0001},  // unnormal
    {0x0000000000000001ULL, 0x3FFF},  // unnormal near 1
    {0x0000000000000000ULL, 0x4000},  // unnormal zero
    {0x0000000000000000ULL, 0x7FFF},  // pseudo-infinity
    {0x4000000000000000ULL, 0x7FFF},  // pseudo-NaN, high payload
    {0x0000000000000001ULL, 0x7FFF},  // pseudo-NaN, low payload
};
constexpr size_t special_count = std::size(special_magnitudes) * 2;

X87Value special(size_t i) {
  const X87Value m = special_magnitudes[i / 2];
  return (i & 1) ? negate(m) : m;
}

constexpr uint32_t special_m32[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0x3F800000, 0xBF800001,
    0x3F7FFFFF, 0x40400000, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001, 0x7F800001, 0xFFBFFFFF,
};
constexpr uint64_t special_m64[] = {
    0x0000000000000000, 0x8000000000000000, 0x0000000000000001, 0x800FFFFFFFFFFFFF,
    0x0010000000000000, 0x7FEFFFFFFFFFFFFF, 0x3FF0000000000000, 0xBFF0000000000001,
    0x3FEFFFFFFFFFFFFF, 0x4008000000000000, 0x7FF0000000000000, 0xFFF0000000000000,
    0x7FF8000000000000, 0xFFF8000000000001, 0x7FF0000000000001, 0xFFF7FFFFFFFFFFFF,
};
constexpr int64_t special_integers[] = {0, 1, -1, 2, 3, -3, 10, 32767, -32768, 32766, 65535,
                                        2147483647, -2147483647 - 1, 16777217, 9007199254740993,
                                        INT64_MAX, INT64_MIN, -1000000007};

// splitmix64: a fast, well-mixed stream from one 64-bit state.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
  int between(int lo, int hi) { return lo + static_cast<int>(below(static_cast<uint64_t>(hi - lo + 1))); }
  bool coin() { return next() & 1; }
};

// A significand with random bits, sometimes with long runs of ones or zeros (the
// patterns where rounding carries or sticks).
uint64_t random_significand(Random& r) {
  switch (r.below(4)) {
    case 0: return integer_bit | (r.next() >> r.between(1, 63));
    case 1: return ~0ULL << r.between(0, 63);
    default: return integer_bit | r.next();
  }
}

X87Value random_of_class(Random& r, Class c) {
  const bool sign = r.coin();
  switch (c) {
    case Class::zero: return zero(sign);
    case Class::denormal: return make(sign, 0, (r.next() >> r.between(1, 63)) | 1);
    case Class::pseudo_denormal: return make(sign, 0, integer_bit | r.next());
    case Class::normal: return make(sign, r.between(1, max_exponent), random_significand(r));
    case Class::infinity: return infinity(sign);
    case Class::qnan: return make(sign, 0x7FFF, integer_bit | quiet_bit | r.next());
    case Class::snan: return make(sign, 0x7FFF, integer_bit | ((r.next() & ~quiet_bit) | 1));
    case Class::unnormal: return make(sign, r.between(1, max_exponent), r.next() >> r.between(1, 63));
    case Class::pseudo_infinity: return make(sign, 0x7FFF, 0);
    case Class::pseudo_nan: return make(sign, 0x7FFF, (r.next() >> 1) | 1);
    default: return zero(sign);
  }
}

X87Value random_normal_near(Random& r, int exponent) {
  return make(r.coin(), std::clamp(exponent, 1, max_exponent), random_significand(r));
}

X87Value random_operand(Random& r) {
  if (r.below(4) == 0) return special(r.below(special_count));
  if (r.below(3) == 0) return random_of_class(r, static_cast<Class>(r.below(class_count)));
  return random_normal_near(r, exponent_bias + r.between(-80, 80));
}

uint32_t random_m32(Random& r) {
  switch (r.below(6)) {
    case 0: return special_m32[r.below(std::size(special_m32))];
    case 1: return static_cast<uint32_t>(r.next()) & 0x807FFFFF;                  // denormals
    case 2: return static_cast<uint32_t>(r.next()) | 0x7F800000;                  // NaNs
    default: return static_cast<uint32_t>(r.next() & 0x80000000) | (static_cast<uint32_t>(r.between(1, 254)) << 23) |
                    (static_cast<uint32_t>(r.next()) & 0x7FFFFF);
  }
}

uint64_t random_m64(Random& r) {
  switch (r.below(6)) {
    case 0: return special_m64[r.below(std::size(special_m64))];
    case 1: return r.next() & 0x800FFFFFFFFFFFFFULL;
    case 2: return r.next() | 0x7FF0000000000000ULL;
    default: return (r.next() & 0x800FFFFFFFFFFFFFULL) | static_cast<uint64_t>(r.between(1, 2046)) << 52;
  }
}

int64_t random_integer(Random& r) {
  if (r.coin()) return special_integers[r.below(std::size(special_integers))];
  const int64_t v = static_cast<int64_t>(r.next() >> r.between(0, 63));
  return r.coin() ? -v : v;
}

// The register value of a memory source, for pairing it with a nearby st(0).
int source_exponent(Op op, uint64_t m) {
  switch (info(op).form) {
    case Form::m32: return load_m32(static_cast<uint32_t>(m)).value.exponent();
    case Form::m64: return load_m64(m).value.exponent();
    default: return load_integer(static_cast<int64_t>(m)).exponent();
  }
}

X87Value random_bcd(Random& r) {
  const int digits = r.between(0, 18);
  uint64_t v = 0;
  for (int i = 0; i < digits; ++i) v = v * 10 + r.below(10);
  return bcd_encode(v, r.coin());
}

// F2XM1 is defined for |x| <= 1 and FYL2XP1 for |x| < 1 - sqrt(2)/2: a finite special
// operand beyond keeps its significand and takes the largest exponent inside.
X87Value into_domain(Op op, X87Value x) {
  const Class c = classify(x);
  if (c != Class::normal) return x;
  if (op == Op::f2xm1 && x.exponent() >= exponent_bias) return make(x.sign(), exponent_bias - 1, x.significand);
  if (op == Op::fyl2xp1 && x.exponent() >= exponent_bias - 2) return make(x.sign(), exponent_bias - 3, x.significand);
  return x;
}

// Operands inside a transcendental's domain, and now and then a special one.
void transcendental_operands(Op op, Random& r, Case& c) {
  if (r.below(8) == 0) {
    c.a = into_domain(op, special(r.below(special_count)));
    c.b = special(r.below(special_count));
    return;
  }
  const bool sign = r.coin();
  switch (op) {
    case Op::f2xm1: c.a = make(sign, exponent_bias - r.between(1, 70), random_significand(r)); break;
    case Op::fyl2x:
      c.a = make(false, r.coin() ? exponent_bias - r.between(-1, 1) : r.between(1, max_exponent), random_significand(r));
      c.b = random_normal_near(r, exponent_bias + r.between(-30, 30));
      break;
    case Op::fyl2xp1:
      // |x| < 1 - sqrt(2)/2: below 0.25, or between 0.25 and 0.29.
      c.a = r.below(4) ? make(sign, exponent_bias - r.between(3, 70), random_significand(r))
                       : make(sign, exponent_bias - 2, integer_bit | (r.next() >> 5));
      c.b = random_normal_near(r, exponent_bias + r.between(-30, 30));
      break;
    case Op::fpatan:
      c.a = random_normal_near(r, exponent_bias + r.between(-40, 40));
      c.b = random_normal_near(r, exponent_bias + r.between(-40, 40));
      break;
    default:
      // The trigonometric functions: any size below 2^63, close to multiples of pi/4
      // where the argument reduction matters, and a few beyond with C2 set.
      switch (r.below(8)) {
        case 0: {
          const int k = r.between(1, 1 << 20);
          X87Value x = make(sign, exponent_bias + 1 + std::bit_width(static_cast<unsigned>(k)) - 2,
                           0xC90FDAA22168C235ULL);
          c.a = x;
          c.a.significand ^= r.next() >> r.between(20, 63);
          c.a.significand |= integer_bit;
          break;
        }
        case 1: c.a = make(sign, exponent_bias + 63 + r.between(0, 3), random_significand(r)); break;
        default: c.a = make(sign, exponent_bias + r.between(-70, 62), random_significand(r)); break;
      }
  }
}

void random_case(Case& c, Random& r) {
  const OpInfo& i = info(c.op);
  c.a = random_operand(r);
  c.b = random_operand(r);
  switch (i.group) {
    case Group::arithmetic:
    case Group::compare:
      if (i.form == Form::m32) c.m = random_m32(r);
      if (i.form == Form::m64) c.m = random_m64(r);
      if (i.form == Form::i16) c.m = static_cast<uint64_t>(static_cast<int16_t>(random_integer(r)));
      if (i.form == Form::i32) c.m = static_cast<uint64_t>(static_cast<int32_t>(random_integer(r)));
      switch (r.below(6)) {
        case 0:
        case 1: {
          // Close exponents: the sums round, the differences cancel.
          const int e = i.form == Form::reg ? c.b.exponent() : source_exponent(c.op, c.m);
          if (e > 0 && e < 0x7FFF) c.a = random_normal_near(r, e + r.between(-66, 66));
          break;
        }
        case 2: {
          // Products and quotients near the overflow and underflow thresholds.
          const int target = r.coin() ? exponent_bias + 16383 : exponent_bias - 16382 - r.between(0, 64);
          c.b = random_normal_near(r, r.between(exponent_bias - 8000, exponent_bias + 8000));
          const int other = c.op == Op::fdiv || c.op == Op::fdivr
                                ? target + (c.b.exponent() - exponent_bias)
                                : target - (c.b.exponent() - exponent_bias);
          c.a = random_normal_near(r, other + r.between(-2, 2));
          break;
        }
        case 3:
          // Near-equal operands.
          c.b = c.a;
          c.b.significand ^= r.next() >> r.between(1, 63);
          if (classify(c.b) != classify(c.a)) c.b = c.a;
          if (r.coin()) c.b = negate(c.b);
          break;
        default: break;
      }
      break;
    case Group::unary:
    case Group::store:
      if (r.coin()) c.a = random_normal_near(r, exponent_bias + r.between(-4, 66));
      if (i.group == Group::store && (i.form == Form::m32 || i.form == Form::m64) && r.below(8) == 0) {
        // Just below the smallest normal of the format, where the rounding may carry
        // into it: tiny before rounding, not after.
        const int smallest = i.form == Form::m32 ? exponent_bias - 126 : exponent_bias - 1022;
        const int bits = i.form == Form::m32 ? 24 : 53;
        c.a = make(r.coin(), smallest - 1, ~0ULL << r.between(0, 63 - bits));
      }
      if (c.op == Op::fbstp && r.coin()) c.a = random_normal_near(r, exponent_bias + r.between(50, 62));
      break;
    case Group::binary:
      if (c.op == Op::fscale) {
        if (r.below(4)) c.b = random_normal_near(r, exponent_bias + r.between(-2, 16));
      } else if (r.below(4)) {
        c.b = random_normal_near(r, exponent_bias + r.between(-2000, 2000));
        c.a = random_normal_near(r, c.b.exponent() + r.between(-4, 200));
      }
      break;
    case Group::load:
      if (i.form == Form::m32) c.m = random_m32(r);
      if (i.form == Form::m64) c.m = random_m64(r);
      if (i.form == Form::i16 || i.form == Form::i32 || i.form == Form::i64) c.m = static_cast<uint64_t>(random_integer(r));
      if (i.form == Form::bcd) c.b = random_bcd(r);
      break;
    case Group::constant: break;
    case Group::transcendental: transcendental_operands(c.op, r, c); break;
    case Group::stack: break;
    case Group::control: c.m = r.next(); break;  // the control word FLDCW loads, the image a restore loads
  }
}

// The register stack around the operands: TOP anywhere, and the other registers full,
// empty, partly filled or with empty registers among full ones. The registers the
// instruction reads are full and, where it pushes, st(7) is empty.
void random_stack(Case& c, Random& r) {
  c.top = static_cast<uint8_t>(r.below(8));
  for (X87Value& x : c.regs) x = random_operand(r);
  switch (r.below(5)) {
    case 0: c.empty = 0; break;                               // full
    case 1: c.empty = 0xFF; break;                            // only the operands
    case 2: c.empty = static_cast<uint8_t>(r.next()); break;  // anything
    case 3: c.empty = static_cast<uint8_t>(1u << r.below(8) | 1u << r.below(8)); break;  // holes among full ones
    default: {                                                // st(0) to st(n - 1) full
      const int n = r.between(1, 7);
      c.empty = 0;
      for (int k = n; k < 8; ++k) c.empty = static_cast<uint8_t>(c.empty | 1u << physical(c.top, k));
    }
  }
  // The register operand st(i), any of the eight where the encoding names it; st(0)
  // is a itself.
  if (info(c.op).encoding == Encoding::sti) {
    c.i = static_cast<uint8_t>(r.below(8));
    if (c.i == 0) c.b = c.a;
  }
  // Condition codes as an earlier instruction left them and, before the instructions
  // that raise no exception of their own (the moves, the control instructions), now
  // and then sticky flags too (masked: nothing pending). Elsewhere a flag set before
  // would hide one the instruction fails to raise.
  c.status = static_cast<uint16_t>(r.next() & (sw::c0 | sw::c1 | sw::c2 | sw::c3));
  const Group g = info(c.op).group;
  if ((g == Group::stack || g == Group::control) && r.below(4) == 0)
    c.status = static_cast<uint16_t>(c.status | (r.next() & sw::flags));
  // One case in eight unmasks an exception (or all of them): the instruction that
  // raises it leaves it pending for the next waiting instruction. The control
  // instructions load and store the masks themselves.
  c.unmasked = 0;
  if (g != Group::control && r.below(8) == 0) {
    static constexpr uint8_t choices[] = {sw::ie, sw::de, sw::ze, sw::oe, sw::ue, sw::pe, 0x3F};
    c.unmasked = choices[r.below(std::size(choices))];
    // No rebiased transcendental results: those are judged in ulps as masked ones.
    if (g == Group::transcendental) c.unmasked &= sw::ie | sw::de | sw::ze;
    // Nor FSCALE's: a result beyond what the rebias brings back is another story.
    if (c.op == Op::fscale) c.unmasked &= sw::ie | sw::de | sw::ze | sw::pe;
    c.status = static_cast<uint16_t>(c.status & ~sw::flags);  // nothing pending before
  }
  // One case in eight leaves the stack as it fell: a read of an empty register, a
  // push onto a full one, the stack faults.
  if (r.below(8) == 0) return;
  const StackUse u = stack_use(c.op);
  if (u.reads_st0) c.empty = static_cast<uint8_t>(c.empty & ~(1u << c.top));
  if (u.reads_sti) c.empty = static_cast<uint8_t>(c.empty & ~(1u << physical(c.top, c.i)));
  if (u.pushes) c.empty = static_cast<uint8_t>(c.empty | 1u << physical(c.top, 7));
  c.eflags = static_cast<uint16_t>(r.next() & eflag::arithmetic);
}

int control_count(Op op) { return info(op).precision_control ? 12 : 4; }

void set_controls(Case& c, uint64_t k) {
  static constexpr Pc pcs[] = {Pc::p24, Pc::p53, Pc::p64};
  c.rc = static_cast<Rc>(k % 4);
  c.pc = info(c.op).precision_control ? pcs[k / 4 % 3] : Pc::p64;
}

uint64_t special_pool(Op op) {
  switch (info(op).form) {
    case Form::m32: return std::size(special_m32);
    case Form::m64: return std::size(special_m64);
    case Form::i16:
    case Form::i32:
    case Form::i64: return std::size(special_integers);
    case Form::bcd: return 1;
    default: return special_count;
  }
}

bool two_operands(Op op) {
  const OpInfo& i = info(op);
  if (i.group == Group::constant || i.group == Group::load || i.group == Group::control) return false;
  return i.form != Form::none || i.group == Group::arithmetic;
}

}  // namespace

uint64_t grid_size(Op op) {
  const OpInfo& i = info(op);
  if (i.group == Group::constant) return 4;
  if (i.group == Group::control) return 64;  // stacks and images made from the index
  if (i.group == Group::load) return special_pool(op) * static_cast<uint64_t>(control_count(op));
  const uint64_t first = special_count;
  const uint64_t second = two_operands(op) ? special_pool(op) : 1;
  return first * second * static_cast<uint64_t>(control_count(op));
}

Case make_case(Op op, uint64_t index, uint64_t seed) {
  Case c;
  c.op = op;
  c.b = make(false, exponent_bias, integer_bit);  // a bystander 1.0 under one-operand instructions
  const uint64_t grid = grid_size(op);
  const OpInfo& i = info(op);
  // The stream is named by the instruction's name, so cases stay the same when forms
  // are added to the table.
  uint64_t name_hash = 0xCBF29CE484222325ULL;  // FNV-1a
  for (const char* p = i.name; *p; ++p) name_hash = (name_hash ^ static_cast<unsigned char>(*p)) * 0x100000001B3ULL;
  if (index < grid) {
    // The fixed cases' stacks do not depend on the seed.
    Random stack{name_hash ^ index * 0x9E3779B97F4A7C15ULL};
    random_stack(c, stack);
    const int controls = control_count(op);
    set_controls(c, index % controls);
    uint64_t k = index / controls;
    if (i.group == Group::load) {
      if (i.form == Form::m32) c.m = special_m32[k];
      if (i.form == Form::m64) c.m = special_m64[k];
      if (i.form == Form::m80) c.b = special(k);
      if (i.form == Form::i16) c.m = static_cast<uint64_t>(static_cast<int16_t>(special_integers[k]));
      if (i.form == Form::i32) c.m = static_cast<uint64_t>(static_cast<int32_t>(special_integers[k]));
      if (i.form == Form::i64) c.m = static_cast<uint64_t>(special_integers[k]);
      if (i.form == Form::bcd) c.b = X87Value{0x0000000000000000ULL, 0x8000};
      return c;
    }
    if (i.group == Group::constant) return c;
    if (i.group == Group::control) {
      c.m = stack.next();
      c.a = random_operand(stack);
      return c;
    }
    c.a = into_domain(op, special(k % special_count));
    k /= special_count;
    if (two_operands(op)) {
      switch (i.form) {
        case Form::m32: c.m = special_m32[k]; break;
        case Form::m64: c.m = special_m64[k]; break;
        case Form::i16: c.m = static_cast<uint64_t>(static_cast<int16_t>(special_integers[k])); break;
        case Form::i32: c.m = static_cast<uint64_t>(static_cast<int32_t>(special_integers[k])); break;
        default: c.b = special(k); break;
      }
    }
    if (c.i == 0) c.b = c.a;  // st(0) is a itself
    return c;
  }
  Random r{seed * 0x2545F4914F6CDD1DULL ^ name_hash ^ index};
  r.next();
  set_controls(c, r.below(static_cast<uint64_t>(control_count(op))));
  random_case(c, r);
  random_stack(c, r);
  return c;
}

Class case_class(const Case& c) {
  const OpInfo& i = info(c.op);
  // Most unusual first.
  static constexpr Class order[] = {Class::pseudo_nan, Class::pseudo_infinity, Class::unnormal, Class::snan,
                                    Class::qnan, Class::pseudo_denormal, Class::denormal, Class::infinity,
                                    Class::zero, Class::normal};
  Class classes[2] = {classify(c.a), Class::normal};
  int n = 1;
  if (i.group == Group::constant) return Class::normal;
  // A store's memory is where the result goes, not an operand: st(0) alone counts.
  if (i.group == Group::store) return classes[0];
  if (i.group == Group::load) n = 0;
  switch (i.form) {
    case Form::m32: classes[n++] = classify(load_m32(static_cast<uint32_t>(c.m)).value);
                    if (load_m32(static_cast<uint32_t>(c.m)).denormal) classes[n - 1] = Class::denormal;
                    break;
    case Form::m64: classes[n++] = classify(load_m64(c.m).value);
                    if (load_m64(c.m).denormal) classes[n - 1] = Class::denormal;
                    break;
    case Form::i16: classes[n++] = classify(load_integer(static_cast<int16_t>(c.m))); break;
    case Form::i32: classes[n++] = classify(load_integer(static_cast<int32_t>(c.m))); break;
    case Form::i64: classes[n++] = classify(load_integer(static_cast<int64_t>(c.m))); break;
    case Form::m80: classes[n++] = classify(c.b); break;
    case Form::bcd: classes[n++] = Class::normal; break;
    case Form::reg: classes[n++] = classify(c.b); break;
    default: break;
  }
  for (Class o : order)
    for (int k = 0; k < n; ++k)
      if (classes[k] == o) return o;
  return Class::normal;
}

// The maker documents less than 1 ulp rounding to nearest and 1.5 in the other
// roundings; this machine's unit goes beyond both (FYL2XP1: 1.12 to nearest, 1.62
// rounding down, over 30 million random cases), so the bounds sit above what it
// reaches, and far below what a unit that computes in double precision gives
// (thousands of ulps).
double ulp_bound(Rc rc) { return rc == Rc::nearest ? 1.5 : 2.0; }
const char* const ulp_bound_source =
    "Intel documents < 1 ulp (nearest) and < 1.5 ulp (other roundings); an Intel unit (the developers') was "
    "measured at up to 1.12 and 1.62 over 30 to 100 million cases per instruction";

uint64_t cases_for(Op op, uint64_t total, const std::vector<Op>& ops) {
  if (info(op).weight == 0) return grid_size(op);
  // The constants first, then every weighted form at least one case, then the rest by
  // weight, the remainders of the division going to the first forms.
  uint64_t weights = 0, fixed = 0, weighted = 0;
  for (Op o : ops) {
    if (info(o).weight == 0) {
      fixed += grid_size(o);
    } else {
      weights += static_cast<uint64_t>(info(o).weight);
      ++weighted;
    }
  }
  const uint64_t rest = total > fixed + weighted ? total - fixed - weighted : 0;
  unsigned __int128 given = 0;
  uint64_t mine = 0;
  for (Op o : ops) {
    if (info(o).weight == 0) continue;
    const unsigned __int128 share = static_cast<unsigned __int128>(rest) * static_cast<uint64_t>(info(o).weight) / weights;
    given += share;
    if (o == op) mine = static_cast<uint64_t>(share);
  }
  uint64_t left = rest - static_cast<uint64_t>(given);
  for (Op o : ops) {
    if (info(o).weight == 0) continue;
    if (left == 0) break;
    if (o == op) ++mine;
    --left;
  }
  return 1 + mine;
}

void shard_range(uint64_t count, uint32_t shard, uint32_t shards, uint64_t& first, uint64_t& last) {
  const auto at = [&](uint32_t k) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(count) * k / std::max<uint32_t>(1, shards));
  };
  first = at(shard - 1);
  last = at(shard);
}

uint64_t case_index(Op op, uint64_t k, uint64_t count) {
  const uint64_t grid = grid_size(op);
  if (count >= grid) return k;
  const uint64_t fixed = (count + 1) / 2;
  if (k < fixed) return static_cast<uint64_t>(static_cast<unsigned __int128>(k) * grid / fixed);
  return grid + (k - fixed);
}

bool judge(const Unit& unit, const Case& c, Departure& d) {
  d.c = c;
  d.ulps = 0;
  d.fault = run_isolated(unit, c, d.unit);
  if (d.fault != 0) {
    d.reference = reference(c);
    d.ulps = NAN;
    return false;
  }
  if (info(c.op).group == Group::transcendental && stack_fault(c) == StackFault::none &&
      !(c.unmasked && (reference(c).sw & sw::es))) {
    const TranscendentalJudgement j = judge_transcendental(c, d.unit);
    d.reference = j.reference;
    d.ulps = j.ulps;
    if (j.special) return agree(c.op, d.unit, d.reference);
    // The flags but PE and UE, C2, TOP, ES and B bit for bit, and the rest of the state
    // with the PE, UE and C1 the unit chose.
    constexpr uint16_t judged = (sw::flags & ~sw::pe & ~sw::ue) | sw::c2 | sw::top | sw::es | sw::busy;
    Outcome rest = d.reference;
    rest.sw = static_cast<uint16_t>((d.reference.sw & judged) | (d.unit.sw & ~judged));
    if (!(d.ulps <= ulp_bound(c.rc)) || ((d.unit.sw ^ d.reference.sw) & judged & judged_sw(c.op)) != 0 ||
        !agree(c.op, d.unit, rest, result_registers(c, d.reference)))
      return false;
    // PE, UE and C1 from the exact value. An inexact exact value raises PE (the unit
    // may raise it for an exact one too: it does for y * log2(x)).
    if ((d.reference.sw & sw::pe) && !(d.unit.sw & sw::pe)) return false;
    // UE: a tiny inexact value the unit gives as a tiny result raises it; a value far
    // from the smallest normal never does.
    const bool tiny_result = (c.op == Op::fptan ? d.unit.r1 : d.unit.r0).exponent() == 0 ||
                             (c.op == Op::fsincos && d.unit.r1.exponent() == 0);
    if ((d.reference.sw & sw::ue) && tiny_result && !(d.unit.sw & sw::ue)) return false;
    // (UE set before the instruction is sticky, not raised by it.)
    if (!j.tiny_region && (d.unit.sw & sw::ue & ~c.status)) return false;
    // C1: set when the magnitude was rounded up. Toward zero it never is; otherwise it
    // says on which side of the exact value the result lies, where that is clear.
    const bool c1 = (d.unit.sw & sw::c1) != 0;
    if (c.rc == Rc::zero && c1) return false;
    if (std::fabs(j.c1_ulps) > c1_margin && c1 != (j.c1_ulps > 0)) return false;
    return true;
  }
  d.reference = reference(c);
  if (agree(c.op, d.unit, d.reference)) return true;
  d.ulps = value_distance(c, d.unit, d.reference);
  return false;
}

bool SweepResult::departed() const {
  for (Op op : ops)
    if (tallies[static_cast<size_t>(op)].departing() != 0) return true;
  return false;
}

SweepResult run_sweep(const Unit& unit, const SweepOptions& options) {
  SweepResult result;
  result.ops = options.ops;
  if (result.ops.empty())
    for (int i = 0; i < op_count; ++i) result.ops.push_back(op_at(i));
  result.tallies.resize(op_count);

  // Work in chunks, handed out in order so every thread's departures come in case
  // order. A segment is one form's cases (or its golden entries) in this shard; its
  // chunks are numbered after the segments before it, so none is stored.
  struct Segment {
    Op op;
    uint64_t begin, end, count;
    bool golden;
    uint64_t first_chunk;
  };
  std::vector<Segment> segments;
  constexpr uint64_t chunk_size = 4096;
  uint64_t total = 0, chunk_count = 0;
  auto add_segment = [&](Op op, uint64_t count, bool is_golden) {
    uint64_t first, last;
    shard_range(count, options.shard, options.shards, first, last);
    if (first == last) return;
    segments.push_back({op, first, last, count, is_golden, chunk_count});
    chunk_count += (last - first + chunk_size - 1) / chunk_size;
    total += last - first;
  };
  for (Op op : result.ops) add_segment(op, cases_for(op, options.cases, result.ops), false);
  std::vector<std::vector<const GoldenEntry*>> golden(op_count);
  if (options.golden) {
    for (const GoldenEntry& g : *options.golden) {
      if (std::find(result.ops.begin(), result.ops.end(), g.c.op) == result.ops.end()) continue;
      golden[static_cast<size_t>(g.c.op)].push_back(&g);
    }
    for (Op op : result.ops) add_segment(op, golden[static_cast<size_t>(op)].size(), true);
  }
  result.cases = total;
  struct Chunk {
    Op op;
    uint64_t begin, end, count;
    bool golden;
  };
  auto chunk_at = [&](uint64_t k) {
    const auto it = std::upper_bound(segments.begin(), segments.end(), k,
                                     [](uint64_t v, const Segment& sg) { return v < sg.first_chunk; }) - 1;
    const uint64_t begin = it->begin + (k - it->first_chunk) * chunk_size;
    return Chunk{it->op, begin, std::min(it->end, begin + chunk_size), it->count, it->golden};
  };

  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  const int threads = std::max(1, options.threads);
  std::vector<std::vector<OpTally>> partial(threads, std::vector<OpTally>(op_count));
  const size_t cap = options.departure_cap;
  auto work = [&](int t) {
    std::vector<OpTally>& tallies = partial[t];
    Departure d;
    for (uint64_t k; (k = next.fetch_add(1)) < chunk_count;) {
      const Chunk ch = chunk_at(k);
      OpTally& tally = tallies[static_cast<size_t>(ch.op)];
      for (uint64_t index = ch.begin; index < ch.end; ++index) {
        bool ok;
        if (ch.golden) {
          const GoldenEntry& g = *golden[static_cast<size_t>(ch.op)][index];
          d.c = g.c;
          d.reference = g.o;
          d.fault = run_isolated(unit, g.c, d.unit);
          d.ulps = d.fault ? NAN : ulp_distance(g.c, d.unit);
          ok = !d.fault && agree_results(g.c.op, d.unit, g.o);
          ++tally.golden_cases;
          tally.golden_agreeing += ok;
          d.index = (1ULL << 62) + index;
        } else {
          const uint64_t at = case_index(ch.op, index, ch.count);
          ok = judge(unit, make_case(ch.op, at, options.seed), d);
          const Class cls = case_class(d.c);
          ++tally.cases;
          tally.agreeing += ok;
          ++tally.class_cases[static_cast<int>(cls)];
          if (!ok) ++tally.class_departing[static_cast<int>(cls)];
          if (info(ch.op).group == Group::transcendental && std::isfinite(d.ulps)) {
            tally.max_ulps = std::max(tally.max_ulps, d.ulps);
            double& m = tally.max_ulps_by_rc[static_cast<int>(d.c.rc)];
            m = std::max(m, d.ulps);
          }
          d.index = at;
        }
        if (d.fault) ++(d.fault == SIGILL ? tally.not_implemented : tally.faults);
        if (!ok && (cap == 0 || tally.departures.size() < cap)) tally.departures.push_back(d);
      }
      done.fetch_add(ch.end - ch.begin, std::memory_order_relaxed);
    }
  };
  std::atomic<bool> out_of_memory{false};
  std::atomic<int> exited{0};
  auto worker = [&](int t) {
    try {
      work(t);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      next = chunk_count;  // the others stop too
    }
    ++exited;
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker, t);
  std::thread first(worker, 0);
  if (options.progress) {
    while (exited.load() < threads) {
      options.progress(done.load(), total);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  first.join();
  for (auto& th : pool) th.join();
  if (out_of_memory) throw std::bad_alloc();
  if (options.progress) options.progress(total, total);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (Op op : result.ops) {
    OpTally& sum = result.tallies[static_cast<size_t>(op)];
    for (auto& p : partial) {
      const OpTally& t = p[static_cast<size_t>(op)];
      sum.cases += t.cases;
      sum.agreeing += t.agreeing;
      sum.golden_cases += t.golden_cases;
      sum.golden_agreeing += t.golden_agreeing;
      sum.not_implemented += t.not_implemented;
      sum.faults += t.faults;
      sum.max_ulps = std::max(sum.max_ulps, t.max_ulps);
      for (int k = 0; k < 4; ++k) sum.max_ulps_by_rc[k] = std::max(sum.max_ulps_by_rc[k], t.max_ulps_by_rc[k]);
      for (int k = 0; k < class_count; ++k) {
        sum.class_cases[k] += t.class_cases[k];
        sum.class_departing[k] += t.class_departing[k];
      }
      sum.departures.insert(sum.departures.end(), t.departures.begin(), t.departures.end());
    }
    std::sort(sum.departures.begin(), sum.departures.end(),
              [](const Departure& x, const Departure& y) { return x.index < y.index; });
    if (cap != 0 && sum.departures.size() > cap) sum.departures.resize(cap);
  }
  return result;
}

}  // namespace qvr::sweep
