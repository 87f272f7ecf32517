// The x87 executor: each instruction form is one asm statement, made from the form's
// opcode bytes, that loads the whole x87 state of the case with FRSTOR, so the
// compiler never sees the x87 stack between the steps, and ends with FNSAVE, which
// saves the whole state and leaves the stack empty and the control word at its
// default as the ABI expects. A case that leaves an exception pending runs a second
// time with FWAIT after the instruction, to meet the signal.
#include "cpsweep/unit.hpp"

#include <array>
#include <csignal>
#include <cstring>
#include <iterator>
#include <utility>

#include "cpsweep/isolation.hpp"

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

struct alignas(64) Frame {
  uint8_t mem[512];  // the memory operand, at [rcx]
  SaveImage in, out;
  uint64_t flags_in = 0x202, flags_out = 0;
  uint16_t ax = 0;
};

struct Bytes {
  int b0, b1;
  Encoding encoding;
};
constexpr Bytes encodings[] = {
#define QVR_SWEEP_BYTES(id, name, group, form, b0, b1, enc) {b0, b1, Encoding::enc},
    QVR_SWEEP_OPERATIONS(QVR_SWEEP_BYTES)
#undef QVR_SWEEP_BYTES
};

// One instruction form with its register operand st(I): sets the processor flags,
// loads the whole x87 state with FRSTOR, runs the instruction from its bytes (a
// memory operand at [rcx]), saves AX, the flags and the whole state. The flags are
// pushed below the red zone; FXRSTOR may load the XMM registers, so they are
// clobbered too.
template <int K, int I, bool Wait = false>
void run_form(Frame& f) {
  constexpr Bytes e = encodings[K];
  constexpr int prefix = e.b0 > 0xFF ? e.b0 >> 8 : -1;
  constexpr int b0 = e.b0 & 0xFF;
  constexpr int b1 = e.encoding == Encoding::sti ? e.b1 + I : e.encoding == Encoding::mem ? e.b1 | 1 : e.b1;
  asm volatile(
      "lea %[mem], %%rcx\n\t"
      "xor %%eax, %%eax\n\t"
      "lea -128(%%rsp), %%rsp\n\t"
      "push %[fl]\n\t"
      "popfq\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      "frstor %[in]\n\t"
      ".if %c[prefix] >= 0\n\t.byte %c[prefix]\n\t.endif\n\t"
      ".byte %c[b0]\n\t"
      ".if %c[b1] >= 0\n\t.byte %c[b1]\n\t.endif\n\t"
      ".if %c[wait]\n\tfwait\n\t.endif\n\t"
      "lea -128(%%rsp), %%rsp\n\t"
      "pushfq\n\t"
      "pop %[flout]\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      "mov %%ax, %[ax]\n\t"
      "fnsave %[out]"
      : [out] "=m"(f.out), [flout] "=&r"(f.flags_out), [ax] "=m"(f.ax), [mem] "+m"(f.mem)
      : [in] "m"(f.in), [fl] "r"(f.flags_in), [prefix] "i"(prefix), [b0] "i"(b0), [b1] "i"(b1), [wait] "i"(Wait ? 1 : 0)
      : "memory", "cc", "rax", "rcx", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "xmm0",
        "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13",
        "xmm14", "xmm15");
}

using Runner = void (*)(Frame&);

template <int K, bool Wait, int... I>
constexpr std::array<Runner, 8> runners_of(std::integer_sequence<int, I...>) {
  return {&run_form<K, encodings[K].encoding == Encoding::sti ? I : 0, Wait>...};
}

template <bool Wait, int... K>
constexpr std::array<std::array<Runner, 8>, op_count> all_runners(std::integer_sequence<int, K...>) {
  return {runners_of<K, Wait>(std::make_integer_sequence<int, 8>())...};
}

constexpr std::array<std::array<Runner, 8>, op_count> runners =
    all_runners<false>(std::make_integer_sequence<int, op_count>());
// The same with FWAIT after the instruction: a pending exception meets it.
constexpr std::array<std::array<Runner, 8>, op_count> waiting_runners =
    all_runners<true>(std::make_integer_sequence<int, op_count>());

struct Probe {
  Frame* frame;
  Runner run;
};

bool same_state(const SignalState& s, const Outcome& o) {
  if (!s.valid || s.cw != o.cw || s.sw != o.sw) return false;
  for (int k = 0; k < 8; ++k) {
    const bool in_use = (o.tags >> (2 * k) & 3) != 3;
    if (in_use != ((s.abridged_tags >> k & 1) != 0)) return false;
  }
  const int top = o.top();
  for (int k = 0; k < 8; ++k)
    if (!(X87Value::from_bytes(s.st[k]) == o.regs[physical(top, k)])) return false;
  return true;
}

}  // namespace

