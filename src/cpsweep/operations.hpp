// The instruction forms the sweep exercises, one case of one of them, and what running
// a case gives: the register results, the memory a store wrote, the status word and,
// for FCOMI and FUCOMI, the processor flags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "x87/x87_value.hpp"

namespace qvr::sweep {

using namespace qvr::x87;

enum class Group : uint8_t {
  arithmetic,   // FADD .. FDIVR, register, real and integer memory forms
  unary,        // FSQRT FABS FCHS FRNDINT FXTRACT
  binary,       // FSCALE FPREM FPREM1
  load,         // FLD FILD FBLD
  store,        // FST FSTP FIST FISTP FISTTP FBSTP
  compare,      // FCOM FCOMP FUCOM FCOMI FUCOMI FTST FXAM
  constant,     // FLD1 .. FLDZ
  transcendental
};

// How the second operand reaches the instruction.
enum class Form : uint8_t { none, reg, m32, m64, m80, i16, i32, i64, bcd };

// Every instruction form, in the order of the summary table.
#define QVR_SWEEP_OPERATIONS(X)                                                   \
  X(fadd, "FADD", arithmetic, reg) X(fsub, "FSUB", arithmetic, reg)               \
  X(fsubr, "FSUBR", arithmetic, reg) X(fmul, "FMUL", arithmetic, reg)             \
  X(fdiv, "FDIV", arithmetic, reg) X(fdivr, "FDIVR", arithmetic, reg)             \
  X(fadd_m32, "FADD m32", arithmetic, m32) X(fsub_m32, "FSUB m32", arithmetic, m32) \
  X(fsubr_m32, "FSUBR m32", arithmetic, m32) X(fmul_m32, "FMUL m32", arithmetic, m32) \
  X(fdiv_m32, "FDIV m32", arithmetic, m32) X(fdivr_m32, "FDIVR m32", arithmetic, m32) \
  X(fadd_m64, "FADD m64", arithmetic, m64) X(fsub_m64, "FSUB m64", arithmetic, m64) \
  X(fsubr_m64, "FSUBR m64", arithmetic, m64) X(fmul_m64, "FMUL m64", arithmetic, m64) \
  X(fdiv_m64, "FDIV m64", arithmetic, m64) X(fdivr_m64, "FDIVR m64", arithmetic, m64) \
  X(fiadd_m16, "FIADD m16", arithmetic, i16) X(fisub_m16, "FISUB m16", arithmetic, i16) \
  X(fisubr_m16, "FISUBR m16", arithmetic, i16) X(fimul_m16, "FIMUL m16", arithmetic, i16) \
  X(fidiv_m16, "FIDIV m16", arithmetic, i16) X(fidivr_m16, "FIDIVR m16", arithmetic, i16) \
  X(fiadd_m32, "FIADD m32", arithmetic, i32) X(fisub_m32, "FISUB m32", arithmetic, i32) \
  X(fisubr_m32, "FISUBR m32", arithmetic, i32) X(fimul_m32, "FIMUL m32", arithmetic, i32) \
  X(fidiv_m32, "FIDIV m32", arithmetic, i32) X(fidivr_m32, "FIDIVR m32", arithmetic, i32) \
  X(fsqrt, "FSQRT", unary, none) X(fabs, "FABS", unary, none) X(fchs, "FCHS", unary, none) \
  X(frndint, "FRNDINT", unary, none) X(fxtract, "FXTRACT", unary, none)           \
  X(fscale, "FSCALE", binary, reg) X(fprem, "FPREM", binary, reg) X(fprem1, "FPREM1", binary, reg) \
  X(fld_m32, "FLD m32", load, m32) X(fld_m64, "FLD m64", load, m64) X(fld_m80, "FLD m80", load, m80) \
  X(fild_m16, "FILD m16", load, i16) X(fild_m32, "FILD m32", load, i32) X(fild_m64, "FILD m64", load, i64) \
  X(fbld, "FBLD", load, bcd)                                                      \
  X(fst_m32, "FST m32", store, m32) X(fst_m64, "FST m64", store, m64)                \
  X(fstp_m32, "FSTP m32", store, m32) X(fstp_m64, "FSTP m64", store, m64) X(fstp_m80, "FSTP m80", store, m80) \
  X(fist_m16, "FIST m16", store, i16) X(fist_m32, "FIST m32", store, i32)             \
  X(fistp_m16, "FISTP m16", store, i16) X(fistp_m32, "FISTP m32", store, i32) X(fistp_m64, "FISTP m64", store, i64) \
  X(fisttp_m16, "FISTTP m16", store, i16) X(fisttp_m32, "FISTTP m32", store, i32)  \
  X(fisttp_m64, "FISTTP m64", store, i64) X(fbstp, "FBSTP", store, bcd)            \
  X(fcom, "FCOM", compare, reg) X(fcom_m32, "FCOM m32", compare, m32) X(fcom_m64, "FCOM m64", compare, m64) \
  X(fcomp, "FCOMP", compare, reg) X(fucom, "FUCOM", compare, reg) X(fcomi, "FCOMI", compare, reg) \
  X(fucomi, "FUCOMI", compare, reg) X(ftst, "FTST", compare, none) X(fxam, "FXAM", compare, none) \
  X(fld1, "FLD1", constant, none) X(fldl2t, "FLDL2T", constant, none) X(fldl2e, "FLDL2E", constant, none) \
  X(fldpi, "FLDPI", constant, none) X(fldlg2, "FLDLG2", constant, none) X(fldln2, "FLDLN2", constant, none) \
  X(fldz, "FLDZ", constant, none)                                                 \
  X(f2xm1, "F2XM1", transcendental, none) X(fyl2x, "FYL2X", transcendental, reg)  \
  X(fyl2xp1, "FYL2XP1", transcendental, reg) X(fsin, "FSIN", transcendental, none) \
  X(fcos, "FCOS", transcendental, none) X(fsincos, "FSINCOS", transcendental, none) \
  X(fptan, "FPTAN", transcendental, none) X(fpatan, "FPATAN", transcendental, reg)

enum class Op : uint8_t {
#define QVR_SWEEP_ENUM(id, name, group, form) id,
  QVR_SWEEP_OPERATIONS(QVR_SWEEP_ENUM)
#undef QVR_SWEEP_ENUM
  count
};
constexpr int op_count = static_cast<int>(Op::count);

// Status word bits.
namespace sw {
constexpr uint16_t ie = 0x0001, de = 0x0002, ze = 0x0004, oe = 0x0008, ue = 0x0010, pe = 0x0020,
                   sf = 0x0040, c0 = 0x0100, c1 = 0x0200, c2 = 0x0400, c3 = 0x4000;
constexpr uint16_t flags = 0x007F;
}  // namespace sw

// Processor flags FCOMI and FUCOMI set, in the positions LAHF gives them.
namespace eflag {
constexpr uint16_t cf = 0x01, pf = 0x04, zf = 0x40;
}

// What of an outcome an instruction defines and the comparison looks at.
enum Output : uint8_t { out_r0 = 1, out_r1 = 2, out_mem = 4, out_eflags = 8 };

struct OpInfo {
  const char* name;
  Group group;
  Form form;
  bool precision_control;  // rounds to the precision control (FADD..FDIVR, FSQRT)
  uint8_t outputs;
  uint16_t sw_mask;        // the status word bits the instruction defines
  int weight;              // share of the random cases
};

const OpInfo& info(Op op);
Op op_at(int index);
// The operation with this exact name ("FADD m32"), or Op::count.
Op find_op(std::string_view name);

// Rounding control as the control word holds it.
enum class Rc : uint8_t { nearest = 0, down = 1, up = 2, zero = 3 };
// Precision control as the control word holds it (1 is reserved).
enum class Pc : uint8_t { p24 = 0, p53 = 2, p64 = 3 };
constexpr int pc_bits(Pc pc) { return pc == Pc::p24 ? 24 : pc == Pc::p53 ? 53 : 64; }
const char* rc_name(Rc rc);

constexpr uint16_t control_word(Rc rc, Pc pc) {
  return static_cast<uint16_t>(0x007F | static_cast<int>(pc) << 8 | static_cast<int>(rc) << 10);
}

// Processor flags as LAHF and PUSHF give them in their low 12 bits: the ones FCOMI
// sets and clears, and the ones FCMOVcc reads.
namespace eflag {
constexpr uint16_t af = 0x10, sf = 0x80, of = 0x800;
constexpr uint16_t arithmetic = cf | pf | af | zf | sf | of;
}  // namespace eflag

// More status word fields.
namespace sw {
constexpr uint16_t es = 0x0080, busy = 0x8000, top = 0x3800;
constexpr int top_shift = 11;
}  // namespace sw

// One case. The register stack before the instruction is `regs` (physical registers,
// register k is st((k - top) & 7)) with the registers `empty` names (a bit each)
// empty, and over it the operands: st(0) = a and, for the forms with a register
// source, st(i) = b (for one-operand instructions b is only a bystander in st(1)).
// The memory operand m serves the memory forms (an m80 or BCD operand is held in b's
// layout instead). The default is the stack of two, a over b, and nothing else.
struct Case {
  Op op = Op::fadd;
  Rc rc = Rc::nearest;
  Pc pc = Pc::p64;
  X87Value a, b;
  uint64_t m = 0;
  uint8_t i = 1;           // the register source st(i)
  uint8_t top = 0;         // TOP before the instruction
  uint8_t empty = 0xFC;    // physical registers empty before, bit k for register k
  uint16_t eflags = 0;     // the arithmetic flags before (eflag:: bits)
  X87Value regs[8] = {};   // physical registers before (a and b are laid over them)
};

// The register stack as it stands before a case: the physical registers with the
// operands laid over them.
struct Stack {
  X87Value regs[8];
  uint8_t top = 0;
  uint8_t empty = 0;
};
Stack stack_before(const Case& c);
constexpr int physical(int top, int st) { return (top + st) & 7; }

// The tag word as FNSTENV stores it: two bits a register (00 valid, 01 zero, 10
// special, 11 empty), computed from the registers' contents.
uint16_t tag_word(const X87Value regs[8], uint8_t empty);

// What running a case gives: the whole x87 state after the instruction, the bytes a
// store wrote and the processor flags.
struct Outcome {
  // st(0) and st(1) after the instruction (as `regs` holds them too).
  X87Value r0, r1;
  X87Value mem;  // bytes a store wrote: up to 8 in the significand, bytes 8 and 9 in sign_exponent
  uint16_t sw = 0;      // the whole status word: flags, codes, TOP, ES, B
  uint16_t eflags = 0;  // the arithmetic flags (eflag:: bits)
  uint16_t cw = 0;      // the control word
  uint16_t tags = 0;    // the tag word as FNSTENV stores it
  X87Value regs[8] = {};  // the physical registers, empty ones included
  bool operator==(const Outcome&) const = default;
  int top() const { return (sw & sw::top) >> sw::top_shift; }
};

// How an instruction uses the register stack: what it reads (a read of an empty
// register is a stack underflow), how many registers it pops and pushes (a push onto a
// full register is an overflow).
struct StackUse {
  bool reads_st0 = false, reads_sti = false;
  uint8_t pops = 0, pushes = 0;
};
StackUse stack_use(Op op);

// Where two whole states differ, for a departure's report: "TOP 3/4 R4
// 3FFF:8000000000000000/empty", the unit's first; empty when they agree there.
std::string state_difference(const Outcome& unit, const Outcome& reference, uint8_t except = 0);

// The status word bits an instruction's outcome is judged on: its flags and the
// condition codes it defines, TOP, ES and B.
uint16_t judged_sw(Op op);

// True when the two outcomes agree in st(0), st(1), the stored bytes, the flags and
// the status word bits the instruction defines: what a golden table records.
bool agree_results(Op op, const Outcome& unit, const Outcome& reference);

// True when the two outcomes agree in everything the instruction defines: the whole
// state. `except` names physical registers whose values (and tags) are judged
// elsewhere (the transcendentals', in ulps).
bool agree(Op op, const Outcome& unit, const Outcome& reference, uint8_t except = 0);

}  // namespace qvr::sweep
