#include "ieeetest/ieee_test.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "ieeetest/ieee_diag.hpp"
#include "x87/x87_value.hpp"

namespace qvr::ieee {

int16_t UNIT_RESULT = 0;
int16_t ITEM_RESULT = 0;
int16_t TEST_RESULT = 0;

long double ONE;
long double ZERO;

Executors EXECUTORS = {FOP_2OPRS, FOP_1OPR};

const char FAIL_MSG[] = "FLOATING POINT COMPUTATIONAL ERRORS WERE DETECTED";
const char PASS_MSG[] = "NO FLOATING POINT COMPUTATIONAL ERRORS DETECTED";
const char RERUN_MSG[] = "Hit [F1] to re-run test, any other key to exit";

const std::array<TestGroup, 3> TEST = {{
    {"Arithmetic", ARITH_TEST},
    {"Transcendental", TRANS_TEST},
    {"Logical & others", LOGIC_TEST},
}};

namespace {

#define X87_CLOBBERS "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory"

// An 80-bit value from its ten bytes in memory order.
long double from_bytes(std::array<uint8_t, 10> bytes) {
  long double value = 0;
  std::memcpy(&value, bytes.data(), 10);
  return value;
}

// Writes a value word by word: four significand words, then sign and exponent.
long double from_words(uint16_t sign_exponent, uint16_t w3, uint16_t w2, uint16_t w1, uint16_t w0) {
  uint16_t words[5] = {w0, w1, w2, w3, sign_exponent};
  long double value = 0;
  std::memcpy(&value, words, 10);
  return value;
}

// A single-precision literal, widened exactly to 80 bits.
long double single(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return static_cast<long double>(f);
}

// Adds `delta` to the sign-and-exponent word: +1 doubles a positive normal number.
void exponent_add(long double& value, int delta) {
  uint16_t word;
  std::memcpy(&word, reinterpret_cast<uint8_t*>(&value) + 8, 2);
  word = static_cast<uint16_t>(word + delta);
  std::memcpy(reinterpret_cast<uint8_t*>(&value) + 8, &word, 2);
}

// FCHS on the coprocessor under test.
long double negated(long double value) {
  long double out;
  asm volatile("fldt %[in]\n\tfchs\n\tfstpt %[out]\n\tfwait" : [out] "=m"(out) : [in] "m"(value) : X87_CLOBBERS);
  return out;
}

// FLD1 on the coprocessor under test.
long double fld1() {
  long double out;
  asm volatile("fld1\n\tfstpt %[out]\n\tfwait" : [out] "=m"(out)::X87_CLOBBERS);
  return out;
}

// What the failure detail tells of a unit: its operation's name, its number in the
// operation (from 1), and the latest executor call's instruction and operands.
struct UnitRecord {
  const char* operation_name = "";
  int unit = 0;
  unsigned long operation = 0;
  int operand_count = 0;
  long double operands[2] = {0, 0};
};
UnitRecord unit_record;

// Every unit's executor call goes through the table, so a test can stand in for the
// coprocessor.
void execute(unsigned long operation, long double first, long double second, long double& result) {
  unit_record.operation = operation;
  unit_record.operand_count = 2;
  unit_record.operands[0] = first;
  unit_record.operands[1] = second;
  EXECUTORS.two(operation, first, second, result);
}
void execute(unsigned long operation, long double operand, long double& result) {
  unit_record.operation = operation;
  unit_record.operand_count = 1;
  unit_record.operands[0] = operand;
  EXECUTORS.one(operation, operand, result);
}

// The instruction's mnemonic, or its two bytes in hex for one the test does not use.
std::string mnemonic(unsigned long operation) {
  static const struct {
    unsigned long word;
    const char* name;
  } names[] = {
      {OP_FADD, "FADD"},   {OP_FSUB, "FSUB"},   {OP_FMUL, "FMUL"},   {OP_FDIV, "FDIV"},     {OP_FRNDINT, "FRNDINT"},
      {OP_FPREM, "FPREM"}, {OP_FABS, "FABS"},   {OP_FCHS, "FCHS"},   {OP_FSQRT, "FSQRT"},   {OP_FYL2X, "FYL2X"},
      {OP_FCOM, "FCOM"},   {OP_FLD, "FLD"},     {OP_FSCALE, "FSCALE"},
  };
  for (const auto& entry : names) {
    if (entry.word == (operation & 0xFFFF)) return entry.name;
  }
  char bytes[8];
  std::snprintf(bytes, sizeof bytes, "%02lX%02lX", operation & 0xFF, (operation >> 8) & 0xFF);
  return bytes;
}

// "Log(b) unit 11 FYL2X 3FF0:D1EC1A9E28E847DD 27AF:A1420B6062610250 got ... want ... +1ulp"
std::string unit_detail(long double result, long double expected) {
  std::string line = std::string(unit_record.operation_name) + " unit " + std::to_string(unit_record.unit) + " " +
                     mnemonic(unit_record.operation);
  for (int i = 0; i < unit_record.operand_count; ++i) {
    line += " " + X87Value::from_long_double(unit_record.operands[i]).hex();
  }
  X87Value got = X87Value::from_long_double(result), want = X87Value::from_long_double(expected);
  return line + " got " + got.hex() + " want " + want.hex() + " " + ulp_text(ulps_extended(got, want));
}

// The operation frame: ITEM_RESULT reset, the title, the units, the verdict.
template <typename Unit>
void operation(Platform& p, const char* name, Unit unit) {
  ITEM_RESULT = 0;
  TEST_TITLE(p, name);
  for (int16_t k = 0; k < NUM_OF_VEC; ++k) unit(k);
  ITEM_TEST_DISPLAY(p, ITEM_RESULT);
}

}  // namespace

void INIT_CONST() {
  ONE = from_words(0x3FFF, 0x8000, 0, 0, 0);
  ZERO = from_words(0x0000, 0, 0, 0, 0);
}

namespace {

// A NaN: all exponent bits set and a fraction (the bits below the integer bit) that is
// not zero. Pseudo-NaNs, without the integer bit, count too: the coprocessor refuses them.
bool is_nan(long double value) {
  uint8_t bytes[10];
  std::memcpy(bytes, &value, 10);
  uint64_t significand;
  uint16_t sign_exponent;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&sign_exponent, bytes + 8, 2);
  return (sign_exponent & 0x7FFF) == 0x7FFF && (significand << 1) != 0;
}

}  // namespace