Outcome X87Unit::run(const Case& c) const {
  Frame f;
  f.flags_in = 0x202 | (c.eflags & eflag::arithmetic);
  const Stack s = stack_before(c);
  f.in.cw_high = f.in.sw_high = f.in.tw_high = 0xFFFF;
  f.in.cw = control_word(c);
  f.in.sw = static_cast<uint16_t>((c.status & ~sw::top) | s.top << sw::top_shift);
  f.in.tw = tag_word(s.regs, s.empty);
  f.in.fip = f.in.fcs_fop = f.in.fdp = f.in.fds = 0;
  for (int k = 0; k < 8; ++k) std::memcpy(f.in.st[k], &s.regs[physical(s.top, k)], 10);
  memory_operand(c, f.mem);
  runners[static_cast<size_t>(c.op)][c.i & 7](f);
  Outcome o;
  o.sw = f.out.sw;
  o.cw = f.out.cw;
  o.tags = f.out.tw;
  const int top = o.top();
  for (int k = 0; k < 8; ++k) o.regs[physical(top, k)] = X87Value::from_bytes(f.out.st[k]);
  o.r0 = o.regs[physical(top, 0)];
  o.r1 = o.regs[physical(top, 1)];
  const OpInfo& i = info(c.op);
  if (i.outputs & out_mem) std::memcpy(static_cast<void*>(&o.mem), f.mem, 10);
  if (i.outputs & out_image) judged_image(i.form, f.mem, o.image);
  o.ax = f.ax;
  o.eflags = static_cast<uint16_t>(f.flags_out & eflag::arithmetic);
  o.fop = static_cast<uint16_t>(f.out.fcs_fop >> 16 & 0x7FF);
  o.fdp = f.out.fdp == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f.mem)) ? fdp_at_operand : f.out.fdp;
  if (o.sw & sw::es) {
    // An exception is pending: run the case again with FWAIT after the instruction
    // and see the signal the system delivers there.
    memory_operand(c, f.mem);
    Probe p{&f, waiting_runners[static_cast<size_t>(c.op)][c.i & 7]};
    int code = 0;
    SignalState at_signal;
    const int signal = run_guarded([](void* arg) {
      const Probe& q = *static_cast<Probe*>(arg);
      q.run(*q.frame);
    }, &p, code, &at_signal);
    o.fpe_code = signal == SIGFPE ? static_cast<uint8_t>(code) : 0;
    // The state at that moment, as the handler finds it, is the state taken right
    // after the instruction: control and status words, which registers are in use,
    // the registers.
    if (signal == SIGFPE && !same_state(at_signal, o)) o.fpe_code = fpe_state_differs;
  }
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

constexpr const char* fault_names[] = {"fstp-no-pop",     "fcomp-no-pop",          "fadd-writes-st1",
                                       "fld-overwrites",  "fpatan-no-pop",         "fsub-swapped",
                                       "no-stack-fault",  "tiny-before-rounding",  "overflow-no-rebias"};
static_assert(std::size(fault_names) == static_cast<size_t>(Fault::count));

}  // namespace

const char* fault_name(Fault f) { return fault_names[static_cast<int>(f)]; }

Outcome FaultyUnit::run(const Case& c) const {
  const X87Unit real;
  switch (fault_) {
    case Fault::fsub_swapped:
      if (c.op == Op::fsub_to || c.op == Op::fsubr_to) {
        Case d = c;
        d.op = c.op == Op::fsub_to ? Op::fsubr_to : Op::fsub_to;
        return real.run(d);
      }
      return real.run(c);
    case Fault::no_stack_fault: {
      // The registers read are taken as full, whatever they hold; a push takes st(7)
      // as free.
      const StackUse u = stack_use(c.op);
      Case d = c;
      if (u.reads_st0) d.empty = static_cast<uint8_t>(d.empty & ~(1u << (c.top & 7)));
      if (u.reads_sti) d.empty = static_cast<uint8_t>(d.empty & ~(1u << physical(c.top, c.i)));
      if (u.pushes) d.empty = static_cast<uint8_t>(d.empty | 1u << physical(c.top, 7));
      return real.run(d);
    }
    case Fault::overflow_no_rebias:
      if (c.unmasked & sw::oe) {
        Case d = c;
        d.unmasked = static_cast<uint8_t>(c.unmasked & ~sw::oe);
        Outcome o = real.run(d);
        const Group g = info(c.op).group;
        if ((o.sw & sw::oe) && g != Group::store && g != Group::transcendental) {
          o.sw |= sw::es | sw::busy;
          o.fpe_code = static_cast<uint8_t>(fpe_code(o.sw, control_word(c)));
          o.cw = control_word(c);
          return o;
        }
      }
      return real.run(c);
    default: break;
  }
  Outcome o = real.run(c);
  switch (fault_) {
    case Fault::tiny_before_rounding:
      if ((c.op == Op::fst_m32 || c.op == Op::fstp_m32 || c.op == Op::fst_m64 || c.op == Op::fstp_m64) &&
          (o.sw & sw::pe) && !(o.sw & sw::ue)) {
        // A value below the smallest normal that rounds up to it: tiny before rounding.
        const bool single = c.op == Op::fst_m32 || c.op == Op::fstp_m32;
        const int smallest = single ? exponent_bias - 126 : exponent_bias - 1022;
        const Class k = classify(c.a);
        if ((k == Class::normal || k == Class::denormal || k == Class::pseudo_denormal) && c.a.exponent() < smallest)
          o.sw |= sw::ue;
      }
      break;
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
    default: break;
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
