// The failure detail of an instruction test: what it stored against what it expected.
#include <cstdio>
#include <cstring>

#include "kernel/test_kernel.hpp"
#include "x87/x87_value.hpp"

namespace qvr {

namespace {

uint16_t word_of(const ExtendedBytes& bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint64_t double_bits(const ExtendedBytes& bytes) {
  uint64_t bits;
  std::memcpy(&bits, bytes.data(), 8);
  return bits;
}

std::string detail_line(const std::string& subject, const ComparedValue& value) {
  std::string got, want, distance;
  switch (value.as) {
    case ComparedAs::status_word: {
      char text[32];
      std::snprintf(text, sizeof text, " got %04X want %04X", word_of(value.result), word_of(value.expected));
      return subject + text;
    }
    case ComparedAs::extended: {
      X87Value result = X87Value::from_bytes(value.result.data());
      X87Value expected = X87Value::from_bytes(value.expected.data());
      got = result.hex();
      want = expected.hex();
      distance = ulp_text(ulps_extended(result, expected));
      break;
    }
    case ComparedAs::double_value: {
      uint64_t result = double_bits(value.result), expected = double_bits(value.expected);
      got = X87Value::from_double_bits(result).hex();
      want = X87Value::from_double_bits(expected).hex();
      distance = ulp_text(ulps_double(result, expected));
      break;
    }
    case ComparedAs::significand: {
      X87Value result = X87Value::from_bytes(value.result.data());
      X87Value expected = result;
      expected.significand = double_bits(value.expected);
      got = result.hex();
      want = expected.hex();
      distance = ulp_text(static_cast<__int128>(result.significand) - static_cast<__int128>(expected.significand));
      break;
    }
  }
  return subject + " got " + got + " want " + want + " " + distance;
}

}  // namespace

std::vector<std::string> failure_detail_lines(const std::string& subject, const TestComparison& comparison) {
  std::vector<std::string> lines;
  for (int i = 0; i < comparison.count; ++i) {
    const ComparedValue& value = comparison.values[static_cast<size_t>(i)];
    if (value.differs) lines.push_back(detail_line(subject, value));
  }
  return lines;
}

}  // namespace qvr
