// The x87 executor: each instruction form is one asm statement that loads the whole
// x87 state of the case with FRSTOR, so the compiler never sees the x87 stack between
// the steps, and ends with FNSAVE, which saves the whole state and leaves the stack
// empty and the control word at its default as the ABI expects.
#include "cpsweep/unit.hpp"

#include <cstring>
#include <iterator>

namespace qvr::sweep {

namespace {

// The 108-byte image FRSTOR reads and FNSAVE writes in 64-bit mode: the environment
// (control, status and tag words, then the instruction and operand pointers), then
// the registers in stack order, st(0) first.
struct SaveImage {
  uint16_t cw, cw_high;
  uint16_t sw, sw_high;
  uint16_t tw, tw_high;
  uint32_t fip, fcs_fop, fdp, fds;
  uint8_t st[8][10];
};
static_assert(sizeof(SaveImage) == 108);

struct alignas(16) Frame {
  X87Value a, b;
  X87Value mem;
  uint64_t m = 0;
  uint64_t flags_in = 0x202, flags_out = 0;
  SaveImage in{}, out{};
};

// Sets the processor flags, loads the whole x87 state from `in`, runs `body` and
// saves the whole state into `out` (FNSAVE leaves the unit initialized, as the ABI
// expects) and the flags. The flags are pushed below the red zone.
#define QVR_X87(body)                                                                         \
  asm volatile("lea -128(%%rsp), %%rsp\n\t"                                                    \
               "push %[fl]\n\t"                                                               \
               "popfq\n\t"                                                                     \
               "lea 128(%%rsp), %%rsp\n\t"                                                     \
               "frstor %[in]\n\t" body                                                         \
               "\n\t"                                                                          \
               "lea -128(%%rsp), %%rsp\n\t"                                                    \
               "pushfq\n\t"                                                                    \
               "pop %[flout]\n\t"                                                              \
               "lea 128(%%rsp), %%rsp\n\t"                                                     \
               "fnsave %[out]"                                                                \
               : [out] "=m"(f.out), [flout] "=&r"(f.flags_out), [mem] "+m"(f.mem)             \
               : [in] "m"(f.in), [fl] "r"(f.flags_in), [a] "m"(f.a), [b] "m"(f.b), [m] "m"(f.m) \
               : "memory", "cc", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)")

#define QVR_CASE(id, body) \
  case Op::id:             \
    QVR_X87(body);         \
    break;

void execute(Frame& f, Op op) {
  switch (op) {
    QVR_CASE(fadd, "fadd %%st(1), %%st")
    QVR_CASE(fsub, "fsub %%st(1), %%st")
    QVR_CASE(fsubr, "fsubr %%st(1), %%st")
    QVR_CASE(fmul, "fmul %%st(1), %%st")
    QVR_CASE(fdiv, "fdiv %%st(1), %%st")
    QVR_CASE(fdivr, "fdivr %%st(1), %%st")
    QVR_CASE(fadd_m32, "fadds %[m]")
    QVR_CASE(fsub_m32, "fsubs %[m]")
    QVR_CASE(fsubr_m32, "fsubrs %[m]")
    QVR_CASE(fmul_m32, "fmuls %[m]")
    QVR_CASE(fdiv_m32, "fdivs %[m]")
    QVR_CASE(fdivr_m32, "fdivrs %[m]")
    QVR_CASE(fadd_m64, "faddl %[m]")
    QVR_CASE(fsub_m64, "fsubl %[m]")
    QVR_CASE(fsubr_m64, "fsubrl %[m]")
    QVR_CASE(fmul_m64, "fmull %[m]")
    QVR_CASE(fdiv_m64, "fdivl %[m]")
    QVR_CASE(fdivr_m64, "fdivrl %[m]")
    QVR_CASE(fiadd_m16, "fiadds %[m]")
    QVR_CASE(fisub_m16, "fisubs %[m]")
    QVR_CASE(fisubr_m16, "fisubrs %[m]")
    QVR_CASE(fimul_m16, "fimuls %[m]")
    QVR_CASE(fidiv_m16, "fidivs %[m]")
    QVR_CASE(fidivr_m16, "fidivrs %[m]")
    QVR_CASE(fiadd_m32, "fiaddl %[m]")
    QVR_CASE(fisub_m32, "fisubl %[m]")
    QVR_CASE(fisubr_m32, "fisubrl %[m]")
    QVR_CASE(fimul_m32, "fimull %[m]")
    QVR_CASE(fidiv_m32, "fidivl %[m]")
    QVR_CASE(fidivr_m32, "fidivrl %[m]")
    QVR_CASE(fsqrt, "fsqrt")
    QVR_CASE(fabs, "fabs")
    QVR_CASE(fchs, "fchs")
    QVR_CASE(frndint, "frndint")
    QVR_CASE(fxtract, "fxtract")
    QVR_CASE(fscale, "fscale")
    QVR_CASE(fprem, "fprem")
    QVR_CASE(fprem1, "fprem1")
    QVR_CASE(fld_m32, "flds %[m]")
    QVR_CASE(fld_m64, "fldl %[m]")
    QVR_CASE(fld_m80, "fldt %[b]")
    QVR_CASE(fild_m16, "filds %[m]")
    QVR_CASE(fild_m32, "fildl %[m]")
    QVR_CASE(fild_m64, "fildll %[m]")
    QVR_CASE(fbld, "fbld %[b]")
    QVR_CASE(fst_m32, "fsts %[mem]")
    QVR_CASE(fst_m64, "fstl %[mem]")
    QVR_CASE(fstp_m32, "fstps %[mem]")
    QVR_CASE(fstp_m64, "fstpl %[mem]")
    QVR_CASE(fstp_m80, "fstpt %[mem]")
    QVR_CASE(fist_m16, "fists %[mem]")
    QVR_CASE(fist_m32, "fistl %[mem]")
    QVR_CASE(fistp_m16, "fistps %[mem]")
    QVR_CASE(fistp_m32, "fistpl %[mem]")
    QVR_CASE(fistp_m64, "fistpll %[mem]")
    QVR_CASE(fisttp_m16, "fisttps %[mem]")
    QVR_CASE(fisttp_m32, "fisttpl %[mem]")
    QVR_CASE(fisttp_m64, "fisttpll %[mem]")
    QVR_CASE(fbstp, "fbstp %[mem]")
    QVR_CASE(fcom, "fcom %%st(1)")
    QVR_CASE(fcom_m32, "fcoms %[m]")
    QVR_CASE(fcom_m64, "fcoml %[m]")
    QVR_CASE(fcomp, "fcomp %%st(1)")
    QVR_CASE(fucom, "fucom %%st(1)")
    QVR_CASE(fcomi, "fcomi %%st(1), %%st")
    QVR_CASE(fucomi, "fucomi %%st(1), %%st")
    QVR_CASE(ftst, "ftst")
    QVR_CASE(fxam, "fxam")
    QVR_CASE(fld1, "fld1")
    QVR_CASE(fldl2t, "fldl2t")
    QVR_CASE(fldl2e, "fldl2e")
    QVR_CASE(fldpi, "fldpi")
    QVR_CASE(fldlg2, "fldlg2")
    QVR_CASE(fldln2, "fldln2")
    QVR_CASE(fldz, "fldz")
    QVR_CASE(f2xm1, "f2xm1")
    QVR_CASE(fyl2x, "fyl2x")
    QVR_CASE(fyl2xp1, "fyl2xp1")
    QVR_CASE(fsin, "fsin")
    QVR_CASE(fcos, "fcos")
    QVR_CASE(fsincos, "fsincos")
    QVR_CASE(fptan, "fptan")
    QVR_CASE(fpatan, "fpatan")
    case Op::count: break;
  }
}

#undef QVR_CASE
#undef QVR_X87

}  // namespace

Outcome X87Unit::run(const Case& c) const {
  Frame f;
  f.a = c.a;
  f.b = c.b;
  f.m = c.m;
  f.flags_in = 0x202 | (c.eflags & eflag::arithmetic);
  const Stack s = stack_before(c);
  f.in.cw = control_word(c.rc, c.pc);
  f.in.sw = static_cast<uint16_t>(s.top << sw::top_shift);
  f.in.tw = tag_word(s.regs, s.empty);
  for (int k = 0; k < 8; ++k) std::memcpy(f.in.st[k], &s.regs[physical(s.top, k)], 10);
  execute(f, c.op);
  Outcome o;
  o.sw = f.out.sw;
  o.cw = f.out.cw;
  o.tags = f.out.tw;
  const int top = o.top();
  for (int k = 0; k < 8; ++k) o.regs[physical(top, k)] = X87Value::from_bytes(f.out.st[k]);
  o.r0 = o.regs[physical(top, 0)];
  o.r1 = o.regs[physical(top, 1)];
  o.mem = f.mem;
  o.eflags = static_cast<uint16_t>(f.flags_out & eflag::arithmetic);
  return o;
}

X87Value through_double(X87Value x) {
  X87Value out;
  double d;
  asm volatile("fninit\n\tfldt %[x]\n\tfstpl %[d]\n\tfldl %[d]\n\tfstpt %[out]\n\tfninit"
               : [out] "=m"(out), [d] "=m"(d)
               : [x] "m"(x)
               : "memory", "st", "st(1)");
  return out;
}

Outcome DoubleOnlyUnit::run(const Case& c) const {
  Case d = c;
  d.a = through_double(c.a);
  d.b = through_double(c.b);
  for (X87Value& x : d.regs) x = through_double(x);
  if (info(c.op).precision_control) d.pc = Pc::p53;
  Outcome o = X87Unit().run(d);
  for (X87Value& x : o.regs) x = through_double(x);
  o.r0 = o.regs[physical(o.top(), 0)];
  o.r1 = o.regs[physical(o.top(), 1)];
  return o;
}

Outcome IgnoresPrecisionUnit::run(const Case& c) const {
  Case d = c;
  d.pc = Pc::p64;
  return X87Unit().run(d);
}

namespace {

// The tag of physical register k, recomputed for its contents or set empty.
void set_tag(Outcome& o, int k, bool empty) {
  X87Value regs[8];
  for (int r = 0; r < 8; ++r) regs[r] = o.regs[r];
  const uint16_t one = static_cast<uint16_t>(tag_word(regs, empty ? 0xFF : 0) >> (2 * k) & 3);
  o.tags = static_cast<uint16_t>((o.tags & ~(3u << (2 * k))) | one << (2 * k));
}

void set_top(Outcome& o, int top) {
  o.sw = static_cast<uint16_t>((o.sw & ~sw::top) | (top & 7) << sw::top_shift);
  o.r0 = o.regs[physical(top, 0)];
  o.r1 = o.regs[physical(top, 1)];
}

// The pop the instruction did, undone: the popped register is st(0) again.
void undo_pop(Outcome& o) {
  const int top = (o.top() - 1) & 7;
  set_tag(o, top, false);
  set_top(o, top);
}

constexpr const char* fault_names[] = {"fstp-no-pop", "fcomp-no-pop", "fadd-writes-st1", "fld-overwrites",
                                       "fpatan-no-pop"};
static_assert(std::size(fault_names) == static_cast<size_t>(Fault::count));

}  // namespace

const char* fault_name(Fault f) { return fault_names[static_cast<int>(f)]; }

Outcome FaultyUnit::run(const Case& c) const {
  Outcome o = X87Unit().run(c);
  switch (fault_) {
    case Fault::fstp_no_pop:
      if (c.op == Op::fstp_m32) undo_pop(o);
      break;
    case Fault::fcomp_no_pop:
      if (c.op == Op::fcomp) undo_pop(o);
      break;
    case Fault::fpatan_no_pop:
      if (c.op == Op::fpatan) undo_pop(o);
      break;
    case Fault::fadd_writes_st1:
      if (c.op == Op::fadd) {
        const int k = physical(o.top(), 1);
        o.regs[k] = o.r0;
        set_tag(o, k, false);
        set_top(o, o.top());
      }
      break;
    case Fault::fld_overwrites:
      if (info(c.op).group == Group::load && o.top() != c.top) {
        // The value lands in the old st(0); the register the push took is as it was.
        const Stack before = stack_before(c);
        const int pushed = o.top();
        o.regs[c.top] = o.regs[pushed];
        set_tag(o, c.top, false);
        o.regs[pushed] = before.regs[pushed];
        set_tag(o, pushed, before.empty >> pushed & 1);
        set_top(o, c.top);
      }
      break;
    case Fault::count: break;
  }
  return o;
}

std::unique_ptr<Unit> make_unit(std::string_view name) {
  if (name == "x87") return std::make_unique<X87Unit>();
  if (name == "double-only") return std::make_unique<DoubleOnlyUnit>();
  if (name == "ignore-precision") return std::make_unique<IgnoresPrecisionUnit>();
  for (int f = 0; f < static_cast<int>(Fault::count); ++f)
    if (name == fault_names[f]) return std::make_unique<FaultyUnit>(static_cast<Fault>(f));
  return nullptr;
}

std::string unit_names() {
  std::string s = "x87, double-only, ignore-precision";
  for (const char* n : fault_names) s += std::string(", ") + n;
  return s;
}

}  // namespace qvr::sweep
