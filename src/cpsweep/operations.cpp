// The table of instruction forms and what each defines.
#include "cpsweep/operations.hpp"

#include <array>
#include <cstdio>
#include <cpuid.h>

#include <cstring>
#include <csignal>
#include <string>

namespace qvr::sweep {

namespace {

constexpr uint16_t all_codes = sw::c0 | sw::c1 | sw::c2 | sw::c3;

constexpr bool is_alias(Op op) {
  switch (op) {
    case Op::fstp1: case Op::fcom2: case Op::fcomp3: case Op::fxch4: case Op::fcomp5:
    case Op::ffreep: case Op::fxch7: case Op::fstp8: case Op::fstp9: return true;
    default: return false;
  }
}

constexpr OpInfo make_info(Op op, const char* name, Group group, Form form, int b0, int b1, Encoding encoding) {
  OpInfo i{name, group, form, b0, b1, encoding, is_alias(op), false, false, out_r0, sw::flags | sw::c1, 8};
  switch (group) {
    case Group::arithmetic:
      i.precision_control = true;
      i.to_sti = encoding == Encoding::sti && (b0 == 0xDC || b0 == 0xDE);
      i.weight = form != Form::reg ? 6 : i.to_sti ? 12 : 24;
      if (i.to_sti) i.outputs = 0;  // st(i): judged in the whole state
      break;
    case Group::unary:
      i.precision_control = op == Op::fsqrt;
      if (op == Op::fxtract) i.outputs = out_r0 | out_r1;
      i.weight = 12;
      break;
    case Group::binary:
      if (op != Op::fscale) i.sw_mask = sw::flags | all_codes;
      i.weight = op == Op::fscale ? 12 : 24;
      break;
    case Group::load: i.weight = 4; break;
    case Group::store: i.outputs = out_mem; break;
    case Group::compare:
      i.outputs = 0;
      i.sw_mask = sw::flags | all_codes;
      if (op == Op::fcomi || op == Op::fucomi || op == Op::fcomip || op == Op::fucomip) {
        i.outputs = out_eflags;
        i.sw_mask = sw::flags | sw::c1;
      }
      i.weight = 4;
      break;
    case Group::constant: i.weight = 0; break;  // four cases, one per rounding control
    case Group::transcendental:
      if (op == Op::fsincos || op == Op::fptan) i.outputs = out_r0 | out_r1;
      if (op == Op::fsin || op == Op::fcos || op == Op::fsincos || op == Op::fptan) i.sw_mask |= sw::c2;
      i.weight = 6;
      break;
    case Group::stack:
      // Only st(0)'s value matters where FCMOVcc, FLD or FXCH leave it; the rest is the whole state.
      i.outputs = 0;
      if (op == Op::ffree || op == Op::ffreep || op == Op::fnop) i.sw_mask = sw::flags;
      i.weight = 2;
      break;
    case Group::control:
      i.outputs = 0;
      switch (op) {
        case Op::fnstcw:
        case Op::fnstsw: i.outputs = out_mem; break;
        case Op::fnstsw_ax: i.outputs = out_ax; break;
        case Op::fnstenv:
        case Op::fnsave:
        case Op::fxsave: i.outputs = out_image; break;
        default: break;
      }
      // The codes are loaded, cleared or kept as they were; FLDCW, FNSTCW, FNSTSW,
      // FNCLEX and FWAIT leave them undefined.
      i.sw_mask = sw::flags | all_codes;
      if (op == Op::fldcw || op == Op::fnstcw || op == Op::fnstsw || op == Op::fnstsw_ax || op == Op::fnclex ||
          op == Op::fwait)
        i.sw_mask = sw::flags;
      i.weight = 2;
      break;
  }
  return i;
}

constexpr std::array<OpInfo, op_count> op_table = {{
#define QVR_SWEEP_INFO(id, name, group, form, b0, b1, enc) \
  make_info(Op::id, name, Group::group, Form::form, b0, b1, Encoding::enc),
    QVR_SWEEP_OPERATIONS(QVR_SWEEP_INFO)
#undef QVR_SWEEP_INFO
}};

}  // namespace

const OpInfo& info(Op op) { return op_table[static_cast<size_t>(op)]; }
std::string encoding_text(Op op) {
  const OpInfo& i = info(op);
  char text[32];
  const int n = i.b0 > 0xFF ? std::snprintf(text, sizeof text, "%02X %02X", i.b0 >> 8, i.b0 & 0xFF)
                            : std::snprintf(text, sizeof text, "%02X", i.b0);
  switch (i.encoding) {
    case Encoding::sti: std::snprintf(text + n, sizeof text - n, " %02X+i", i.b1); break;
    case Encoding::mem: std::snprintf(text + n, sizeof text - n, " /%d", i.b1 >> 3); break;
    case Encoding::fixed:
      if (i.b1 >= 0) std::snprintf(text + n, sizeof text - n, " %02X", i.b1);
      break;
  }
  return text;
}

int alias_count() {
  int n = 0;
  for (const OpInfo& i : op_table) n += i.alias;
  return n;
}

Op op_at(int index) { return static_cast<Op>(index); }

Op find_op(std::string_view name) {
  for (int i = 0; i < op_count; ++i)
    if (name == op_table[i].name) return op_at(i);
  return Op::count;
}

const char* rc_name(Rc rc) {
  static const char* const names[] = {"nearest", "down", "up", "zero"};
  return names[static_cast<int>(rc)];
}

uint16_t control_word(const Case& c) { return control_word(c.rc, c.pc, c.unmasked); }

StackUse stack_use(Op op) {
  const OpInfo& i = info(op);
  StackUse u;
  switch (i.group) {
    case Group::arithmetic:
      u.reads_st0 = true;
      u.reads_sti = i.form == Form::reg;
      u.pops = i.b0 == 0xDE && i.form == Form::reg;
      break;
    case Group::compare:
      u.reads_st0 = op != Op::fxam;  // FXAM of an empty register says so
      u.reads_sti = i.form == Form::reg;
      switch (op) {
        case Op::fcomp: case Op::fcomp_m32: case Op::fcomp_m64: case Op::fucomp: case Op::fcomip:
        case Op::fucomip: case Op::ficomp_m16: case Op::ficomp_m32: case Op::fcomp3: case Op::fcomp5:
          u.pops = 1;
          break;
        case Op::fcompp: case Op::fucompp: u.pops = 2; break;
        default: break;
      }
      break;
    case Group::unary:
      u.reads_st0 = true;
      u.pushes = op == Op::fxtract;
      break;
    case Group::binary: u.reads_st0 = u.reads_sti = true; break;
    case Group::load:
    case Group::constant: u.pushes = 1; break;
    case Group::store:
      u.reads_st0 = true;
      u.pops = !(op == Op::fst_m32 || op == Op::fst_m64 || op == Op::fist_m16 || op == Op::fist_m32);
      break;
    case Group::transcendental:
      u.reads_st0 = true;
      if (i.form == Form::reg) u.reads_sti = true, u.pops = 1;
      u.pushes = op == Op::fsincos || op == Op::fptan;
      break;
    case Group::stack:
      switch (op) {
        case Op::fld_st: u.reads_sti = true, u.pushes = 1; break;
        case Op::fst_st: u.reads_st0 = true; break;
        case Op::fstp_st: case Op::fstp8: case Op::fstp9: u.reads_st0 = true, u.pops = 1; break;
        case Op::fstp1: u.pops = 1; break;  // copies st(0), empty or not
        case Op::ffreep: u.pops = 1; break;
        case Op::ffree: case Op::fincstp: case Op::fdecstp: case Op::fnop: break;
        default: u.reads_st0 = u.reads_sti = true; break;  // FXCH, FCMOVcc
      }
      break;
    case Group::control: break;
  }
  return u;
}

Stack stack_before(const Case& c) {
  Stack s;
  for (int k = 0; k < 8; ++k) s.regs[k] = c.regs[k];
  s.top = c.top & 7;
  s.empty = c.empty;
  s.regs[physical(s.top, c.i)] = c.b;
  s.regs[s.top] = c.a;
  return s;
}

uint16_t tag_word(const X87Value regs[8], uint8_t empty) {
  uint16_t tags = 0;
  for (int k = 0; k < 8; ++k) {
    unsigned t;
    if (empty >> k & 1) {
      t = 3;
    } else {
      switch (classify(regs[k])) {
        case Class::normal: t = 0; break;
        case Class::zero: t = 1; break;
        default: t = 2; break;
      }
    }
    tags = static_cast<uint16_t>(tags | t << (2 * k));
  }
  return tags;
}

std::string state_difference(const Outcome& unit, const Outcome& reference, uint8_t except) {
  std::string s;
  char text[96];
  auto add = [&](const char* name, unsigned u, unsigned r, int digits) {
    if (u == r) return;
    std::snprintf(text, sizeof text, "%s%s %0*X/%0*X", s.empty() ? "" : " ", name, digits, u, digits, r);
    s += text;
  };
  add("TOP", static_cast<unsigned>(unit.top()), static_cast<unsigned>(reference.top()), 1);
  add("CW", unit.cw, reference.cw, 4);
  add("EFLAGS", unit.eflags, reference.eflags, 3);
  add("SIGFPE si_code", unit.fpe_code, reference.fpe_code, 1);
  if (reference.pointer_rule != pointers_not_judged) {
    add("FOP", unit.fop, reference.fop, 3);
    add("FDP", unit.fdp, reference.pointer_rule == pointers_memory ? fdp_at_operand : 0, 8);
  }
  for (int k = 0; k < 8; ++k) {
    if (except >> k & 1) continue;
    const bool ue = (unit.tags >> (2 * k) & 3) == 3, re = (reference.tags >> (2 * k) & 3) == 3;
    if (unit.regs[k] == reference.regs[k] && ue == re) continue;
    std::snprintf(text, sizeof text, "%sR%d %s%s/%s%s", s.empty() ? "" : " ", k, unit.regs[k].hex().c_str(),
                  ue ? " empty" : "", reference.regs[k].hex().c_str(), re ? " empty" : "");
    s += text;
  }
  add("TW", unit.tags, reference.tags, 4);
  add("AX", unit.ax, reference.ax, 4);
  // A state image: the first byte that differs and how many do.
  int first = -1, count = 0;
  for (int k = 0; k < static_cast<int>(sizeof unit.image); ++k) {
    if (unit.image[k] == reference.image[k]) continue;
    if (first < 0) first = k;
    ++count;
  }
  if (first >= 0) {
    std::snprintf(text, sizeof text, "%simage byte %d %02X/%02X (%d bytes differ)", s.empty() ? "" : " ", first,
                  unit.image[first], reference.image[first], count);
    s += text;
  }
  return s;
}

int image_size(Form form) { return form == Form::env ? 28 : form == Form::save ? 108 : form == Form::fxsave ? 160 : 0; }

namespace {
void put16(uint8_t* p, unsigned v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

void write_image(Form form, const X87State& s, uint16_t tags, uint8_t* bytes) {
  std::memset(bytes, 0, static_cast<size_t>(image_size(form)));
  const int top = (s.sw & sw::top) >> sw::top_shift;
  if (form == Form::fxsave) {
    put16(bytes, s.cw);
    put16(bytes + 2, s.sw);
    uint8_t abridged = 0;
    for (int k = 0; k < 8; ++k)
      if ((tags >> (2 * k) & 3) != 3) abridged = static_cast<uint8_t>(abridged | 1u << k);
    bytes[4] = abridged;
    for (int k = 0; k < 8; ++k) std::memcpy(bytes + 32 + 16 * k, &s.regs[physical(top, k)], 10);
    return;
  }
  // The 32-bit protected mode layout: each word in the low half of a doubleword whose
  // high half reads as all ones.
  put16(bytes, s.cw);
  put16(bytes + 2, 0xFFFF);
  put16(bytes + 4, s.sw);
  put16(bytes + 6, 0xFFFF);
  put16(bytes + 8, tags);
  put16(bytes + 10, 0xFFFF);
  put16(bytes + 26, 0xFFFF);
  if (form == Form::save)
    for (int k = 0; k < 8; ++k) std::memcpy(bytes + 28 + 10 * k, &s.regs[physical(top, k)], 10);
}

X87State image_state(const Case& c) {
  // Another stack than the case's: its registers turned by three, TOP, the empty
  // registers, the controls and the flags and codes from the memory operand's bits.
  X87State s;
  for (int k = 0; k < 8; ++k) s.regs[k] = c.regs[(k + 3) & 7];
  s.regs[c.top] = c.a;
  const uint64_t m = c.m;
  static constexpr uint16_t pcs[] = {0x000, 0x200, 0x300, 0x300};
  s.cw = static_cast<uint16_t>(0x007F | pcs[m >> 8 & 3] | (m >> 10 & 3) << 10);
  s.sw = static_cast<uint16_t>((m >> 16 & (sw::flags | sw::c0 | sw::c1 | sw::c2 | sw::c3)) | (m >> 32 & 7) << sw::top_shift);
  s.empty = static_cast<uint8_t>(m >> 40);
  return s;
}

void memory_operand(const Case& c, uint8_t* bytes) {
  const OpInfo& i = info(c.op);
  std::memset(bytes, 0, i.form == Form::fxsave ? 512 : 112);
  switch (i.form) {
    case Form::m16:
      if (c.op == Op::fldcw) put16(bytes, static_cast<unsigned>(c.m));
      break;
    case Form::m32:
    case Form::i32:
    case Form::m64:
    case Form::i64:
    case Form::i16:
      if (i.group != Group::store) std::memcpy(bytes, &c.m, 8);
      break;
    case Form::m80:
    case Form::bcd:
      if (i.group != Group::store) std::memcpy(bytes, &c.b, 10);
      break;
    case Form::env:
    case Form::save:
    case Form::fxsave:
      if (c.op == Op::fldenv || c.op == Op::frstor || c.op == Op::fxrstor) {
        // The tags as a program may leave them: every register in use marked valid, so
        // the unit must work out zeros and specials from the contents itself.
        const X87State s = image_state(c);
        uint16_t tags = 0;
        for (int k = 0; k < 8; ++k)
          if (s.empty >> k & 1) tags = static_cast<uint16_t>(tags | 3u << (2 * k));
        write_image(i.form, s, tags, bytes);
        if (i.form == Form::fxsave) {
          const unsigned mxcsr = __builtin_ia32_stmxcsr();
          std::memcpy(bytes + 24, &mxcsr, 4);
        }
      }
      break;
    default: break;
  }
}

void judged_image(Form form, const uint8_t* stored, uint8_t* judged) {
  const int n = image_size(form);
  std::memcpy(judged, stored, static_cast<size_t>(n));
  if (form == Form::fxsave) std::memset(judged + 24, 0, 8);  // MXCSR and its mask
}

bool fdp_only_on_exceptions() {
  static const bool only = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b >> 6 & 1) != 0;
  }();
  return only;
}

uint16_t opcode_bits(Op op, int i) {
  const OpInfo& info_ = info(op);
  const int modrm = info_.encoding == Encoding::sti ? info_.b1 + i : info_.encoding == Encoding::mem ? info_.b1 | 1 : info_.b1;
  return static_cast<uint16_t>((info_.b0 & 7) << 8 | (modrm & 0xFF));
}

int fpe_code(uint16_t status, uint16_t cw) {
  if (!(status & sw::es)) return 0;
  const unsigned err = status & ~cw & 0x3F;
  if (err & sw::ie) return FPE_FLTINV;
  if (err & sw::ze) return FPE_FLTDIV;
  if (err & sw::oe) return FPE_FLTOVF;
  if (err & (sw::de | sw::ue)) return FPE_FLTUND;
  if (err & sw::pe) return FPE_FLTRES;
  return 0;
}

uint16_t judged_sw(Op op) { return info(op).sw_mask | sw::top | sw::es | sw::busy; }

bool agree_results(Op op, const Outcome& unit, const Outcome& reference) {
  const OpInfo& i = info(op);
  if ((i.outputs & out_r0) && !(unit.r0 == reference.r0)) return false;
  if ((i.outputs & out_r1) && !(unit.r1 == reference.r1)) return false;
  if ((i.outputs & out_mem) && !(unit.mem == reference.mem)) return false;
  if ((i.outputs & out_eflags) && unit.eflags != reference.eflags) return false;
  return ((unit.sw ^ reference.sw) & i.sw_mask) == 0;
}

bool agree(Op op, const Outcome& unit, const Outcome& reference, uint8_t except) {
  const OpInfo& i = info(op);
  if ((i.outputs & out_mem) && !(unit.mem == reference.mem)) return false;
  if ((i.outputs & out_ax) && unit.ax != reference.ax) return false;
  if ((i.outputs & out_image) && std::memcmp(unit.image, reference.image, static_cast<size_t>(image_size(i.form))) != 0)
    return false;
  if (unit.eflags != reference.eflags || unit.cw != reference.cw || unit.fpe_code != reference.fpe_code) return false;
  switch (reference.pointer_rule) {
    case pointers_as_loaded:
      if (unit.fop != 0 || unit.fdp != 0) return false;
      break;
    case pointers_register:
      if (unit.fop != reference.fop || unit.fdp != 0) return false;
      break;
    case pointers_memory:
      if (unit.fop != reference.fop || unit.fdp != fdp_at_operand) return false;
      break;
    default: break;
  }
  if ((unit.sw ^ reference.sw) & judged_sw(op)) return false;
  uint16_t tag_mask = 0xFFFF;
  for (int k = 0; k < 8; ++k) {
    if (except >> k & 1) {
      tag_mask = static_cast<uint16_t>(tag_mask & ~(3u << (2 * k)));
      continue;
    }
    if (!(unit.regs[k] == reference.regs[k])) return false;
  }
  return ((unit.tags ^ reference.tags) & tag_mask) == 0;
}

}  // namespace qvr::sweep
