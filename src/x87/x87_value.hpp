#pragma once
// The x87 register format: 80 bits, a sign, a 15-bit exponent biased by 3FFFh and a
// 64-bit significand with an explicit integer bit. The one type every program, the
// failure detail and the sweep use for it: its encodings and classes, its text
// (sign-and-exponent word, colon, significand in hexadecimal: 3FFF:8000000000000000
// is 1.0) and the distance between two values in units in the last place.
#include <cstdint>
#include <optional>
#include <string>

namespace qvr {

// Laid out as the unit stores it with FSTP m80: significand first, then sign and
// exponent, so a pointer to one is a valid m80 operand.
struct X87Value {
  uint64_t significand = 0;    // explicit integer bit in bit 63
  uint16_t sign_exponent = 0;  // sign in bit 15, exponent biased by 3FFFh

  constexpr int exponent() const { return sign_exponent & 0x7FFF; }
  constexpr bool sign() const { return (sign_exponent & 0x8000) != 0; }
  constexpr bool integer_bit() const { return (significand >> 63) != 0; }
  constexpr bool operator==(const X87Value& o) const {
    return significand == o.significand && sign_exponent == o.sign_exponent;
  }

  // From the ten bytes in memory order: significand first, lowest byte first.
  static X87Value from_bytes(const uint8_t* bytes);
  static X87Value from_long_double(long double value);
  // A double (its 64 bits) widened exactly; NaNs keep their payload, quiet or not.
  static X87Value from_double_bits(uint64_t bits);
  std::string hex() const;  // "3FFF:8000000000000000"
};

namespace x87 {

constexpr int exponent_bias = 16383;
constexpr int max_exponent = 0x7FFE;  // largest biased exponent of a finite value
constexpr uint64_t integer_bit = 1ULL << 63;
constexpr uint64_t quiet_bit = 1ULL << 62;

constexpr X87Value make(bool sign, int exponent, uint64_t significand) {
  return X87Value{significand, static_cast<uint16_t>((sign ? 0x8000 : 0) | (exponent & 0x7FFF))};
}
constexpr X87Value negate(X87Value x) { return X87Value{x.significand, static_cast<uint16_t>(x.sign_exponent ^ 0x8000)}; }
constexpr X87Value with_sign(X87Value x, bool sign) { return make(sign, x.exponent(), x.significand); }

// The value an invalid operation gives when its exception is masked.
constexpr X87Value indefinite = make(true, 0x7FFF, 0xC000000000000000ULL);
constexpr X87Value infinity(bool sign) { return make(sign, 0x7FFF, integer_bit); }
constexpr X87Value zero(bool sign) { return make(sign, 0, 0); }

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

constexpr Class classify(X87Value x) {
  const int e = x.exponent();
  const uint64_t fraction = x.significand & ~integer_bit;
  if (e == 0) {
    if (x.significand == 0) return Class::zero;
    return x.integer_bit() ? Class::pseudo_denormal : Class::denormal;
  }
  if (e == 0x7FFF) {
    if (!x.integer_bit()) return fraction == 0 ? Class::pseudo_infinity : Class::pseudo_nan;
    if (fraction == 0) return Class::infinity;
    return (x.significand & quiet_bit) ? Class::qnan : Class::snan;
  }
  return x.integer_bit() ? Class::normal : Class::unnormal;
}

constexpr bool is_nan(Class c) { return c == Class::qnan || c == Class::snan; }
constexpr bool is_unsupported(Class c) {
  return c == Class::unnormal || c == Class::pseudo_infinity || c == Class::pseudo_nan;
}
constexpr bool is_denormal_operand(Class c) { return c == Class::denormal || c == Class::pseudo_denormal; }

const char* class_name(Class c);

// Packed BCD as FBLD reads and FBSTP writes it, in an X87Value's ten bytes: 18
// digits, two a byte from the low byte up, the sign in bit 79.
X87Value bcd_encode(uint64_t value, bool sign);
// The digits' value (a digit above 9 counts as its value) and the sign.
int64_t bcd_value(X87Value m, bool& sign);
// What FBSTP stores for a value it cannot store (masked IE).
constexpr X87Value bcd_indefinite = {0xC000000000000000ULL, 0xFFFF};

}  // namespace x87

// How many values lie from `expected` to `result` on the line of values whose
// significands have `precision` bits (64: every value of the format; 53 and 24: what
// precision control or a store to double or single keeps), with the format's exponent
// range, the denormals on the format's own grid: positive when the result is above.
// Zeros of either sign are one point; infinity lies just above the largest finite
// value. Nothing when either is a NaN or an encoding the x87 does not accept
// (unnormals, pseudo-infinities, pseudo-NaNs).
std::optional<__int128> ulps_extended(X87Value result, X87Value expected, int precision = 64);
// The same on the line of doubles (their own exponent range and subnormals).
std::optional<__int128> ulps_double(uint64_t result_bits, uint64_t expected_bits);
// And on the line of singles.
std::optional<__int128> ulps_single(uint32_t result_bits, uint32_t expected_bits);

// "+1ulp", "-3ulp", "0ulp" (the same value, another encoding), or "NaN".
std::string ulp_text(std::optional<__int128> distance);

}  // namespace qvr
