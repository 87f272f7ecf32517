// The instruction forms the sweep exercises, one case of one of them, and what running
// a case gives: the whole x87 state after it (registers, tags, TOP, status and control
// words), the bytes a store wrote, the processor flags, AX, the image a state store
// wrote and the SIGFPE of a pending exception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "x87/x87_value.hpp"

namespace qvr::sweep {

using namespace qvr::x87;

enum class Group : uint8_t {
  arithmetic,   // FADD .. FDIVR: st(0) op= st(i), st(i) op= st(0), the popping and memory forms
  unary,        // FSQRT FABS FCHS FRNDINT FXTRACT
  binary,       // FSCALE FPREM FPREM1
  load,         // FLD FILD FBLD
  store,        // FST FSTP FIST FISTP FISTTP FBSTP
  compare,      // FCOM FCOMP FCOMPP FUCOM.. FCOMI.. FICOM FICOMP FTST FXAM
  constant,     // FLD1 .. FLDZ
  transcendental,
  stack,        // FLD/FST/FSTP st(i), FXCH, FFREE, FFREEP, FINCSTP, FDECSTP, FNOP,
                // FCMOVcc, and the aliases FSTP1, FXCH4, FXCH7, FSTP8, FSTP9
  control       // FLDCW FNSTCW FNSTSW FNCLEX FNINIT FWAIT FLDENV FNSTENV FRSTOR FNSAVE FXRSTOR FXSAVE
};

// How the second operand reaches the instruction. reg is a register source st(i)
// (st(1) for the forms whose encoding names no register: FSCALE, FPREM, FPREM1,
// FYL2X, FYL2XP1, FPATAN, FCOMPP, FUCOMPP); m16 a word (control or status word), env,
// save and fxsave the state images.
enum class Form : uint8_t { none, reg, m32, m64, m80, i16, i32, i64, bcd, m16, env, save, fxsave };

// How the encoding is laid out: two fixed bytes, a register form whose second byte
// adds i (st(i)), or a memory form whose ModRM byte holds the digit (b1 = digit << 3).
// A b0 above FFh is two bytes (0F AE); b1 of -1 means no second byte (FWAIT).
enum class Encoding : uint8_t { fixed, sti, mem };

// Every instruction form, in the order of the summary table, with its encoding.
// clang-format off
#define QVR_SWEEP_OPERATIONS(X)                                                                     \
  X(fadd, "FADD", arithmetic, reg, 0xD8, 0xC0, sti) X(fsub, "FSUB", arithmetic, reg, 0xD8, 0xE0, sti)  \
  X(fsubr, "FSUBR", arithmetic, reg, 0xD8, 0xE8, sti) X(fmul, "FMUL", arithmetic, reg, 0xD8, 0xC8, sti) \
  X(fdiv, "FDIV", arithmetic, reg, 0xD8, 0xF0, sti) X(fdivr, "FDIVR", arithmetic, reg, 0xD8, 0xF8, sti) \
  X(fadd_m32, "FADD m32", arithmetic, m32, 0xD8, 0x00, mem) X(fsub_m32, "FSUB m32", arithmetic, m32, 0xD8, 0x20, mem) \
  X(fsubr_m32, "FSUBR m32", arithmetic, m32, 0xD8, 0x28, mem) X(fmul_m32, "FMUL m32", arithmetic, m32, 0xD8, 0x08, mem) \
  X(fdiv_m32, "FDIV m32", arithmetic, m32, 0xD8, 0x30, mem) X(fdivr_m32, "FDIVR m32", arithmetic, m32, 0xD8, 0x38, mem) \
  X(fadd_m64, "FADD m64", arithmetic, m64, 0xDC, 0x00, mem) X(fsub_m64, "FSUB m64", arithmetic, m64, 0xDC, 0x20, mem) \
  X(fsubr_m64, "FSUBR m64", arithmetic, m64, 0xDC, 0x28, mem) X(fmul_m64, "FMUL m64", arithmetic, m64, 0xDC, 0x08, mem) \
  X(fdiv_m64, "FDIV m64", arithmetic, m64, 0xDC, 0x30, mem) X(fdivr_m64, "FDIVR m64", arithmetic, m64, 0xDC, 0x38, mem) \
  X(fiadd_m16, "FIADD m16", arithmetic, i16, 0xDE, 0x00, mem) X(fisub_m16, "FISUB m16", arithmetic, i16, 0xDE, 0x20, mem) \
  X(fisubr_m16, "FISUBR m16", arithmetic, i16, 0xDE, 0x28, mem) X(fimul_m16, "FIMUL m16", arithmetic, i16, 0xDE, 0x08, mem) \
  X(fidiv_m16, "FIDIV m16", arithmetic, i16, 0xDE, 0x30, mem) X(fidivr_m16, "FIDIVR m16", arithmetic, i16, 0xDE, 0x38, mem) \
  X(fiadd_m32, "FIADD m32", arithmetic, i32, 0xDA, 0x00, mem) X(fisub_m32, "FISUB m32", arithmetic, i32, 0xDA, 0x20, mem) \
  X(fisubr_m32, "FISUBR m32", arithmetic, i32, 0xDA, 0x28, mem) X(fimul_m32, "FIMUL m32", arithmetic, i32, 0xDA, 0x08, mem) \
  X(fidiv_m32, "FIDIV m32", arithmetic, i32, 0xDA, 0x30, mem) X(fidivr_m32, "FIDIVR m32", arithmetic, i32, 0xDA, 0x38, mem) \
  X(fadd_to, "FADD st(i),st", arithmetic, reg, 0xDC, 0xC0, sti) X(fsub_to, "FSUB st(i),st", arithmetic, reg, 0xDC, 0xE8, sti) \
  X(fsubr_to, "FSUBR st(i),st", arithmetic, reg, 0xDC, 0xE0, sti) X(fmul_to, "FMUL st(i),st", arithmetic, reg, 0xDC, 0xC8, sti) \
  X(fdiv_to, "FDIV st(i),st", arithmetic, reg, 0xDC, 0xF8, sti) X(fdivr_to, "FDIVR st(i),st", arithmetic, reg, 0xDC, 0xF0, sti) \
  X(faddp, "FADDP", arithmetic, reg, 0xDE, 0xC0, sti) X(fsubp, "FSUBP", arithmetic, reg, 0xDE, 0xE8, sti) \
  X(fsubrp, "FSUBRP", arithmetic, reg, 0xDE, 0xE0, sti) X(fmulp, "FMULP", arithmetic, reg, 0xDE, 0xC8, sti) \
  X(fdivp, "FDIVP", arithmetic, reg, 0xDE, 0xF8, sti) X(fdivrp, "FDIVRP", arithmetic, reg, 0xDE, 0xF0, sti) \
  X(fsqrt, "FSQRT", unary, none, 0xD9, 0xFA, fixed) X(fabs, "FABS", unary, none, 0xD9, 0xE1, fixed)       \
  X(fchs, "FCHS", unary, none, 0xD9, 0xE0, fixed) X(frndint, "FRNDINT", unary, none, 0xD9, 0xFC, fixed)   \
  X(fxtract, "FXTRACT", unary, none, 0xD9, 0xF4, fixed)                                              \
  X(fscale, "FSCALE", binary, reg, 0xD9, 0xFD, fixed) X(fprem, "FPREM", binary, reg, 0xD9, 0xF8, fixed)  \
  X(fprem1, "FPREM1", binary, reg, 0xD9, 0xF5, fixed)                                                 \
  X(fld_m32, "FLD m32", load, m32, 0xD9, 0x00, mem) X(fld_m64, "FLD m64", load, m64, 0xDD, 0x00, mem)     \
  X(fld_m80, "FLD m80", load, m80, 0xDB, 0x28, mem) X(fild_m16, "FILD m16", load, i16, 0xDF, 0x00, mem)   \
  X(fild_m32, "FILD m32", load, i32, 0xDB, 0x00, mem) X(fild_m64, "FILD m64", load, i64, 0xDF, 0x28, mem) \
  X(fbld, "FBLD", load, bcd, 0xDF, 0x20, mem)                                                          \
  X(fst_m32, "FST m32", store, m32, 0xD9, 0x10, mem) X(fst_m64, "FST m64", store, m64, 0xDD, 0x10, mem)   \
  X(fstp_m32, "FSTP m32", store, m32, 0xD9, 0x18, mem) X(fstp_m64, "FSTP m64", store, m64, 0xDD, 0x18, mem) \
  X(fstp_m80, "FSTP m80", store, m80, 0xDB, 0x38, mem)                                                  \
  X(fist_m16, "FIST m16", store, i16, 0xDF, 0x10, mem) X(fist_m32, "FIST m32", store, i32, 0xDB, 0x10, mem) \
  X(fistp_m16, "FISTP m16", store, i16, 0xDF, 0x18, mem) X(fistp_m32, "FISTP m32", store, i32, 0xDB, 0x18, mem) \
  X(fistp_m64, "FISTP m64", store, i64, 0xDF, 0x38, mem)                                               \
  X(fisttp_m16, "FISTTP m16", store, i16, 0xDF, 0x08, mem) X(fisttp_m32, "FISTTP m32", store, i32, 0xDB, 0x08, mem) \
  X(fisttp_m64, "FISTTP m64", store, i64, 0xDD, 0x08, mem) X(fbstp, "FBSTP", store, bcd, 0xDF, 0x30, mem) \
  X(fcom, "FCOM", compare, reg, 0xD8, 0xD0, sti) X(fcom_m32, "FCOM m32", compare, m32, 0xD8, 0x10, mem)   \
  X(fcom_m64, "FCOM m64", compare, m64, 0xDC, 0x10, mem)                                               \
  X(fcomp, "FCOMP", compare, reg, 0xD8, 0xD8, sti) X(fucom, "FUCOM", compare, reg, 0xDD, 0xE0, sti)      \
  X(fcomi, "FCOMI", compare, reg, 0xDB, 0xF0, sti) X(fucomi, "FUCOMI", compare, reg, 0xDB, 0xE8, sti)    \
  X(ftst, "FTST", compare, none, 0xD9, 0xE4, fixed) X(fxam, "FXAM", compare, none, 0xD9, 0xE5, fixed)    \
  X(fcomp_m32, "FCOMP m32", compare, m32, 0xD8, 0x18, mem) X(fcomp_m64, "FCOMP m64", compare, m64, 0xDC, 0x18, mem) \
  X(fcompp, "FCOMPP", compare, reg, 0xDE, 0xD9, fixed) X(fucomp, "FUCOMP", compare, reg, 0xDD, 0xE8, sti) \
  X(fucompp, "FUCOMPP", compare, reg, 0xDA, 0xE9, fixed)                                               \
  X(fcomip, "FCOMIP", compare, reg, 0xDF, 0xF0, sti) X(fucomip, "FUCOMIP", compare, reg, 0xDF, 0xE8, sti) \
  X(ficom_m16, "FICOM m16", compare, i16, 0xDE, 0x10, mem) X(ficomp_m16, "FICOMP m16", compare, i16, 0xDE, 0x18, mem) \
  X(ficom_m32, "FICOM m32", compare, i32, 0xDA, 0x10, mem) X(ficomp_m32, "FICOMP m32", compare, i32, 0xDA, 0x18, mem) \
  X(fld1, "FLD1", constant, none, 0xD9, 0xE8, fixed) X(fldl2t, "FLDL2T", constant, none, 0xD9, 0xE9, fixed) \
  X(fldl2e, "FLDL2E", constant, none, 0xD9, 0xEA, fixed) X(fldpi, "FLDPI", constant, none, 0xD9, 0xEB, fixed) \
  X(fldlg2, "FLDLG2", constant, none, 0xD9, 0xEC, fixed) X(fldln2, "FLDLN2", constant, none, 0xD9, 0xED, fixed) \
  X(fldz, "FLDZ", constant, none, 0xD9, 0xEE, fixed)                                                    \
  X(f2xm1, "F2XM1", transcendental, none, 0xD9, 0xF0, fixed) X(fyl2x, "FYL2X", transcendental, reg, 0xD9, 0xF1, fixed) \
  X(fyl2xp1, "FYL2XP1", transcendental, reg, 0xD9, 0xF9, fixed) X(fsin, "FSIN", transcendental, none, 0xD9, 0xFE, fixed) \
  X(fcos, "FCOS", transcendental, none, 0xD9, 0xFF, fixed) X(fsincos, "FSINCOS", transcendental, none, 0xD9, 0xFB, fixed) \
  X(fptan, "FPTAN", transcendental, none, 0xD9, 0xF2, fixed) X(fpatan, "FPATAN", transcendental, reg, 0xD9, 0xF3, fixed) \
  X(fld_st, "FLD st(i)", stack, reg, 0xD9, 0xC0, sti) X(fst_st, "FST st(i)", stack, reg, 0xDD, 0xD0, sti)   \
  X(fstp_st, "FSTP st(i)", stack, reg, 0xDD, 0xD8, sti) X(fxch, "FXCH", stack, reg, 0xD9, 0xC8, sti)       \
  X(ffree, "FFREE", stack, reg, 0xDD, 0xC0, sti) X(fincstp, "FINCSTP", stack, none, 0xD9, 0xF7, fixed)      \
  X(fdecstp, "FDECSTP", stack, none, 0xD9, 0xF6, fixed) X(fnop, "FNOP", stack, none, 0xD9, 0xD0, fixed)     \
  X(fcmovb, "FCMOVB", stack, reg, 0xDA, 0xC0, sti) X(fcmove, "FCMOVE", stack, reg, 0xDA, 0xC8, sti)         \
  X(fcmovbe, "FCMOVBE", stack, reg, 0xDA, 0xD0, sti) X(fcmovu, "FCMOVU", stack, reg, 0xDA, 0xD8, sti)       \
  X(fcmovnb, "FCMOVNB", stack, reg, 0xDB, 0xC0, sti) X(fcmovne, "FCMOVNE", stack, reg, 0xDB, 0xC8, sti)     \
  X(fcmovnbe, "FCMOVNBE", stack, reg, 0xDB, 0xD0, sti) X(fcmovnu, "FCMOVNU", stack, reg, 0xDB, 0xD8, sti)   \
  X(fstp1, "FSTP1", stack, reg, 0xD9, 0xD8, sti) X(fcom2, "FCOM2", compare, reg, 0xDC, 0xD0, sti)           \
  X(fcomp3, "FCOMP3", compare, reg, 0xDC, 0xD8, sti) X(fxch4, "FXCH4", stack, reg, 0xDD, 0xC8, sti)         \
  X(fcomp5, "FCOMP5", compare, reg, 0xDE, 0xD0, sti) X(ffreep, "FFREEP", stack, reg, 0xDF, 0xC0, sti)       \
  X(fxch7, "FXCH7", stack, reg, 0xDF, 0xC8, sti) X(fstp8, "FSTP8", stack, reg, 0xDF, 0xD0, sti)             \
  X(fstp9, "FSTP9", stack, reg, 0xDF, 0xD8, sti)                                                          \
  X(fldcw, "FLDCW", control, m16, 0xD9, 0x28, mem) X(fnstcw, "FNSTCW", control, m16, 0xD9, 0x38, mem)        \
  X(fnstsw, "FNSTSW m16", control, m16, 0xDD, 0x38, mem) X(fnstsw_ax, "FNSTSW AX", control, none, 0xDF, 0xE0, fixed) \
  X(fnclex, "FNCLEX", control, none, 0xDB, 0xE2, fixed) X(fninit, "FNINIT", control, none, 0xDB, 0xE3, fixed) \
  X(fwait, "FWAIT", control, none, 0x9B, -1, fixed)                                                      \
  X(fldenv, "FLDENV", control, env, 0xD9, 0x20, mem) X(fnstenv, "FNSTENV", control, env, 0xD9, 0x30, mem)    \
  X(frstor, "FRSTOR", control, save, 0xDD, 0x20, mem) X(fnsave, "FNSAVE", control, save, 0xDD, 0x30, mem)    \
  X(fxrstor, "FXRSTOR", control, fxsave, 0x0FAE, 0x08, mem) X(fxsave, "FXSAVE", control, fxsave, 0x0FAE, 0x00, mem)
// clang-format on

enum class Op : uint8_t {
#define QVR_SWEEP_ENUM(id, name, group, form, b0, b1, enc) id,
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
enum Output : uint8_t { out_r0 = 1, out_r1 = 2, out_mem = 4, out_eflags = 8, out_ax = 16, out_image = 32 };

struct OpInfo {
  const char* name;
  Group group;
  Form form;
  int b0, b1;           // the encoding (see Encoding)
  Encoding encoding;
  bool alias;           // an encoding the maker documents only as another's alias
  bool to_sti;          // the result goes to st(i) (the DC and DE register forms)
  bool precision_control;  // rounds to the precision control (all arithmetic, FSQRT)
  uint8_t outputs;         // Output bits: results the form defines besides the state
  uint16_t sw_mask;        // the status word bits the instruction defines
  int weight;              // share of the random cases
};

// The table's entry for a form.
const OpInfo& info(Op op);
// The opcode bytes as the maker's manual writes them: "D8 C0+i", "D9 /5", "0F AE /1".
std::string encoding_text(Op op);
// The form at this place in the table, 0 to op_count - 1.
Op op_at(int index);
// How many forms are alias encodings.
int alias_count();
// The operation with this exact name ("FADD m32"), or Op::count.
Op find_op(std::string_view name);

// Rounding control as the control word holds it.
enum class Rc : uint8_t { nearest = 0, down = 1, up = 2, zero = 3 };
// Precision control as the control word holds it (1 is reserved).
enum class Pc : uint8_t { p24 = 0, p53 = 2, p64 = 3 };
constexpr int pc_bits(Pc pc) { return pc == Pc::p24 ? 24 : pc == Pc::p53 ? 53 : 64; }
// "nearest", "down", "up", "zero".
const char* rc_name(Rc rc);

// The control word with this precision and rounding, every exception masked but
// those `unmasked` names (sw:: flag bits).
constexpr uint16_t control_word(Rc rc, Pc pc, uint8_t unmasked = 0) {
  return static_cast<uint16_t>((0x007F & ~unmasked) | static_cast<int>(pc) << 8 | static_cast<int>(rc) << 10);
}
// The control word a case starts with.
struct Case;
uint16_t control_word(const Case& c);

// Processor flags in the positions PUSHF gives them (the low byte as LAHF gives it):
// the ones FCOMI sets and clears, and the ones FCMOVcc reads.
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
  uint8_t unmasked = 0;    // exceptions unmasked in the control word (sw:: flag bits)
  uint16_t status = 0;     // the status word before, but for TOP: codes, sticky flags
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
// The physical register that holds st(st) when TOP is `top`.
constexpr int physical(int top, int st) { return (top + st) & 7; }

// The x87 state a state image holds.
struct X87State {
  uint16_t cw = 0x037F, sw = 0;  // sw holds TOP
  uint8_t empty = 0xFF;
  X87Value regs[8] = {};  // physical
};
// The image FNSTENV (env, 28 bytes), FNSAVE (save, 108) or FXSAVE (fxsave, the first
// 160 of 512: the x87 part) stores of a state, in 64-bit mode's layout (env and save:
// each word in a doubleword whose high half reads FFFFh), the instruction and operand
// pointers and the opcode zero, the tag word `tags` (full for env and save, abridged
// from it for fxsave).
void write_image(Form form, const X87State& s, uint16_t tags, uint8_t* bytes);
// The state FLDENV, FRSTOR or FXRSTOR loads in a case, made from the case's own bits.
X87State image_state(const Case& c);
// The memory operand of a case as the unit finds it: the source's bytes, the image a
// restore loads (FXRSTOR's with this thread's MXCSR), zeros where a store writes.
// `bytes` holds 512; the first 112 are written, all 512 for FXSAVE and FXRSTOR.
void memory_operand(const Case& c, uint8_t* bytes);
// The bytes of a stored image that are judged: the MXCSR fields of an FXSAVE image
// are not the x87's and are left zero. image_size(form) bytes out, at most 160.
void judged_image(Form form, const uint8_t* stored, uint8_t* judged);
// The bytes of an image that are written and judged: 28 (env), 108 (save), 160
// (fxsave: its x87 part); 0 for the other forms.
int image_size(Form form);

// The tag word as FNSTENV stores it: two bits a register (00 valid, 01 zero, 10
// special, 11 empty), computed from the registers' contents.
uint16_t tag_word(const X87Value regs[8], uint8_t empty);

// What running a case gives: the whole x87 state after the instruction, the bytes a
// store wrote and the processor flags.
struct Outcome {
  // st(0) and st(1) after the instruction (as `regs` holds them too). Inside the
  // reference, before complete() lays them on the stack, they are the instruction's
  // first and second result, which Effect says where to write (FYL2X's r0 goes to
  // st(1) before the pop).
  X87Value r0, r1;
  X87Value mem;  // bytes a store wrote: up to 8 in the significand, bytes 8 and 9 in sign_exponent
  uint16_t sw = 0;      // the whole status word: flags, codes, TOP, ES, B
  uint16_t eflags = 0;  // the arithmetic flags (eflag:: bits)
  uint16_t cw = 0;      // the control word
  uint16_t tags = 0;    // the tag word as FNSTENV stores it
  X87Value regs[8] = {};  // the physical registers, empty ones included
  uint16_t ax = 0;        // what FNSTSW AX wrote (0 otherwise)
  // With an exception pending (ES): the si_code of the SIGFPE the next waiting
  // instruction (FWAIT) raised, 0 if none came, fpe_state_differs if the state the
  // signal handler found (control and status words, registers in use, their values)
  // was not the one the instruction left.
  uint8_t fpe_code = 0;
  // The last instruction's opcode (11 bits) and data pointer as FNSAVE stores them
  // (fdp_at_operand: the memory operand's address, wherever the unit put it), and how
  // the reference judges them (pointer_rule).
  uint16_t fop = 0;
  uint32_t fdp = 0;
  uint8_t pointer_rule = 0;
  // The image_size bytes FNSTENV, FNSAVE or FXSAVE wrote (FXSAVE's x87 part, its
  // MXCSR fields zero, as judged_image keeps them); the reference writes the
  // instruction and operand pointers and the opcode as zero, as FRSTOR loaded them.
  uint8_t image[160] = {};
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

// Where two whole states differ, for a departure's report: TOP, CW, EFLAGS, the
// SIGFPE's si_code, FOP and FDP where they are judged, each physical register (its
// value, and whether it is empty), the tag word, AX and the first differing byte of a
// state image, the unit's first:
// "TOP 3/4 R4 3FFF:8000000000000000/0000:0000000000000000 empty"; empty when they
// agree there. `except` names physical registers left out.
std::string state_difference(const Outcome& unit, const Outcome& reference, uint8_t except = 0);

constexpr uint8_t fpe_state_differs = 0xFF;
// An FDP that is the memory operand's address (no operand is at address 1).
constexpr uint32_t fdp_at_operand = 1;

// How FOP and FDP are judged after a case: not at all (a unit that updates them after
// every instruction may), as FRSTOR loaded them (zero: this unit keeps them for
// unmasked exceptions, as CPUID leaf 7 EBX bit 6 says), or set by an instruction that
// raised an unmasked exception: FOP its opcode, FDP zero (a register form) or the
// memory operand's address.
enum PointerRule : uint8_t { pointers_not_judged, pointers_as_loaded, pointers_register, pointers_memory };
// CPUID leaf 7 EBX bit 6: the data pointer is updated only on unmasked exceptions.
bool fdp_only_on_exceptions();
// FOP for a form run with st(i): the low three bits of its first byte, then its
// ModRM byte (for a memory form, the [rcx] one the unit runs).
uint16_t opcode_bits(Op op, int i);

// The si_code Linux gives the SIGFPE of a pending x87 exception: the first of invalid,
// zero divide, overflow, denormal or underflow, precision unmasked and set; 0 when
// `sw` has no ES.
int fpe_code(uint16_t sw, uint16_t cw);

// What of the state every case is judged on, for the report.
inline constexpr const char* judged_state_text =
    "the whole x87 state after every case (registers and tags, TOP, status, control and tag words, stored bytes, "
    "flags, AX, the SIGFPE of a pending exception); FIP, FCS, FOP, FDP, FDS judged inside the images FNSTENV, "
    "FNSAVE and FXSAVE write, FOP and FDP after every other instruction where CPUID says they change only with "
    "unmasked exceptions, FIP not outside the images";

// The status word bits an instruction's outcome is judged on: its flags and the
// condition codes it defines, TOP, ES and B.
uint16_t judged_sw(Op op);

// True when the two outcomes agree in st(0), st(1), the stored bytes and the processor
// flags, each where the instruction defines it, and in the status word bits it defines
// (sw_mask: not TOP, ES or B): what a golden table records.
bool agree_results(Op op, const Outcome& unit, const Outcome& reference);

// True when the two outcomes agree in everything the instruction defines: the whole
// state, with the stored bytes, AX and the state image where the form writes them.
// `except` names physical registers whose values (and tags) are judged
// elsewhere (the transcendentals', in ulps).
bool agree(Op op, const Outcome& unit, const Outcome& reference, uint8_t except = 0);

}  // namespace qvr::sweep
