// The x87 register format (80 bits: sign, 15-bit exponent, 64-bit significand with an
// explicit integer bit) and the classes the sweep sorts its operands into.
#pragma once

#include <cstdint>
#include <string>

namespace qvr::sweep {

// Laid out as the unit stores it with FSTP m80: significand first, then sign and
// exponent, so a pointer to one is a valid m80 operand.
struct F80 {
  uint64_t mant = 0;
  uint16_t se = 0;  // sign << 15 | biased exponent

  constexpr int exponent() const { return se & 0x7FFF; }
  constexpr bool sign() const { return (se & 0x8000) != 0; }
  constexpr bool integer_bit() const { return (mant >> 63) != 0; }
  constexpr bool operator==(const F80& o) const { return mant == o.mant && se == o.se; }
};

constexpr int exponent_bias = 16383;
constexpr int max_exponent = 0x7FFE;  // largest biased exponent of a finite value
constexpr uint64_t integer_bit = 1ULL << 63;
constexpr uint64_t quiet_bit = 1ULL << 62;

constexpr F80 make_f80(bool sign, int exponent, uint64_t mant) {
  return F80{mant, static_cast<uint16_t>((sign ? 0x8000 : 0) | (exponent & 0x7FFF))};
}
constexpr F80 negate(F80 x) { return F80{x.mant, static_cast<uint16_t>(x.se ^ 0x8000)}; }
constexpr F80 with_sign(F80 x, bool sign) { return make_f80(sign, x.exponent(), x.mant); }

// The value an invalid operation gives when its exception is masked.
constexpr F80 indefinite = make_f80(true, 0x7FFF, 0xC000000000000000ULL);
constexpr F80 infinity(bool sign) { return make_f80(sign, 0x7FFF, integer_bit); }
constexpr F80 zero(bool sign) { return make_f80(sign, 0, 0); }

// Every encoding falls in exactly one class. The last three are encodings the 8087 and
// 80287 accepted and later units reject as invalid operands.
enum class Class : uint8_t {
  zero,
  denormal,
  pseudo_denormal,  // exponent 0 with the integer bit set: read as exponent 1
  normal,
  infinity,
  qnan,
  snan,
  unnormal,         // exponent 1..7FFE with the integer bit clear
  pseudo_infinity,  // exponent 7FFF, integer bit clear, fraction 0
  pseudo_nan,       // exponent 7FFF, integer bit clear, fraction not 0
  count
};
constexpr int class_count = static_cast<int>(Class::count);

constexpr Class classify(F80 x) {
  const int e = x.exponent();
  const uint64_t fraction = x.mant & ~integer_bit;
  if (e == 0) {
    if (x.mant == 0) return Class::zero;
    return x.integer_bit() ? Class::pseudo_denormal : Class::denormal;
  }
  if (e == 0x7FFF) {
    if (!x.integer_bit()) return fraction == 0 ? Class::pseudo_infinity : Class::pseudo_nan;
    if (fraction == 0) return Class::infinity;
    return (x.mant & quiet_bit) ? Class::qnan : Class::snan;
  }
  return x.integer_bit() ? Class::normal : Class::unnormal;
}

constexpr bool is_nan(Class c) { return c == Class::qnan || c == Class::snan; }
constexpr bool is_unsupported(Class c) {
  return c == Class::unnormal || c == Class::pseudo_infinity || c == Class::pseudo_nan;
}
constexpr bool is_denormal_operand(Class c) { return c == Class::denormal || c == Class::pseudo_denormal; }

const char* class_name(Class c);
// "+1.8000000000000000e+3FFF"-like, but exact: sign, exponent and significand in hex.
std::string to_hex(F80 x);

}  // namespace qvr::sweep
