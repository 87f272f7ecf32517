// The table of instruction forms and what each defines.
#include "cpsweep/operations.hpp"

#include <array>
#include <cstdio>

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

bool agree(Op op, const Outcome& unit, const Outcome& reference) {
  const OpInfo& i = info(op);
  if ((i.outputs & out_r0) && !(unit.r0 == reference.r0)) return false;
  if ((i.outputs & out_r1) && !(unit.r1 == reference.r1)) return false;
  if ((i.outputs & out_mem) && !(unit.mem == reference.mem)) return false;
  if ((i.outputs & out_eflags) && unit.eflags != reference.eflags) return false;
  return ((unit.sw ^ reference.sw) & i.sw_mask) == 0;
}

}  // namespace qvr::sweep
