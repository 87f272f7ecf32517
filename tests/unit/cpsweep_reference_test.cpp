// The reference's x87 rules, case by case with the expected bits worked out by hand,
// and the same cases on this machine's x87: the unit must give exactly these too.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>

#include "cpsweep/reference.hpp"
#include "cpsweep/sweep.hpp"
#include "cpsweep/unit.hpp"

namespace qvr::sweep {
namespace {

// Builds an extended-precision value from its 16-bit sign-and-exponent word and its 64-bit
// significand. The significand keeps the integer bit explicitly at bit 63, and X87Value takes the
// significand first. For example, f(0x8000, 0) is -0, and f(0x3FFE, 0x8000000000000000) is 0.5.
constexpr X87Value f(uint16_t se, uint64_t mant) { return X87Value{mant, se}; }
// The exponent field 0x3FFF is the bias itself and only the integer bit is set, so the value is
// exactly 1.0.
constexpr X87Value one = f(0x3FFF, 0x8000000000000000);
// One exponent step above `one` with the same significand, so 2.0.
constexpr X87Value two = f(0x4000, 0x8000000000000000);
// The largest finite value: the highest exponent short of all ones, with every significand bit
// set. The overflow cases below round to this when the rounding direction forbids infinity.
constexpr X87Value largest = f(0x7FFE, 0xFFFFFFFFFFFFFFFF);
// Exponent all ones and only the integer bit set: infinity. Setting the top bit of `se` gives
// -infinity, as in the FXAM and inf - inf rows.
constexpr X87Value inf = f(0x7FFF, 0x8000000000000000);
// Exponent all ones with bit 62 (the quiet bit) clear and a nonzero fraction: a signalling NaN.
// The quieted results expected below differ from it only by bit 62.
constexpr X87Value snan = f(0x7FFF, 0x8000000000000001);
// Exponent zero but integer bit set. The rules read it with exponent 1, so adding zero to it gives
// f(0x0001, 0x8000000000000000) and DE.
constexpr X87Value pseudo_denormal = f(0x0000, 0x8000000000000000);
// A nonzero exponent with the integer bit clear. Arithmetic rejects it as an invalid operand, FSTP
// m80 stores it untouched, and FXAM reports it as unsupported.
constexpr X87Value unnormal = f(0x3FFF, 0x0000000000000001);
// Short names for the status-word bits, so each table row's expected status fits as an OR of them.
constexpr uint16_t IE = sw::ie, DE = sw::de, ZE = sw::ze, OE = sw::oe, UE = sw::ue, PE = sw::pe, C0 = sw::c0,
                   C1 = sw::c1, C2 = sw::c2, C3 = sw::c3;

// One hand-worked case. The inputs mirror the fields of Case that make copies, and the last two
// fields hold the answer that check compares.
struct RuleCase {
  const char* rule;
  // The instruction. Its OpInfo decides below whether the result is read from r0, from the stored
  // memory or from the status word alone.
  Op op;
  Rc rc;
  Pc pc;
  // st(0) and the second operand. Memory-source forms leave b as {} and take their source from m
  // instead.
  X87Value a, b;
  // Raw bits of a memory source: an m32 or m64 float, an integer for FIADD/FILD, or a new control
  // word. For example, 0x00000001 read as a single is its smallest denormal, which FLD m32
  // normalizes to f(0x3F6A, 0x8000000000000000) with DE.
  uint64_t m;
  X87Value expected;     // r0, or the bytes a store wrote
  uint16_t status;  // the defined status bits
};

// clang-format off
const RuleCase rule_cases[] = {
  // rule                                         op            rc           pc        a                                   b                                   m           expected                              status
  {"1 + 2^-64 ties to even",                      Op::fadd,     Rc::nearest, Pc::p64, one, f(0x3FBF, 0x8000000000000000), 0,          one,                                  PE},
  {"1 + 2^-64 rounded up sets C1",                Op::fadd,     Rc::up,      Pc::p64, one, f(0x3FBF, 0x8000000000000000), 0,          f(0x3FFF, 0x8000000000000001),        PE | C1},
  {"24-bit precision: a tie to even",             Op::fadd,     Rc::nearest, Pc::p24, one, f(0x3FE7, 0x8000000000000000), 0,          one,                                  PE},
  {"24-bit precision: above the tie rounds up",   Op::fadd,     Rc::nearest, Pc::p24, one, f(0x3FE7, 0xC000000000000000), 0,          f(0x3FFF, 0x8000010000000000),        PE | C1},
  {"53-bit precision truncates toward zero",      Op::fdiv,     Rc::zero,    Pc::p53, one, f(0x4000, 0xC000000000000000), 0,          f(0x3FFD, 0xAAAAAAAAAAAAA800),        PE},
  {"overflow to infinity when rounding nearest",  Op::fmul,     Rc::nearest, Pc::p64, largest, two,                           0,          inf,                                  OE | PE | C1},
  {"overflow to the largest toward zero",         Op::fmul,     Rc::zero,    Pc::p64, largest, two,                           0,          largest,                              OE | PE},
  {"the largest at 24 bits keeps the exponent",   Op::fmul,     Rc::zero,    Pc::p24, largest, two,                           0,          f(0x7FFE, 0xFFFFFF0000000000),        OE | PE},
  {"an exact denormal result raises nothing",     Op::fmul,     Rc::nearest, Pc::p64, f(0x0001, 0x8000000000000000), f(0x3FFE, 0x8000000000000000), 0, f(0x0000, 0x4000000000000000), 0},
  {"an inexact denormal result: UE and PE",       Op::fmul,     Rc::nearest, Pc::p64, f(0x0001, 0x8000000000000001), f(0x3FFE, 0x8000000000000000), 0, f(0x0000, 0x4000000000000000), UE | PE},
  {"tiny only before rounding: no UE",            Op::fmul,     Rc::nearest, Pc::p64, f(0x3FFE, 0xFFFFFFFF80000000), f(0x0001, 0x8000000040000000), 0, f(0x0001, 0x8000000000000000), PE | C1},
  {"tiny after rounding too: UE",                 Op::fmul,     Rc::zero,    Pc::p64, f(0x3FFE, 0xFFFFFFFF80000000), f(0x0001, 0x8000000040000000), 0, f(0x0000, 0x7FFFFFFFFFFFFFFF), UE | PE},
  {"24 bits round a denormal at the normal bit",  Op::fadd,     Rc::down,    Pc::p24, f(0x0000, 0x7FFFFFFFFFFFFFFF), f(0, 0),      0,          f(0x0000, 0x7FFFFF0000000000),        DE | UE | PE},
  {"a pseudo-denormal reads as exponent 1",       Op::fadd,     Rc::nearest, Pc::p64, pseudo_denormal, f(0, 0),                0,          f(0x0001, 0x8000000000000000),        DE},
  {"an unnormal is invalid",                      Op::fadd,     Rc::nearest, Pc::p64, unnormal, one,                          0,          indefinite,                           IE},
  {"an SNaN is quieted, IE",                      Op::fmul,     Rc::nearest, Pc::p64, snan, one,                              0,          f(0x7FFF, 0xC000000000000001),        IE},
  {"a QNaN beats an SNaN",                        Op::fadd,     Rc::nearest, Pc::p64, snan, f(0x7FFF, 0xC000000000000005), 0,          f(0x7FFF, 0xC000000000000005),        IE},
  {"of two QNaNs the larger significand",         Op::fadd,     Rc::nearest, Pc::p64, f(0xFFFF, 0xC000000000000001), f(0x7FFF, 0xC000000000000002), 0, f(0x7FFF, 0xC000000000000002), 0},
  {"equal significands: the positive one",        Op::fsub,     Rc::nearest, Pc::p64, f(0xFFFF, 0xC000000000000001), f(0x7FFF, 0xC000000000000001), 0, f(0x7FFF, 0xC000000000000001), 0},
  {"x - x is -0 rounding down",                   Op::fsub,     Rc::down,    Pc::p64, one, one,                               0,          f(0x8000, 0),                         0},
  {"inf - inf is invalid",                        Op::fadd,     Rc::nearest, Pc::p64, inf, f(0xFFFF, 0x8000000000000000), 0,          indefinite,                           IE},
  {"a zero divisor: ZE hides DE",                 Op::fdiv,     Rc::nearest, Pc::p64, f(0x0000, 1), f(0, 0),                   0,          inf,                                  ZE},
  {"a denormal m32 source: DE",                   Op::fadd_m32, Rc::nearest, Pc::p64, one, {},                                 0x00000001, one,                                  DE | PE},
  {"an integer source",                           Op::fiadd_m16, Rc::nearest, Pc::p64, one, {},                                0xFFFF,     f(0, 0),                              0},
  {"sqrt of a negative denormal: IE, no DE",      Op::fsqrt,    Rc::nearest, Pc::p64, f(0x8000, 1), one,                      0,          indefinite,                           IE},
  {"sqrt(2) at 24 bits",                          Op::fsqrt,    Rc::nearest, Pc::p24, two, one,                               0,          f(0x3FFF, 0xB504F30000000000),        PE},
  {"FRNDINT: 2.5 to even",                        Op::frndint,  Rc::nearest, Pc::p64, f(0x4000, 0xA000000000000000), one,      0,          two,                                  PE},
  {"FRNDINT: 2.5 up",                             Op::frndint,  Rc::up,      Pc::p64, f(0x4000, 0xA000000000000000), one,      0,          f(0x4000, 0xC000000000000000),        PE | C1},
  {"FSCALE past the top overflows",               Op::fscale,   Rc::nearest, Pc::p64, one, f(0x400D, 0x8000000000000000), 0,          inf,                                  OE | PE | C1},
  {"FSCALE truncates the scale",                  Op::fscale,   Rc::nearest, Pc::p64, one, f(0xBFFF, 0xC000000000000000), 0,          f(0x3FFE, 0x8000000000000000),        0},
  {"FXTRACT of zero: ZE",                         Op::fxtract,  Rc::nearest, Pc::p64, f(0, 0), one,                           0,          f(0, 0),                              ZE},
  {"FPREM 7 rem 2: 1, quotient 3 in C3 C1",       Op::fprem,    Rc::nearest, Pc::p64, f(0x4001, 0xE000000000000000), two,      0,          one,                                  C3 | C1},
  {"FPREM1 7 rem 2: -1, quotient 4 in C0",        Op::fprem1,   Rc::nearest, Pc::p64, f(0x4001, 0xE000000000000000), two,      0,          f(0xBFFF, 0x8000000000000000),        C0},
  {"FPREM of an infinity: invalid",               Op::fprem,    Rc::nearest, Pc::p64, inf, two,                               0,          indefinite,                           IE},
  {"FLD m32 of a denormal: DE, normalized",       Op::fld_m32,  Rc::nearest, Pc::p64, one, one,                               0x00000001, f(0x3F6A, 0x8000000000000000),        DE},
  {"FLD m32 of an SNaN: IE, quieted",             Op::fld_m32,  Rc::nearest, Pc::p64, one, one,                               0x7F800001, f(0x7FFF, 0xC000010000000000),        IE},
  {"FLD m80 of an SNaN: no conversion",           Op::fld_m80,  Rc::nearest, Pc::p64, one, snan,                              0,          snan,                                 0},
  {"FILD m64 of the most negative",               Op::fild_m64, Rc::nearest, Pc::p64, one, one,                               0x8000000000000000, f(0xC03E, 0x8000000000000000), 0},
  {"FBLD of -0",                                  Op::fbld,     Rc::nearest, Pc::p64, one, f(0x8000, 0),                      0,          f(0x8000, 0),                         0},
  {"FLDPI rounds up to nearest",                  Op::fldpi,    Rc::nearest, Pc::p64, one, one,                               0,          f(0x4000, 0xC90FDAA22168C235),        0},
  {"FLDPI down",                                  Op::fldpi,    Rc::down,    Pc::p64, one, one,                               0,          f(0x4000, 0xC90FDAA22168C234),        0},
};

// Stores: the expected value is the memory written.
const RuleCase store_cases[] = {
  {"FST m32 of the smallest denormal up: no DE",  Op::fst_m32,  Rc::up,      Pc::p64, f(0x0000, 1), one,                      0,          f(0, 0x00000001),                     UE | PE | C1},
  {"FST m32 overflow toward zero",                Op::fst_m32,  Rc::zero,    Pc::p64, largest, one,                           0,          f(0, 0x7F7FFFFF),                     OE | PE},
  {"FST m64 of an SNaN",                          Op::fst_m64,  Rc::nearest, Pc::p64, snan, one,                              0,          f(0, 0x7FF8000000000000),             IE},
  {"FIST m16 of 32767.5 to even overflows",       Op::fist_m16, Rc::nearest, Pc::p64, f(0x400D, 0xFFFF000000000000), one,      0,          f(0, 0x8000),                         IE},
  {"FIST m16 of -2.5 to even",                    Op::fist_m16, Rc::nearest, Pc::p64, f(0xC000, 0xA000000000000000), one,      0,          f(0, 0xFFFE),                         PE},
  {"FISTTP m32 truncates whatever the control",   Op::fisttp_m32, Rc::up,    Pc::p64, f(0x4000, 0xA000000000000000), one,      0,          f(0, 2),                              PE},
  {"FBSTP of -0 keeps the sign",                  Op::fbstp,    Rc::nearest, Pc::p64, f(0x8000, 0), one,                      0,          f(0x8000, 0),                         0},
  {"FBSTP of 10^18 is invalid",                   Op::fbstp,    Rc::nearest, Pc::p64, f(0x403A, 0xDE0B6B3A76400000), one,      0,          f(0xFFFF, 0xC000000000000000),        IE},
  {"FSTP m80 stores an unnormal as it is",        Op::fstp_m80, Rc::nearest, Pc::p64, unnormal, one,                          0,          unnormal,                             0},
};

// Comparisons: the condition codes.
const RuleCase compare_cases[] = {
  {"FCOM less: C0",                               Op::fcom,     Rc::nearest, Pc::p64, one, two,                               0,          {},                                   C0},
  {"FCOM equal zeros of both signs: C3",          Op::fcom,     Rc::nearest, Pc::p64, f(0, 0), f(0x8000, 0),                  0,          {},                                   C3},
  {"FCOM of a QNaN: IE, unordered",               Op::fcom,     Rc::nearest, Pc::p64, f(0x7FFF, 0xC000000000000000), one,      0,          {},                                   IE | C3 | C2 | C0},
  {"FUCOM of a QNaN: unordered, no IE",           Op::fucom,    Rc::nearest, Pc::p64, f(0x7FFF, 0xC000000000000000), one,      0,          {},                                   C3 | C2 | C0},
  {"FUCOM of an unnormal: IE",                    Op::fucom,    Rc::nearest, Pc::p64, unnormal, one,                          0,          {},                                   IE | C3 | C2 | C0},
  {"FTST of a denormal: DE, greater",             Op::ftst,     Rc::nearest, Pc::p64, f(0, 1), one,                           0,          {},                                   DE},
  {"FXAM of a pseudo-denormal: denormal",         Op::fxam,     Rc::nearest, Pc::p64, pseudo_denormal, one,                   0,          {},                                   C3 | C2},
  {"FXAM of a negative unnormal: unsupported",    Op::fxam,     Rc::nearest, Pc::p64, f(0xBFFF, 1), one,                      0,          {},                                   C1},
  {"FXAM of -infinity",                           Op::fxam,     Rc::nearest, Pc::p64, f(0xFFFF, 0x8000000000000000), one,      0,          {},                                   C2 | C1 | C0},
};
// clang-format on

Case make(const RuleCase& r) {
  // Only the operation, rounding, precision, operands and memory bits are copied. TOP, the empty
  // mask, the registers, eflags and the unmasked exceptions keep whatever a default Case holds,
  // which the WholeState tests set explicitly when they matter.
  Case c;
  c.op = r.op;
  c.rc = r.rc;
  c.pc = r.pc;
  c.a = r.a;
  c.b = r.b;
  c.m = r.m;
  return c;
}

// Judges one outcome against a hand-worked row. `who` names the implementation, so a failure tells
// whether the reference or the processor's unit broke the rule.
void check(const RuleCase& r, const Outcome& o, const char* who) {
  // The op's metadata supplies its group, which outputs it writes, and the mask of status bits the
  // rules define for it.
  const OpInfo& i = info(r.op);
  SCOPED_TRACE(std::string(r.rule) + " (" + who + ")");
  if (i.group == Group::store) {
    // For stores the expected X87Value carries the written bytes in its significand, and f(0,
    // 0x7F7FFFFF), for example, is the single's largest finite value. Comparing hex strings shows
    // both values on failure.
    EXPECT_EQ(o.mem.hex(), r.expected.hex());
  } else if (i.outputs & out_r0) {
    // Ops whose info lacks out_r0 are judged by their status bits alone, so their expected field
    // is never read.
    EXPECT_EQ(o.r0.hex(), r.expected.hex());
  }
  // Status bits outside the op's sw_mask are undefined by the rules and may differ freely. The
  // whole word is printed in hex when the defined bits disagree.
  EXPECT_EQ(o.sw & i.sw_mask, r.status) << std::hex << o.sw;
}

// Runs the reference model over the arithmetic, load and constant rows.
TEST(ReferenceRules, ArithmeticLoadsAndConstants) {
  for (const auto& r : rule_cases) check(r, reference(make(r)), "reference");
}
// Stores: the reference must write exactly the expected memory bytes.
TEST(ReferenceRules, Stores) {
  for (const auto& r : store_cases) check(r, reference(make(r)), "reference");
}
// Comparisons and FXAM, judged only by their condition codes and exception flags.
TEST(ReferenceRules, Comparisons) {
  for (const auto& r : compare_cases) check(r, reference(make(r)), "reference");
}

// The same tables on the processor's own x87: the rules are the unit's rules.
TEST(ReferenceRules, HoldOnThisMachinesUnit) {
  // One unit serves every row, since run is callable on a const unit.
  const X87Unit unit;
  // The same hand-worked rows must come out bit for bit on the hardware. A row that passes on the
  // reference but fails here means the rule written into the table is not the unit's.
  for (const auto& r : rule_cases) check(r, unit.run(make(r)), "x87");
  for (const auto& r : store_cases) check(r, unit.run(make(r)), "x87");
  for (const auto& r : compare_cases) check(r, unit.run(make(r)), "x87");
}

// FUCOMI writes its result to the processor flags rather than the condition codes. The four rows
// are less (CF), greater (none), equal (ZF), and a QNaN operand, which is unordered and sets ZF,
// PF and CF together.
TEST(ReferenceRules, FcomiSetsTheProcessorFlags) {
  struct {
    X87Value a, b;
    uint16_t eflags;
  } const cases[] = {
      {one, two, eflag::cf},
      {two, one, 0},
      {one, one, eflag::zf},
      {f(0x7FFF, 0xC000000000000000), one, eflag::zf | eflag::pf | eflag::cf},
  };
  // Each row builds a default Case, so rounding, TOP and the rest stay at their defaults and only
  // a and b vary.
  for (const auto& k : cases) {
    Case c;
    c.op = Op::fucomi;
    c.a = k.a;
    c.b = k.b;
    // Only eflags are judged here, against both the reference and a freshly constructed unit.
    EXPECT_EQ(reference(c).eflags, k.eflags);
    EXPECT_EQ(X87Unit().run(c).eflags, k.eflags);
  }
}

// The whole stack after each way an instruction uses it, from TOP = 3 with registers
// 0, 1, 2 and 6 empty and the others holding k + 1: the reference's state, and the unit's
// the same bit for bit.
TEST(WholeState, PopsPushesAndWritesLandWhereTheUnitPutsThem) {
  // Each row predicts where TOP ends and which physical registers end empty or rewritten, starting
  // from the fixed stack that the loop builds. Example: FADD writes only register 3 (st(0) at TOP
  // 3), so `written` is 0x08 and TOP stays 3. FLD m64 pushes into register 2, so TOP becomes 2,
  // the empty mask loses bit 2 (0x47 to 0x43) and `written` is 0x04.
  const struct {
    Op op;
    X87Value a, b;
    uint64_t m;
    // TOP after the instruction. One less means a push, one more a single pop, and the same means
    // neither.
    int top_after;
    uint8_t empty_after;  // bit k: physical register k
    uint8_t written;      // physical registers that no longer hold what they held
  } cases[] = {
      {Op::fadd, one, two, 0, 3, 0x47, 0x08},
      {Op::fstp_m32, one, two, 0, 4, 0x4F, 0x00},
      {Op::fst_m64, one, two, 0, 3, 0x47, 0x00},
      {Op::fcomp, one, two, 0, 4, 0x4F, 0x00},
      {Op::fld_m64, one, two, 0x4000000000000000, 2, 0x43, 0x04},
      {Op::fldpi, one, two, 0, 2, 0x43, 0x04},
      {Op::fpatan, one, two, 0, 4, 0x4F, 0x10},
      {Op::fyl2x, f(0x4001, 0x8000000000000000), one, 0, 4, 0x4F, 0x10},
      {Op::fxtract, two, one, 0, 2, 0x43, 0x0C},
      {Op::fsincos, one, two, 0, 2, 0x43, 0x0C},
      {Op::fsincos, f(0x403E, 0x8000000000000000), two, 0, 3, 0x47, 0x00},  // out of range: C2, no push
      {Op::fptan, one, two, 0, 2, 0x43, 0x0C},
  };
  // Every row starts from the same stack, so the only differences between rows come from the
  // instruction.
  for (const auto& k : cases) {
    SCOPED_TRACE(info(k.op).name);
    Case c;
    c.op = k.op;
    c.a = k.a;
    c.b = k.b;
    c.m = k.m;
    // TOP = 3 and empty mask 0x47 (registers 0, 1, 2 and 6) are the starting point that every
    // row's expectations are counted from.
    c.top = 3;
    c.empty = 0x47;
    // Each physical register r starts with a distinct value, r + 1, so a move or a write shows up
    // as a register no longer equal to its starting value.
    for (int r = 0; r < 8; ++r) c.regs[r] = load_integer(r + 1);
    // The starting stack is kept to tell which registers the instruction changed.
    const Stack before = stack_before(c);
    const Outcome ref = reference(c);
    // TOP is checked twice: once as the reference reports it, and once inside the status word's
    // TOP field. For example, TOP 4 must appear as 4 << sw::top_shift.
    EXPECT_EQ(ref.top(), k.top_after);
    EXPECT_EQ(ref.sw & sw::top, k.top_after << sw::top_shift);
    for (int r = 0; r < 8; ++r) {
      // Register r's tag is the two-bit pair at bit 2r, and the pair value 3 means empty. It must
      // be empty exactly when bit r of empty_after is set.
      EXPECT_EQ((ref.tags >> (2 * r) & 3) == 3, (k.empty_after >> r & 1) != 0) << "register " << r;
      // A register must hold its starting value exactly when its bit in `written` is clear.
      // FXTRACT's 0x0C, for example, means registers 2 and 3 both changed.
      EXPECT_EQ(ref.regs[r] == before.regs[r], !(k.written >> r & 1)) << "register " << r;
    }
    // r0 is whatever physical register TOP now points at, so it must equal that register's
    // contents.
    EXPECT_EQ(ref.r0, ref.regs[k.top_after]);
    // None of these instructions touches the control word, so it must still be the one built from
    // the case's rounding and precision.
    EXPECT_EQ(ref.cw, control_word(c.rc, c.pc));
    const Outcome unit = X87Unit().run(c);
    // The transcendental group's results may sit a fraction of an ulp apart between the unit and
    // the reference, so judge compares them by distance. Everything else must agree exactly.
    if (info(k.op).group == Group::transcendental) {
      Departure d;
      EXPECT_TRUE(judge(X87Unit(), c, d));  // the results in ulps, the rest bit for bit
      // TOP and C2 decide whether FSINCOS or FPTAN pushed or left an out-of-range operand alone,
      // so they must match bit for bit even here.
      EXPECT_EQ(unit.sw & (sw::top | sw::c2), ref.sw & (sw::top | sw::c2));
    } else {
      EXPECT_TRUE(agree(k.op, unit, ref)) << std::hex << unit.sw << " " << ref.sw << " tags " << unit.tags << " "
                                          << ref.tags;
    }
  }
}

// The register forms: which way the DC and DE forms go, the moves, FFREE, the TOP
// changes, FCMOVcc against the flags. From TOP = 2, st(0) = 6, st(3) = 2, registers 0
// and 1 empty, register k holding 10 + k otherwise.
TEST(WholeState, RegisterFormsMoveWhatTheManualSays) {
  // The values these forms produce from st(0) = 6 and st(3) = 2: 6 - 2 = 4, 2 - 6 = -4, 6 / 2 = 3,
  // 6 + 2 = 8, and 2 / 6, whose 64-bit significand rounds up to end in ...AB.
  const X87Value six = load_integer(6), four = load_integer(4), m4 = load_integer(-4), three = load_integer(3),
                 third = f(0x3FFD, 0xAAAAAAAAAAAAAAAB), eight = load_integer(8);
  // Each row fixes one register form and, for FCMOVcc, the processor flags it tests. It predicts
  // the contents of physical registers 2 and 5, the final TOP and the empty mask.
  const struct {
    Op op;
    uint16_t eflags;
    X87Value st0_register, sti_register;  // what physical registers 2 and 5 hold after
    int top_after;
    uint8_t empty_after;
  } cases[] = {
      {Op::fsub, 0, four, two, 2, 0x03},            // st(0) = st(0) - st(3)
      {Op::fsubr, 0, m4, two, 2, 0x03},             // st(0) = st(3) - st(0)
      {Op::fsub_to, 0, six, m4, 2, 0x03},           // DC E8+i: st(3) = st(3) - st(0)
      {Op::fsubr_to, 0, six, four, 2, 0x03},        // DC E0+i: st(3) = st(0) - st(3)
      {Op::fdiv_to, 0, six, third, 2, 0x03},        // DC F8+i: st(3) = st(3) / st(0)
      {Op::fdivr_to, 0, six, three, 2, 0x03},       // DC F0+i: st(3) = st(0) / st(3)
      {Op::fsubp, 0, six, m4, 3, 0x07},             // DE E8+i: st(3) = st(3) - st(0), pop
      {Op::fsubrp, 0, six, four, 3, 0x07},          // DE E0+i
      {Op::faddp, 0, six, eight, 3, 0x07},
      {Op::fxch, 0, two, six, 2, 0x03},
      {Op::fxch4, 0, two, six, 2, 0x03},
      {Op::fxch7, 0, two, six, 2, 0x03},
      {Op::fst_st, 0, six, six, 2, 0x03},
      {Op::fstp_st, 0, six, six, 3, 0x07},
      {Op::fstp8, 0, six, six, 3, 0x07},
      {Op::fstp9, 0, six, six, 3, 0x07},
      {Op::fld_st, 0, six, two, 1, 0x01},           // register 1 takes a copy of st(3)
      {Op::ffree, 0, six, two, 2, 0x23},
      {Op::ffreep, 0, six, two, 3, 0x27},
      {Op::fincstp, 0, six, two, 3, 0x03},          // TOP moves, the tags stay
      {Op::fdecstp, 0, six, two, 1, 0x03},
      {Op::fnop, 0, six, two, 2, 0x03},
      {Op::fcmovb, eflag::cf, two, two, 2, 0x03},
      {Op::fcmovb, 0, six, two, 2, 0x03},
      {Op::fcmove, eflag::zf, two, two, 2, 0x03},
      {Op::fcmovbe, eflag::zf, two, two, 2, 0x03},
      {Op::fcmovu, eflag::pf, two, two, 2, 0x03},
      {Op::fcmovnb, eflag::cf, six, two, 2, 0x03},
      {Op::fcmovne, 0, two, two, 2, 0x03},
      {Op::fcmovnbe, eflag::cf, six, two, 2, 0x03},
      {Op::fcmovnu, 0, two, two, 2, 0x03},
      {Op::fcompp, 0, six, two, 4, 0x0F},           // pops twice (st(1) is register 3)
      {Op::fucomip, 0, six, two, 3, 0x07},
      {Op::fcomp5, 0, six, two, 3, 0x07},
  };
  // eflags is part of the trace because FCMOVB appears twice and differs only in them.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(info(k.op).name) + " eflags " + std::to_string(k.eflags));
    Case c;
    c.op = k.op;
    c.top = 2;
    // Register forms encoded with an st(i) operand use i = 3, so with TOP = 2 they reach physical
    // register 5. All other ops use i = 1, which is register 3, the st(1) that FCOMPP pops.
    c.i = info(k.op).encoding == Encoding::sti ? 3 : 1;
    // Registers 0 and 1 start empty. FLD st(i) and FDECSTP move TOP to 1, so register 1 is the
    // next push target.
    c.empty = 0x03;
    for (int r = 0; r < 8; ++r) c.regs[r] = load_integer(10 + r);
    // a and b fill st(0) and the second operand. For the st(i) forms that is the st(3) = 2 the
    // expected values are worked from.
    c.a = six;
    c.b = two;
    // Only the FCMOVcc rows read these flags. For example, FCMOVB with CF set copies st(3) = 2
    // into register 2, and with CF clear leaves 6.
    c.eflags = k.eflags;
    const Outcome ref = reference(c);
    EXPECT_EQ(ref.regs[2].hex(), k.st0_register.hex());
    // Forms without an st(3) operand must leave register 3 holding b unchanged.
    EXPECT_EQ(ref.regs[c.i == 3 ? 5 : 3].hex(), (c.i == 3 ? k.sti_register : two).hex());
    EXPECT_EQ(ref.top(), k.top_after);
    // Registers 2, 3 and 5 are all full and register 1 is free for the one push, so no row may
    // raise a stack fault.
    EXPECT_EQ(ref.sw & sw::ie, 0);
    // FFREE marks register 5 empty (0x03 becomes 0x23) without moving TOP. FFREEP also pops
    // register 2 (0x27, TOP 3), and FINCSTP moves TOP but leaves the tags as they were.
    for (int r = 0; r < 8; ++r) EXPECT_EQ((ref.tags >> (2 * r) & 3) == 3, (k.empty_after >> r & 1) != 0) << r;
    if (k.op == Op::fld_st) {
      // FLD st(3) pushes a copy of st(3), so the new st(0) is physical register 1 and holds two.
      EXPECT_EQ(ref.regs[1], two);
    }
    const Outcome unit = X87Unit().run(c);
    // On disagreement, state_difference names the part of the state that differs.
    EXPECT_TRUE(agree(k.op, unit, ref)) << state_difference(unit, ref) << std::hex << " sw " << unit.sw << " "
                                        << ref.sw;
  }
}

// The stack faults, masked: IE and SF, C1 telling a push onto a full register (1)
// from a read of an empty one (0), the indefinite wherever a value goes. From TOP = 2
// with register 3 (st(1)) empty, or with every register full for the pushes.
TEST(WholeState, MaskedStackFaults) {
  // Each row is arranged so the instruction hits a stack fault with the invalid exception masked.
  const struct {
    Op op;
    bool full;              // every register full: the pushes overflow
    uint16_t status;        // IE SF C1 and the condition codes judged
    int top_after;
    X87Value written;       // st(0) after
  } cases[] = {
      {Op::fadd, false, IE | sw::sf, 2, indefinite},
      {Op::fsubp, false, IE | sw::sf, 3, indefinite},           // st(1) gets it, then the pop
      {Op::fld_m64, true, IE | sw::sf | C1, 1, indefinite},
      {Op::fldpi, true, IE | sw::sf | C1, 1, indefinite},
      {Op::fld_st, true, IE | sw::sf | C1, 1, indefinite},
      {Op::fcom, false, IE | sw::sf | C3 | C2 | C0, 2, one},
      {Op::fcompp, false, IE | sw::sf | C3 | C2 | C0, 4, load_integer(14)},  // register 4
      {Op::fpatan, false, IE | sw::sf, 3, indefinite},
      {Op::fxch, false, IE | sw::sf, 2, indefinite},
      {Op::fcmovnb, false, IE | sw::sf, 2, indefinite},
  };
  // The loop builds the same stack for every row and only switches between the two layouts.
  for (const auto& k : cases) {
    SCOPED_TRACE(info(k.op).name);
    Case c;
    c.op = k.op;
    // With TOP = 2 and i = 1, st(1) is physical register 3. The empty mask 0x08 leaves exactly
    // that register empty. With mask 0x00, a push targets the full register 1.
    c.top = 2;
    c.i = 1;
    c.empty = k.full ? 0x00 : 0x08;
    for (int r = 0; r < 8; ++r) c.regs[r] = load_integer(10 + r);
    c.a = one;
    c.b = two;
    // The double 1.0, so FLD m64 has a harmless source and any fault comes from the full stack.
    c.m = 0x3FF0000000000000;
    // Precondition: each row must really be a stack fault by stack_fault's own judgement.
    // Otherwise its expectations would be testing something else.
    ASSERT_NE(stack_fault(c), StackFault::none);
    const Outcome ref = reference(c);
    // The exception flags and all four condition codes are compared together. A push onto a full
    // register must set C1, and a read of an empty one must leave it clear. For example, FLD m64
    // expects IE, SF and C1.
    EXPECT_EQ(ref.sw & (sw::flags | sw::c0 | sw::c1 | sw::c2 | sw::c3), k.status) << std::hex << ref.sw;
    EXPECT_EQ(ref.top(), k.top_after);
    // FSUBP and FPATAN write the indefinite into st(1) (register 3) and then pop, so the new st(0)
    // is that same register. FCOMPP pops twice to TOP 4, whose register still holds its starting
    // 14.
    EXPECT_EQ(ref.r0.hex(), k.op == Op::fsubp || k.op == Op::fpatan ? indefinite.hex() : k.written.hex());
    const Outcome unit = X87Unit().run(c);
    EXPECT_TRUE(agree(k.op, unit, ref)) << state_difference(unit, ref) << std::hex << " sw " << unit.sw << " "
                                        << ref.sw;
  }
  // Stores of an empty st(0): the indefinite of the format; FCOMI's flags unordered;
  // FSTP1 (the alias) only pops.
  Case c;
  // Only register 2, the st(0) at TOP 2, is empty, so each store reads an empty register.
  c.top = 2;
  c.empty = 0x04;
  // The masked result of storing an empty register is the destination format's own indefinite: the
  // single and double QNaN indefinites, and 0x8000 for a 16-bit integer.
  for (const auto& [op, bytes] : {std::pair{Op::fstp_m32, 0xFFC00000ULL}, std::pair{Op::fist_m16, 0x8000ULL},
                                  std::pair{Op::fstp_m64, 0xFFF8000000000000ULL}}) {
    c.op = op;
    const Outcome ref = reference(c);
    // For stores, mem.significand holds the raw bytes written, right-aligned.
    EXPECT_EQ(ref.mem.significand, bytes) << info(op).name;
    EXPECT_TRUE(agree(op, X87Unit().run(c), ref)) << info(op).name;
  }
  // FUCOMIP on an empty st(0) reports unordered through ZF, PF and CF.
  c.op = Op::fcomip;
  EXPECT_EQ(reference(c).eflags, eflag::zf | eflag::pf | eflag::cf);
  EXPECT_TRUE(agree(c.op, X87Unit().run(c), reference(c)));
  // FSTP1 is judged to raise no stack fault even though st(0) is empty. It sets no exception flag
  // and only pops, from TOP 2 to 3.
  c.op = Op::fstp1;
  EXPECT_EQ(stack_fault(c), StackFault::none);
  EXPECT_EQ(reference(c).sw & sw::flags, 0);
  EXPECT_EQ(reference(c).top(), 3);
  EXPECT_TRUE(agree(c.op, X87Unit().run(c), reference(c)));
}

// The control instructions: what they store and load.
TEST(WholeState, ControlInstructions) {
  // TOP = 5 with registers 0 to 4 empty, so registers 5, 6 and 7 are the stack. The status word
  // starts with C3 and PE set.
  Case c;
  c.top = 5;
  c.empty = 0x1F;
  c.status = C3 | sw::pe;
  c.rc = Rc::up;
  c.op = Op::fnstsw_ax;
  // AX holds the status word with TOP in bits 11 to 13: C3 | PE | 5 << 11.
  EXPECT_EQ(reference(c).ax, C3 | sw::pe | 5 << 11);
  // Loading all ones shows which control-word bits the unit keeps. Only those in 0x1F7F read back.
  c.op = Op::fldcw;
  c.m = 0xFFFF;
  EXPECT_EQ(reference(c).cw, 0x1F7F);  // the reserved bits read as the unit keeps them
  c.m = 0x0C5F;                         // PE unmasked: pending, ES and B set
  EXPECT_EQ(reference(c).sw & (sw::es | sw::busy), sw::es | sw::busy);
  // FNCLEX clears the exception flags (PE here) along with ES and B, and keeps C3 and TOP.
  c.op = Op::fnclex;
  EXPECT_EQ(reference(c).sw, C3 | 5 << 11);
  // FNINIT restores the default control word 0x037F and tags every register empty.
  c.op = Op::fninit;
  EXPECT_EQ(reference(c).cw, 0x037F);
  EXPECT_EQ(reference(c).tags, 0xFFFF);
  c.op = Op::fnstenv;
  // The environment image is little-endian: bytes 0-1 hold the control word, bytes 2-3 the high
  // half of its doubleword, and bytes 4-5 the status word.
  const Outcome env = reference(c);
  EXPECT_EQ(env.image[0] | env.image[1] << 8, control_word(Rc::up, Pc::p64));
  EXPECT_EQ(env.image[2] | env.image[3] << 8, 0xFFFF);  // the high half of each doubleword
  EXPECT_EQ(env.image[4] | env.image[5] << 8, C3 | sw::pe | 5 << 11);
  c.op = Op::fxsave;
  // FXSAVE's abridged tag keeps one bit per register, set when the register is in use, so
  // registers 5, 6 and 7 give 0xE0.
  EXPECT_EQ(reference(c).image[4], 0xE0);  // the abridged tag: registers 5, 6, 7 in use
  // Every control instruction, run from the same state and with the same m, must leave the unit
  // and the reference in agreement.
  for (Op op : {Op::fnstsw_ax, Op::fldcw, Op::fnclex, Op::fninit, Op::fnstenv, Op::fnsave, Op::fxsave, Op::fldenv,
                Op::frstor, Op::fxrstor, Op::fnstcw, Op::fnstsw, Op::fwait}) {
    c.op = op;
    // This m carries the control word 0x0C5F in its low 16 bits for FLDCW, and other bytes for the
    // image loads.
    c.m = 0x0000A53212340C5FULL;
    const Outcome unit = X87Unit().run(c), ref = reference(c);
    EXPECT_TRUE(agree(op, unit, ref)) << info(op).name << " " << state_difference(unit, ref);
  }
  // AX and the state images are judged byte for byte: one bit off in either departs,
  // and the difference names it. FNSAVE resets the unit, so its image is all it leaves.
  struct Off { Op op; int byte; const char* named; };
  // Each row flips one bit the reference did not produce: bit 14 of AX, or bit 4 of one image
  // byte. agree must then reject the outcome, and state_difference must name the exact place. The
  // FNSAVE row names byte 37, that is 28 + 9.
  for (const Off& k : {Off{Op::fnstsw_ax, -1, "AX "}, Off{Op::fnstenv, 8, "image byte 8 "},
                       Off{Op::fnsave, 28 + 9, "image byte 37 "}, Off{Op::fxsave, 4, "image byte 4 "},
                       Off{Op::fnsave, 12, "image byte 12 "}}) {
    c.op = k.op;
    const Outcome ref = reference(c);
    Outcome unit = X87Unit().run(c);
    // The untouched outcome must agree first, so the later failure can only come from the flipped
    // bit.
    ASSERT_TRUE(agree(k.op, unit, ref)) << info(k.op).name << " " << state_difference(unit, ref);
    if (k.byte < 0)
      unit.ax ^= 0x4000;
    else
      unit.image[k.byte] ^= 0x10;
    EXPECT_FALSE(agree(k.op, unit, ref)) << info(k.op).name;
    EXPECT_NE(state_difference(unit, ref).find(k.named), std::string::npos) << state_difference(unit, ref);
  }
}

// Unmasked exceptions: what the unit leaves when the instruction raises one, and the
// SIGFPE the next waiting instruction gets. From TOP = 4 with st(0) = a, st(1) = b.
TEST(WholeState, UnmaskedExceptionsLeaveTheirStateAndSignal) {
  // big has exponent 0x7FF0 and tiny has exponent 0x0010, both with significand 1.5, so squaring
  // either leaves the exponent range and overflows or underflows.
  const X87Value big = f(0x7FF0, 0xC000000000000000), tiny = f(0x0010, 0xC000000000000000);
  // Each row unmasks one exception and predicts the flags, TOP, st(0) afterwards, and the si_code
  // the pending exception is delivered with.
  const struct {
    const char* what;
    Op op;
    uint8_t unmasked;
    X87Value a, b;
    uint64_t m;
    uint8_t empty;
    uint16_t flags;       // raised, besides ES and B
    int top_after;
    X87Value st0_after;
    int code;             // si_code
  } cases[] = {
      {"invalid: the operands stay", Op::fadd, IE, inf, f(0xFFFF, 0x8000000000000000), 0, 0xCF, IE, 4, inf, FPE_FLTINV},
      {"invalid FSTP: no pop", Op::fistp_m16, IE, inf, one, 0, 0xCF, IE, 4, inf, FPE_FLTINV},
      {"zero divide: the operands stay", Op::fdiv, ZE, one, f(0, 0), 0, 0xCF, ZE, 4, one, FPE_FLTDIV},
      {"denormal: the operands stay", Op::fmul, DE, f(0, 1), two, 0, 0xCF, DE, 4, f(0, 1), FPE_FLTUND},
      {"a denormal load completes", Op::fld_m32, DE, one, two, 0x00000001, 0xCF, DE, 3,
       f(0x3F6A, 0x8000000000000000), FPE_FLTUND},
      {"overflow: rebiased (below)", Op::fmul, OE, big, big, 0, 0xCF, OE, 4, {}, FPE_FLTOVF},
      {"underflow: rebiased (below)", Op::fmul, UE, tiny, tiny, 0, 0xCF, UE, 4, {}, FPE_FLTUND},
      {"precision: the rounded result", Op::fdiv, PE, one, f(0x4000, 0xC000000000000000), 0, 0xCF, PE | C1, 4,
       f(0x3FFD, 0xAAAAAAAAAAAAAAAB), FPE_FLTRES},
      {"a stack fault: nothing moves", Op::fld_m64, IE, one, two, 0x3FF0000000000000, 0x00, IE | sw::sf | C1, 4, one,
       FPE_FLTINV},
      {"a store's overflow stores nothing", Op::fstp_m32, OE, big, one, 0, 0xCF, OE, 4, big, FPE_FLTOVF},
  };
  // TOP = 4 with mask 0xCF leaves registers 4 and 5 (st(0) and st(1)) in use. The stack-fault
  // row's mask 0x00 makes the FLD push onto the full register 3.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Case c;
    c.op = k.op;
    c.unmasked = k.unmasked;
    c.a = k.a;
    c.b = k.b;
    c.m = k.m;
    c.top = 4;
    c.empty = k.empty;
    for (int r = 0; r < 8; ++r) c.regs[r] = load_integer(r + 1);
    const Outcome ref = reference(c);
    // Besides the raised flags and C1, an unmasked exception must also set ES and B.
    EXPECT_EQ(ref.sw & (sw::flags | C1 | sw::es | sw::busy), k.flags | sw::es | sw::busy) << std::hex << ref.sw;
    EXPECT_EQ(ref.top(), k.top_after);
    // The overflow and underflow products are rebiased rather than delivered, and their exponents
    // are checked after the loop. Only the DE row of FMUL compares st(0) here.
    if (k.op != Op::fmul || k.unmasked == DE) {
      EXPECT_EQ(ref.r0.hex(), k.st0_after.hex());
    }
    // The signal code that the next waiting instruction's SIGFPE would carry for this exception.
    EXPECT_EQ(ref.fpe_code, k.code);
    const Outcome unit = X87Unit().run(c);
    EXPECT_TRUE(agree(k.op, unit, ref)) << state_difference(unit, ref) << std::hex << " sw " << unit.sw << " "
                                        << ref.sw << " " << unit.r0.hex() << " " << ref.r0.hex();
  }
  // The opcode and the data pointer an unmasked exception leaves: FDIV st(0), st(1) is
  // D8 F1, FLD m32 from [rcx] D9 01 with FDP at the operand.
  {
    // The pending-exception state records the last instruction's opcode in 11 bits: the first
    // opcode byte's low three bits, then the ModRM byte. D8 F1 thus becomes 0x0F1, and D9 01
    // becomes 0x101.
    Case d;
    d.op = Op::fdiv;
    d.unmasked = ZE;
    d.a = one;
    d.b = f(0, 0);
    Outcome ref = reference(d);
    EXPECT_EQ(ref.fop, 0x0F1);
    // A register-only form, so the pointer rule for the register forms applies.
    EXPECT_EQ(ref.pointer_rule, pointers_register);
    EXPECT_TRUE(agree(d.op, X87Unit().run(d), ref));
    d.op = Op::fld_m32;
    d.unmasked = DE;
    d.m = 1;
    // All registers are empty, so the FLD push cannot overflow and only the denormal source
    // raises.
    d.empty = 0xFF;
    ref = reference(d);
    EXPECT_EQ(ref.fop, 0x101);
    EXPECT_EQ(ref.pointer_rule, pointers_memory);
    const Outcome unit = X87Unit().run(d);
    // The unit's FDP must point at the memory operand of FLD m32.
    EXPECT_EQ(unit.fdp, fdp_at_operand);
    EXPECT_TRUE(agree(d.op, unit, ref)) << state_difference(unit, ref);
    // Clearing FOP must break agreement, which shows the opcode is part of what agree compares.
    Outcome wrong = unit;
    wrong.fop = 0;
    EXPECT_FALSE(agree(d.op, wrong, ref));
  }
  // The rebiased results: the exact product's exponent moved by 24576, the
  // significand 1.5 * 1.5 = 2.25 normalized.
  Case c;
  c.op = Op::fmul;
  c.unmasked = OE;
  c.a = c.b = big;
  // Squaring big: the unbiased exponent doubles, 1.5 * 1.5 = 2.25 carries one more, and the
  // masked-off overflow result is rebiased by subtracting 24576.
  EXPECT_EQ(reference(c).r0.exponent(), (0x7FF0 - 0x3FFF) * 2 + 1 + 0x3FFF - 24576);
  // 2.25 normalized is 1.125 times 2, and 1.125 has significand 0x9000000000000000.
  EXPECT_EQ(reference(c).r0.significand, 0x9000000000000000);
  c.unmasked = UE;
  c.a = c.b = tiny;
  // Underflow uses the same exponent arithmetic, but the rebias adds 24576.
  EXPECT_EQ(reference(c).r0.exponent(), (0x0010 - 0x3FFF) * 2 + 1 + 0x3FFF + 24576);
}

