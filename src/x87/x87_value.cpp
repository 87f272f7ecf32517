#include "x87/x87_value.hpp"

#include <cstdio>
#include <cstring>

namespace qvr {

X87Value X87Value::from_bytes(const uint8_t* bytes) {
  X87Value value;
  std::memcpy(&value.significand, bytes, 8);
  std::memcpy(&value.sign_exponent, bytes + 8, 2);
  return value;
}

X87Value X87Value::from_long_double(long double number) {
  uint8_t bytes[10];
  std::memcpy(bytes, &number, 10);
  return from_bytes(bytes);
}

X87Value X87Value::from_double_bits(uint64_t bits) {
  const uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  X87Value value;
  if (exponent == 0x7FF) {  // infinity or NaN: the fraction moves up under the integer bit
    value.sign_exponent = sign | 0x7FFF;
    value.significand = (uint64_t{1} << 63) | (fraction << 11);
  } else if (exponent != 0) {
    value.sign_exponent = static_cast<uint16_t>(sign | (exponent - 1023 + 16383));
    value.significand = (uint64_t{1} << 63) | (fraction << 11);
  } else if (fraction != 0) {  // subnormal double: normal at 80 bits
    int shift = __builtin_clzll(fraction);  // bring the leading one to bit 63
    value.sign_exponent = static_cast<uint16_t>(sign | (1 - 1023 + 16383 - (shift - 11)));
    value.significand = fraction << shift;
  } else {
    value.sign_exponent = sign;
  }
  return value;
}

namespace x87 {

const char* class_name(Class c) {
  static const char* const names[] = {"zero",     "denormal", "pseudo-denormal", "normal",          "infinity",
                                      "qnan",     "snan",     "unnormal",        "pseudo-infinity", "pseudo-nan"};
  return names[static_cast<int>(c)];
}

X87Value bcd_encode(uint64_t v, bool sign) {
  X87Value m;
  for (int i = 0; i < 9; ++i) {
    const unsigned byte = static_cast<unsigned>(v % 10 | (v / 10 % 10) << 4);
    v /= 100;
    if (i == 8)
      m.sign_exponent = static_cast<uint16_t>(byte);
    else
      m.significand |= static_cast<uint64_t>(byte) << (8 * i);
  }
  if (sign) m.sign_exponent |= 0x8000;
  return m;
}

int64_t bcd_value(X87Value m, bool& sign) {
  int64_t v = 0;
  sign = m.sign();
  for (int i = 8; i >= 0; --i) {
    const unsigned byte = i == 8 ? (m.sign_exponent & 0xFF) : static_cast<unsigned>(m.significand >> (8 * i)) & 0xFF;
    v = v * 100 + (byte >> 4) * 10 + (byte & 15);
  }
  return v;
}

}  // namespace x87

std::string X87Value::hex() const {
  char text[24];
  std::snprintf(text, sizeof text, "%04X:%016llX", sign_exponent, static_cast<unsigned long long>(significand));
  return text;
}

namespace {

// The value's place on a line of all values with `precision`-bit significands, zeros
// at 0, negative values below: consecutive values are consecutive integers. Each
// binade of normal values holds 2^(precision-1) of them; the denormals keep the
// format's own grid below the smallest normal.
std::optional<__int128> extended_place(X87Value v, int precision) {
  const int exponent = v.exponent();
  const uint64_t fraction = v.significand & ~x87::integer_bit;
  const int drop = 64 - precision;
  __int128 magnitude;
  // Below binade 1: the denormals, 2^63 places.
  const auto binade_start = [&](int e) {
    return (static_cast<__int128>(1) << 63) + (static_cast<__int128>(e - 1) << (precision - 1));
  };
  if (exponent == 0x7FFF) {
    if (!v.integer_bit() || fraction != 0) return std::nullopt;  // NaN, pseudo-NaN or pseudo-infinity
    magnitude = binade_start(0x7FFF);                               // infinity, just above the largest
  } else if (exponent == 0) {
    // Denormals; a pseudo-denormal (integer bit set) is worth the same as exponent 1.
    magnitude = v.integer_bit() ? binade_start(1) + (fraction >> drop) : fraction;
  } else {
    if (!v.integer_bit()) return std::nullopt;  // unnormal
    magnitude = binade_start(exponent) + (fraction >> drop);
  }
  return v.sign() ? -magnitude : magnitude;
}

// The same for an IEEE format of `width` bits with `exponent_bits`: its bits below the
// sign already count the values up from zero, subnormals included.
std::optional<__int128> ieee_place(uint64_t bits, int width, int exponent_bits) {
  const uint64_t sign = uint64_t{1} << (width - 1);
  const uint64_t magnitude = bits & (sign - 1);
  const uint64_t infinity = ((uint64_t{1} << exponent_bits) - 1) << (width - 1 - exponent_bits);
  if (magnitude > infinity) return std::nullopt;  // NaN
  return (bits & sign) ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
}

std::optional<__int128> between(std::optional<__int128> result, std::optional<__int128> expected) {
  if (!result || !expected) return std::nullopt;
  return *result - *expected;
}

}  // namespace

std::optional<__int128> ulps_extended(X87Value result, X87Value expected, int precision) {
  return between(extended_place(result, precision), extended_place(expected, precision));
}

std::optional<__int128> ulps_double(uint64_t result_bits, uint64_t expected_bits) {
  return between(ieee_place(result_bits, 64, 11), ieee_place(expected_bits, 64, 11));
}

std::optional<__int128> ulps_single(uint32_t result_bits, uint32_t expected_bits) {
  return between(ieee_place(result_bits, 32, 8), ieee_place(expected_bits, 32, 8));
}

std::string ulp_text(std::optional<__int128> distance) {
  if (!distance) return "NaN";
  __int128 d = *distance;
  if (d == 0) return "0ulp";
  std::string digits;
  unsigned __int128 magnitude = d < 0 ? static_cast<unsigned __int128>(-d) : static_cast<unsigned __int128>(d);
  while (magnitude != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return (d < 0 ? "-" : "+") + digits + "ulp";
}

}  // namespace qvr