int16_t UNIT_VERDICT(long double result, long double expected) {
  uint16_t status = 0;
  asm volatile(
      "fldt %[expected]\n\t"
      "fldt %[result]\n\t"
      "fcompp\n\t"
      "fnstsw %%ax"
      : "=a"(status)
      : [expected] "m"(expected), [result] "m"(result)
      : X87_CLOBBERS);
  // C3 alone is equal; C3 with C2 and C0 is unordered, which a NaN on either side
  // gives. An unordered result passes only where a NaN is what was expected.
  constexpr uint16_t c3 = 0x4000, c2 = 0x0400, c0 = 0x0100;
  uint16_t condition = status & (c3 | c2 | c0);
  if (condition == c3) return 0;
  if (condition == (c3 | c2 | c0) && is_nan(expected) && is_nan(result)) return 0;
  return 1;
}

void UNIT_CHECK(Platform& p, long double result, long double expected) {
  ++unit_record.unit;
  UNIT_RESULT = UNIT_VERDICT(result, expected);
  if (UNIT_RESULT) {
    ++ITEM_RESULT;
    ++TEST_RESULT;
    write_failure_detail(p, unit_detail(result, expected));
  }
  UNIT_TEST_DISPLAY(p, UNIT_RESULT);
}

void TEST_TITLE(Platform& p, const char* name) {
  unit_record.operation_name = name;
  unit_record.unit = 0;
  int row = p.screen.cursor_row();
  p.screen.set_cursor(row, 5);
  p.screen.write(name);
  p.screen.set_cursor(row, 26);
}

void UNIT_TEST_DISPLAY(Platform& p, int failed) {
  p.clock.pause_ms(unit_pause_ms);
  p.screen.write(failed ? "x" : ".");
  int row = p.screen.cursor_row();
  int col = p.screen.cursor_col();
  p.screen.set_cursor(row, 74);
  p.screen.set_attribute(ATTR_BLINK);
  p.screen.write(failed ? "FAIL" : "PASS");
  p.screen.set_attribute(ATTR_NORMAL);
  p.screen.set_cursor(row, col);
}

void ITEM_TEST_DISPLAY(Platform& p, int failures) {
  int row = p.screen.cursor_row();
  p.screen.set_cursor(row, 74);
  p.screen.set_attribute(ATTR_NORMAL);
  p.screen.write(failures ? "FAILED" : "PASSED");
  p.screen.set_cursor(row + 1, 1);
}