// The tag word as FNSTENV stores it, computed from the registers' contents.
TEST(WholeState, TagWordClassifiesEveryRegister) {
  // Register classes in order: valid, zero, then five specials (a denormal, infinity, an SNaN, an
  // unnormal, a pseudo-denormal), then valid again.
  const X87Value regs[8] = {one, f(0, 0), f(0, 1), inf, snan, unnormal, pseudo_denormal, one};
  // Register 0's tag sits in the low pair. Valid is 00, zero 01, special 10, and empty 11
  // overrides contents, so the mask 0x80 gives register 7 the tag 11.
  EXPECT_EQ(tag_word(regs, 0x80), 0b11'10'10'10'10'10'01'00);
  // With every register empty, the contents do not matter and all tags are 11.
  EXPECT_EQ(tag_word(regs, 0xFF), 0xFFFF);
}

// One rounding of an exact value into a format's grid, with the flags and direction expected.
struct RoundCase {
  const char* what;
  Format format;
  Rc rc;
  long mantissa;  // the exact value is mantissa * 2^exponent
  long exponent;
  long expected_mantissa;  // the result likewise; 0 with exponent 1 is infinity
  long expected_exponent;
  uint16_t flags;
  // Whether rounding increased the magnitude, which round_value reports as rounded_up.
  bool up;
};

// Each format rounds at its own precision and exponent range. For example, 2^-16445 rounded up at
// 24-bit register precision lands on 2^-16405, the lowest bit a 24-bit significand keeps at that
// exponent. Likewise, 2^53 + 1 needs 54 bits, so toward zero it becomes 2^53 with PE.
TEST(RoundingCore, FormatsRoundAtTheirOwnBits) {
  // clang-format off
  const RoundCase cases[] = {
    // what                                       format               rc            mantissa        exponent  result          flags            up
    {"single: half the smallest denormal, even",  single_format,       Rc::nearest,  1,              -150,     0, 0,           sw::ue | sw::pe, false},
    {"single: above half rounds up",              single_format,       Rc::nearest,  3,              -151,     1, -149,        sw::ue | sw::pe, true},
    {"single: overflow up",                       single_format,       Rc::up,       1,              128,      0, 1,           sw::oe | sw::pe, true},
    {"single: overflow down is the largest",      single_format,       Rc::down,     1,              128,      0xFFFFFF, 104,  sw::oe | sw::pe, false},
    {"double: 2^-1074 * 1.5 to even",             double_format,       Rc::nearest,  3,              -1075,    1, -1073,       sw::ue | sw::pe, true},
    {"register: the smallest denormal exactly",   register_format(64), Rc::nearest,  1,              -16445,   1, -16445,      0,               false},
    {"register 24: the smallest denormal's bit",  register_format(24), Rc::up,       1,              -16445,   1, -16405,      sw::ue | sw::pe, true},
    {"register 53: an exact 53-bit value",        register_format(53), Rc::zero,     (1L << 52) + 1, 0,        (1L << 52) + 1, 0, 0,            false},
    {"register 53: one bit more is cut",          register_format(53), Rc::zero,     (1L << 53) + 1, 0,        1L << 53, 0,    sw::pe,          false},
  };
  // clang-format on
  mpfr_t exact, value, expected;
  // 128 bits holds every exact input exactly, including (1 << 53) + 1. 64 bits is the widest
  // result any format here produces.
  mpfr_init2(exact, 128);
  mpfr_init2(value, 64);
  mpfr_init2(expected, 128);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The scaling by 2^exponent is exact, so the input is mantissa * 2^exponent with no prior
    // rounding.
    mpfr_set_si_2exp(exact, k.mantissa, k.exponent, MPFR_RNDN);
    // round_value writes the rounded value into `value` and returns the raised flags and the
    // direction taken.
    const Rounding r = round_value(exact, k.format, k.rc, value);
    // The pair mantissa 0 with exponent 1 is the table's marker for +infinity, since no row
    // expects the value 0 * 2^1.
    if (k.expected_mantissa == 0 && k.expected_exponent == 1)
      mpfr_set_inf(expected, 1);
    else
      mpfr_set_si_2exp(expected, k.expected_mantissa, k.expected_exponent, MPFR_RNDN);
    // Also accepted: both value and expected are zero.
    EXPECT_TRUE(mpfr_equal_p(value, expected) || (mpfr_zero_p(value) && mpfr_zero_p(expected)));
    EXPECT_EQ(r.flags, k.flags);
    EXPECT_EQ(r.rounded_up, k.up);
  }
  // The MPFR variables must be cleared once after the loop, because they were initialised once
  // before it.
  mpfr_clear(exact);
  mpfr_clear(value);
  mpfr_clear(expected);
}

