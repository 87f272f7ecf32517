#pragma once
// 80-bit x87 values as the failure detail shows them: sign-and-exponent word, colon,
// 64-bit significand, in hexadecimal (3FFF:8000000000000000 is 1.0), and the distance
// between two values in units in the last place.
#include <cstdint>
#include <optional>
#include <string>

namespace qvr {

struct X87Value {
  uint16_t sign_exponent = 0;  // sign in bit 15, exponent biased by 3FFFh
  uint64_t significand = 0;    // explicit integer bit in bit 63

  // From the ten bytes in memory order: significand first, lowest byte first.
  static X87Value from_bytes(const uint8_t* bytes);
  static X87Value from_long_double(long double value);
  // A double (its 64 bits) widened exactly; NaNs keep their payload, quiet or not.
  static X87Value from_double_bits(uint64_t bits);
  std::string hex() const;  // "3FFF:8000000000000000"
};

// How many values of the format lie from `expected` to `result`: positive when the
// result is above. Zeros of either sign are one point. Nothing when either is a NaN
// or an encoding the x87 does not accept (unnormals, pseudo-infinities).
std::optional<__int128> ulps_extended(X87Value result, X87Value expected);
std::optional<__int128> ulps_double(uint64_t result_bits, uint64_t expected_bits);

// "+1ulp", "-3ulp", "0ulp" (the same value, another encoding), or "NaN".
std::string ulp_text(std::optional<__int128> distance);

}  // namespace qvr