void ARITH_TEST(Platform& p) {
  long double first = 0, second = 0, result = 0, expected = 0;

  result = ONE;
  operation(p, "Addition", [&](int16_t) {
    first = second = result;
    expected = result;
    exponent_add(expected, +1);
    execute(OP_FADD, first, second, result);
    UNIT_CHECK(p, result, expected);
  });

  result = ONE;
  operation(p, "Subtraction", [&](int16_t) {
    first = result;
    expected = result;
    exponent_add(expected, -1);
    second = expected;
    execute(OP_FSUB, first, second, result);
    UNIT_CHECK(p, result, expected);
  });

  first = single(0x40000000);  // 2.0
  second = single(0x40000000);
  expected = single(0x40800000);  // 4.0
  operation(p, "Multiplication", [&](int16_t) {
    execute(OP_FMUL, first, second, result);
    UNIT_CHECK(p, result, expected);
  });

  first = single(0x40800000);  // 4.0
  second = single(0x40000000);  // 2.0
  expected = single(0x40000000);
  operation(p, "Division", [&](int16_t) {
    execute(OP_FDIV, first, second, result);
    UNIT_CHECK(p, result, expected);
  });

  expected = ONE;
  operation(p, "Round to integer", [&](int16_t) {
    // The double nearest to 1.2, widened: 3FFF:9999999999999800.
    first = from_bytes({0x00, 0x98, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0xFF, 0x3F});
    execute(OP_FRNDINT, first, result);
    UNIT_CHECK(p, result, expected);
  });

  expected = single(0x3F000000);  // 0.5
  second = ONE;
  operation(p, "Fraction part", [&](int16_t) {
    first = single(0x3FC00000);  // 1.5
    execute(OP_FSUB, first, second, result);
    UNIT_CHECK(p, result, expected);
  });

  expected = ONE;
  first = single(0x40A00000);  // 5.0
  second = single(0x40000000);  // 2.0
  operation(p, "Remainder", [&](int16_t) {
    execute(OP_FPREM, first, second, result);
    UNIT_CHECK(p, result, expected);
  });

  expected = ONE;
  operation(p, "Absolute value", [&](int16_t) {
    first = negated(expected);
    execute(OP_FABS, first, result);
    UNIT_CHECK(p, result, expected);
  });

  expected = ONE;
  operation(p, "Negate", [&](int16_t) {
    first = expected;
    execute(OP_FCHS, first, result);
    first = result;
    execute(OP_FCHS, first, result);
    UNIT_CHECK(p, result, expected);
  });

  first = ZERO;
  second = ONE;
  expected = ONE;
  operation(p, "Next after", [&](int16_t) {
    execute(OP_FADD, first, second, result);
    UNIT_CHECK(p, result, expected);
  });

  expected = single(0x40000000);  // 2.0
  operation(p, "Square root", [&](int16_t) {
    first = single(0x40800000);  // 4.0
    execute(OP_FSQRT, first, result);
    UNIT_CHECK(p, result, expected);
  });
}

void TRANS_TEST(Platform& p) {
  long double first = 0, second = 0, result = 0, expected = 0;
  ITEM_RESULT = 0;
  expected = ZERO;
  TEST_TITLE(p, "Log(b)");
  int16_t unit = 0;
  for (; unit < 10; ++unit) {
    first = ONE;
    second = ONE;
    execute(OP_FYL2X, first, second, result);
    UNIT_CHECK(p, result, expected);
  }
  // Operands far below the smallest normal double; the stored expectation is the
  // significand ...C79, one unit above y * log2(x) rounded to nearest.
  first = from_words(0x3FF0, 0xD1EC, 0x1A9E, 0x28E8, 0x47DD);
  second = from_words(0x27AF, 0xA142, 0x0B60, 0x6261, 0x0250);
  expected = from_words(0xA7B3, 0x8FFC, 0x7327, 0x2155, 0x4C79);
  for (; unit < 16; ++unit) {
    execute(OP_FYL2X, first, second, result);
    UNIT_CHECK(p, result, expected);
  }
  expected = ZERO;
  for (; unit < NUM_OF_VEC; ++unit) {
    first = fld1();
    second = fld1();
    execute(OP_FYL2X, first, second, result);
    UNIT_CHECK(p, result, expected);
  }
  ITEM_TEST_DISPLAY(p, ITEM_RESULT);
}

void LOGIC_TEST(Platform& p) {
  long double first = 0, second = 0, result = 0, expected = 0;

  // Compare and Copy sign: ST(0) must come through the instruction unchanged; the
  // expectation doubles after each unit's verdict is shown.
  expected = ONE;
  operation(p, "Compare", [&](int16_t) {
    first = expected;
    execute(OP_FCOM, first, result);
    UNIT_CHECK(p, result, expected);
    exponent_add(expected, +1);
  });

  expected = ONE;
  operation(p, "Copy sign", [&](int16_t) {
    first = expected;
    execute(OP_FLD, first, result);
    UNIT_CHECK(p, result, expected);
    exponent_add(expected, +1);
  });

  expected = single(0x40000000);  // 2.0
  operation(p, "Scale", [&](int16_t) {
    first = ONE;
    second = ONE;
    execute(OP_FSCALE, first, second, result);
    UNIT_CHECK(p, result, expected);
  });
}

void MATH_TEST(Platform& p) {
  INIT_CONST();
  p.screen.clear();
  p.screen.set_cursor(1, 1);
  p.screen.write("                     IEEE Floating Point Computation Test\n");
  p.screen.write("                    for x87-compatible Numeric Coprocessors\n\n");
  for (int16_t g = 0; g < TEST_NUM; ++g) {
    const TestGroup& group = TEST[static_cast<size_t>(g)];
    p.screen.set_cursor(p.screen.cursor_row(), 1);
    p.screen.printf("%s :", group.name);
    p.screen.set_cursor(p.screen.cursor_row() + 1, 1);
    group.routine(p);
  }
  p.screen.set_cursor(24, 1);
  p.screen.set_attribute(ATTR_BRIGHT);
  p.screen.write(TEST_RESULT ? FAIL_MSG : PASS_MSG);
  p.screen.set_attribute(ATTR_NORMAL);
  p.screen.set_cursor(25, 1);
  p.screen.write(RERUN_MSG);
}

}  // namespace qvr::ieee