// ulp_distance measures r0 against the exact result in units of the last place.
TEST(Transcendentals, DistanceIsInUnitsOfTheLastPlace) {
  Case c;
  c.op = Op::fsin;
  c.a = one;
  // The reference result is correctly rounded, so it sits within half an ulp of the exact sine.
  Outcome exact = reference(c);
  EXPECT_LE(ulp_distance(c, exact), 0.5);  // correctly rounded
  Outcome off = exact;
  // Adding 3 to the significand moves three grid steps. The exact value lies somewhere inside the
  // first step, so the distance is about 3 give or take 0.5.
  off.r0.significand += 3;
  EXPECT_NEAR(ulp_distance(c, off), 3.0, 0.5);
  EXPECT_EQ(exact.r0.hex(), "3FFE:D76AA47848677021");  // sin(1) to nearest
  // Beyond 2^63 the operand stays as it was and C2 says so; that is exact.
  c.a = f(0x403E, 0x8000000000000000);
  EXPECT_TRUE(transcendental_exact(c));
  EXPECT_EQ(reference(c).sw & sw::c2, sw::c2);
  EXPECT_EQ(reference(c).r0, c.a);
}

// A result an Intel unit gave: 1.54 ulps from the exact value (80-digit decimal
// arithmetic agrees), beyond the documented 1.5 for the directed roundings.
// This machine's unit beyond the maker's 1.5 ulps: within the bound the sweep judges
// by, which sits above what the unit reaches; three ulps further is a departure.
TEST(Transcendentals, TheUnitsOwnWorstCasesStayWithinTheBound) {
  // FYL2X rounding toward zero, with a and b chosen so the result sits just past the
  // manufacturer's 1.5-ulp figure.
  Case c;
  c.op = Op::fyl2x;
  c.rc = Rc::zero;
  c.a = f(0x3FFF, 0x80BE1FF946DEC931);
  c.b = f(0xBFFD, 0xE18F3A9415123BFE);
  Outcome unit = reference(c);
  // The reference truncates the exact result to a significand ending in ...394.
  EXPECT_EQ(unit.r0.hex(), "BFF6:F0FA6C2E69B3C394");  // truncated toward zero
  // One unit below the reference, the value lies 1.5405 ulps from the exact result. ulp_bound for
  // rounding toward zero must still admit it.
  unit.r0 = f(0xBFF6, 0xF0FA6C2E69B3C393);
  EXPECT_NEAR(ulp_distance(c, unit), 1.5405, 0.0001);
  EXPECT_LE(ulp_distance(c, unit), ulp_bound(Rc::zero));
  // Three ulps further down, the same result must exceed the bound, so the bound is not loose
  // enough to hide a real departure.
  unit.r0.significand -= 3;
  EXPECT_GT(ulp_distance(c, unit), ulp_bound(Rc::zero));
}

