// The x87 executor: each instruction form is one asm statement that starts from
// FNINIT, so the compiler never sees the x87 stack between the steps, and ends with
// FNINIT, leaving the stack empty and the control word at its default as the ABI
// expects.
#include "cpsweep/unit.hpp"

namespace qvr::sweep {

namespace {

struct alignas(16) Frame {
  X87Value a, b;
  X87Value r0, r1;
  X87Value mem;
  uint64_t m = 0;
  uint16_t cw = 0x037F;
  uint16_t sw = 0;
  uint8_t zf = 0, pf = 0, cf = 0;
};

// Loads b, then a (st(0) = a, st(1) = b), runs `body`, saves the status word and the
// top two registers.
#define QVR_X87(body)                                                                         \
  asm volatile("fninit\n\t"                                                                   \
               "fldcw %[cw]\n\t"                                                              \
               "fldt %[b]\n\t"                                                                \
               "fldt %[a]\n\t" body                                                           \
               "\n\t"                                                                         \
               "fnstsw %[sw]\n\t"                                                             \
               "fstpt %[r0]\n\t"                                                              \
               "fstpt %[r1]\n\t"                                                              \
               "fninit"                                                                       \
               : [sw] "=m"(f.sw), [r0] "=m"(f.r0), [r1] "=m"(f.r1), [mem] "+m"(f.mem),        \
                 [zf] "=m"(f.zf), [pf] "=m"(f.pf), [cf] "=m"(f.cf)                            \
               : [cw] "m"(f.cw), [a] "m"(f.a), [b] "m"(f.b), [m] "m"(f.m)                    \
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
    QVR_CASE(fcomi, "fcomi %%st(1), %%st\n\tsetz %[zf]\n\tsetp %[pf]\n\tsetc %[cf]")
    QVR_CASE(fucomi, "fucomi %%st(1), %%st\n\tsetz %[zf]\n\tsetp %[pf]\n\tsetc %[cf]")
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
  f.cw = control_word(c.rc, c.pc);
  execute(f, c.op);
  Outcome o;
  o.r0 = f.r0;
  o.r1 = f.r1;
  o.mem = f.mem;
  o.sw = f.sw;
  o.eflags = static_cast<uint16_t>((f.zf ? eflag::zf : 0) | (f.pf ? eflag::pf : 0) | (f.cf ? eflag::cf : 0));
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
  if (info(c.op).precision_control) d.pc = Pc::p53;
  Outcome o = X87Unit().run(d);
  o.r0 = through_double(o.r0);
  o.r1 = through_double(o.r1);
  return o;
}

Outcome IgnoresPrecisionUnit::run(const Case& c) const {
  Case d = c;
  d.pc = Pc::p64;
  return X87Unit().run(d);
}

std::unique_ptr<Unit> make_unit(std::string_view name) {
  if (name == "x87") return std::make_unique<X87Unit>();
  if (name == "double-only") return std::make_unique<DoubleOnlyUnit>();
  if (name == "ignore-precision") return std::make_unique<IgnoresPrecisionUnit>();
  return nullptr;
}

}  // namespace qvr::sweep
