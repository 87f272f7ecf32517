// The table of instruction forms and what each defines.
#include "cpsweep/operations.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace qvr::sweep {

namespace {

constexpr uint16_t all_codes = sw::c0 | sw::c1 | sw::c2 | sw::c3;

constexpr OpInfo make_info(Op op, const char* name, Group group, Form form) {
  OpInfo i{name, group, form, false, out_r0, sw::flags | sw::c1, 8};
  switch (group) {
    case Group::arithmetic:
      i.precision_control = true;
      i.weight = form == Form::reg ? 24 : 6;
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
      if (op == Op::fcomi || op == Op::fucomi) {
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
  }
  return i;
}

constexpr std::array<OpInfo, op_count> op_table = {{
#define QVR_SWEEP_INFO(id, name, group, form) make_info(Op::id, name, Group::group, Form::form),
    QVR_SWEEP_OPERATIONS(QVR_SWEEP_INFO)
#undef QVR_SWEEP_INFO
}};

}  // namespace

const OpInfo& info(Op op) { return op_table[static_cast<size_t>(op)]; }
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

StackUse stack_use(Op op) {
  const OpInfo& i = info(op);
  StackUse u;
  switch (i.group) {
    case Group::arithmetic:
    case Group::compare:
      u.reads_st0 = true;
      u.reads_sti = i.form == Form::reg;
      u.pops = op == Op::fcomp;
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
  for (int k = 0; k < 8; ++k) {
    if (except >> k & 1) continue;
    const bool ue = (unit.tags >> (2 * k) & 3) == 3, re = (reference.tags >> (2 * k) & 3) == 3;
    if (unit.regs[k] == reference.regs[k] && ue == re) continue;
    std::snprintf(text, sizeof text, "%sR%d %s%s/%s%s", s.empty() ? "" : " ", k, unit.regs[k].hex().c_str(),
                  ue ? " empty" : "", reference.regs[k].hex().c_str(), re ? " empty" : "");
    s += text;
  }
  add("TW", unit.tags, reference.tags, 4);
  return s;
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
  if (unit.eflags != reference.eflags || unit.cw != reference.cw) return false;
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