TEST(Transcendentals, TheUnitStaysWithinTheBoundOnKnownArguments) {
  // sin(1), cos(0.5), atan(1) = pi / 4 and log2(10) on this machine's unit.
  const Case cases[] = {
      {Op::fsin, Rc::nearest, Pc::p64, one, one, 0},
      {Op::fcos, Rc::nearest, Pc::p64, f(0x3FFE, 0x8000000000000000), one, 0},
      {Op::fpatan, Rc::nearest, Pc::p64, one, one, 0},
      {Op::fyl2x, Rc::nearest, Pc::p64, f(0x4002, 0xA000000000000000), one, 0},
  };
  // The Case rows are aggregate-initialised as op, rounding, precision, a, b and m. Each is run on
  // a freshly constructed unit.
  for (const Case& c : cases) {
    SCOPED_TRACE(info(c.op).name);
    const Outcome o = X87Unit().run(c);
    // On these arguments the unit must come within one ulp of the exact result.
    EXPECT_LT(ulp_distance(c, o), 1.0);
    // Each of these results is inexact, so exactly PE and no other exception flag is expected.
    EXPECT_EQ(o.sw & sw::flags, sw::pe);
  }
}

// A store's departure is measured on the stored format's own values: two neighbouring
// subnormal doubles or singles are one step apart, however far apart the extended
// format's grid would put them.
TEST(ValueDistance, AStoreCountsItsFormatsOwnSteps) {
  // Each row gives the bits the unit and the reference stored, and the distance in the stored
  // format's own steps.
  struct Row { Op op; uint64_t unit, reference; double steps; } rows[] = {
      {Op::fst_m64, 0x0000000000000002, 0x0000000000000001, 1},
      {Op::fst_m64, 0x8000000000000001, 0x0000000000000001, 2},
      {Op::fst_m64, 0x3FF0000000000003, 0x3FF0000000000000, 3},
      {Op::fst_m32, 0x00000002, 0x00000001, 1},
      {Op::fst_m32, 0x00800000, 0x007FFFFF, 1},  // the smallest normal and the largest subnormal
  };
  // Only the memory bits matter for a store's distance, so the rest of each Outcome stays default.
  // For example, 0x8000000000000001 to 0x0000000000000001 is two steps: from the smallest negative
  // denormal to zero, then to the smallest positive one.
  for (const Row& r : rows) {
    Case c;
    c.op = r.op;
    Outcome u, ref;
    u.mem.significand = r.unit;
    ref.mem.significand = r.reference;
    EXPECT_EQ(value_distance(c, u, ref), r.steps) << info(r.op).name << " " << std::hex << r.unit;
  }
  Case c;
  c.op = Op::fst_m64;
  Outcome u, ref;
  // Infinity against the largest finite double gives NaN rather than a step count.
  u.mem.significand = 0x7FF0000000000000;  // infinity: no distance worth a figure
  ref.mem.significand = 0x7FEFFFFFFFFFFFFF;
  EXPECT_TRUE(std::isnan(value_distance(c, u, ref)));
}

}  // namespace
}  // namespace qvr::sweep
