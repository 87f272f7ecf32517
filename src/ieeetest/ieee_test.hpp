#pragma once
// TEST: the test screen, the group table, the three group routines, the counters and
// constants, the unit check and the operation line.
#include <array>
#include <cstdint>

#include "platform/platform.hpp"

namespace qvr::ieee {

constexpr int16_t NUM_OF_VEC = 45;  // units per operation
constexpr int16_t TEST_NUM = 3;     // groups run
constexpr int operations_run = 15;  // rows of NUM_OF_VEC units the groups run in all
constexpr uint32_t unit_pause_ms = 30;  // before each unit's mark

// Operation words: the two instruction bytes in memory order, first byte low.
constexpr unsigned long OP_FADD = 0xC1D8, OP_FSUB = 0xE1D8, OP_FMUL = 0xC9D8, OP_FDIV = 0xF1D8;
constexpr unsigned long OP_FRNDINT = 0xFCD9, OP_FPREM = 0xF8D9, OP_FABS = 0xE1D9, OP_FCHS = 0xE0D9;
constexpr unsigned long OP_FSQRT = 0xFAD9, OP_FYL2X = 0xF1D9, OP_FCOM = 0xD1D8, OP_FLD = 0xC0D9;
constexpr unsigned long OP_FSCALE = 0xFDD9;

// Text attributes.
constexpr uint8_t ATTR_NORMAL = 0x07, ATTR_BRIGHT = 0x0F, ATTR_BLINK = 0x87;

extern int16_t UNIT_RESULT;  // the latest unit: 0 pass, 1 fail
extern int16_t ITEM_RESULT;  // failed units of the current operation
extern int16_t TEST_RESULT;  // failed units since program start, over all runs

extern long double ONE;
extern long double ZERO;
void INIT_CONST();

extern const char FAIL_MSG[];
extern const char PASS_MSG[];
extern const char RERUN_MSG[];

struct TestGroup {
  char name[20];
  void (*routine)(Platform&);
};
extern const std::array<TestGroup, 3> TEST;

// The executors the group routines call: FOP_2OPRS and FOP_1OPR, or a test's stand-ins.
struct Executors {
  void (*two)(unsigned long operation, long double first, long double second, long double& result);
  void (*one)(unsigned long operation, long double operand, long double& result);
};
extern Executors EXECUTORS;

// Judges a unit on the coprocessor: passes when result and expected compare ordered
// and equal, or when both are NaNs; counts a failure and shows the unit's mark.
void UNIT_CHECK(Platform& p, long double result, long double expected);
// The comparison alone: 0 pass, 1 fail.
int16_t UNIT_VERDICT(long double result, long double expected);

void TEST_TITLE(Platform& p, const char* name);
void UNIT_TEST_DISPLAY(Platform& p, int failed);
void ITEM_TEST_DISPLAY(Platform& p, int failures);

void ARITH_TEST(Platform& p);
void TRANS_TEST(Platform& p);
void LOGIC_TEST(Platform& p);

// One complete run of all groups, from a cleared screen to the re-run prompt.
void MATH_TEST(Platform& p);

}  // namespace qvr::ieee
