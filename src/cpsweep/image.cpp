// The bootable image and the recording file: the runner's record formats, the layout
// of the disk, and reading the outcomes back.
#include "cpsweep/image.hpp"

#include <cpuid.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "cpsweep/sweep.hpp"

// The assembled runner, embedded at build time.
extern "C" const unsigned char qvr_cpsweep_runner[];
extern "C" const unsigned long qvr_cpsweep_runner_size;

namespace qvr::sweep {

namespace {

constexpr size_t sector = 512;
constexpr uint64_t floppy_sectors = 2880;                  // 80 cylinders, 2 heads, 18 sectors
constexpr uint32_t hd_heads = 16, hd_spt = 63, hd_max_cylinders = 1024;

// The runner's own description of itself, at offset 3 of its boot sector.
struct RunnerInfo {
  uint16_t sectors = 0, src_cell = 0, dst_cell = 0, case_size = 0, outcome_size = 0, batch = 0;
};

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
void put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, static_cast<uint16_t>(v)); put16(p + 2, static_cast<uint16_t>(v >> 16)); }
void put64(uint8_t* p, uint64_t v) { put32(p, static_cast<uint32_t>(v)); put32(p + 4, static_cast<uint32_t>(v >> 32)); }
void put80(uint8_t* p, X87Value x) { put64(p, x.significand); put16(p + 8, x.sign_exponent); }
X87Value get80(const uint8_t* p) { return X87Value{get64(p), get16(p + 8)}; }

bool parse_runner_info(const uint8_t* boot, RunnerInfo& r) {
  if (std::memcmp(boot + 3, "CPSWRUN2", 8) != 0) return false;
  const uint8_t* p = boot + 11;
  r = {get16(p), get16(p + 2), get16(p + 4), get16(p + 6), get16(p + 8), get16(p + 10)};
  return true;
}

const RunnerInfo& runner() {
  static const RunnerInfo info = [] {
    RunnerInfo r;
    parse_runner_info(qvr_cpsweep_runner, r);
    return r;
  }();
  return info;
}

// ---- The header sector (the runner's HDR_* offsets) -----------------------------------
constexpr const char header_magic[] = "CPSWHDR2";
enum : size_t {
  h_batches = 16, h_cases = 20, h_cases_lba = 24, h_outcomes_lba = 28, h_done = 32, h_seed = 36,
  h_requested = 44, h_case_size = 52, h_outcome_size = 54, h_batch = 56,
  h_cpu = 128, h_fpu = 129, h_has_cpuid = 130, h_family = 131, h_vendor = 132, h_signature = 144,
  h_edx = 148, h_ecx = 152, h_boots = 156, h_state = 158, h_recorder = 160, recorder_size = 32,
};

// ---- The cases ---------------------------------------------------------------------------
enum : size_t { c_code = 0, c_needs = 4, c_flags = 6, c_src = 8, c_state = 32 };
enum : size_t { o_status = 0, o_flags = 2, o_mem = 4, o_state = 16 };
enum Needs : uint8_t {
  needs_nothing = 0, needs_p6 = 1, needs_sse3 = 2, needs_387 = 3, needs_linux = 4, needs_padding = 0xFF
};

// The x87 state as FRSTOR reads and FNSAVE writes it in real mode (94 bytes): control,
// status and tag words, the pointers (cleared), the registers in stack order.
enum : size_t { s_cw = 0, s_sw = 2, s_tw = 4, s_regs = 14 };

void put_state(uint8_t* p, uint16_t cw, uint16_t sw, uint16_t tw, const X87Value regs[8]) {
  put16(p + s_cw, cw);
  put16(p + s_sw, sw);
  put16(p + s_tw, tw);
  const int top = (sw & sw::top) >> sw::top_shift;
  for (int k = 0; k < 8; ++k) put80(p + s_regs + 10 * k, regs[physical(top, k)]);
}

// The registers of a state, physically numbered, and its TOP.
int get_regs(const uint8_t* p, X87Value regs[8]) {
  const int top = (get16(p + s_sw) & sw::top) >> sw::top_shift;
  for (int k = 0; k < 8; ++k) regs[physical(top, k)] = get80(p + s_regs + 10 * k);
  return top;
}

// An instruction form in 16-bit code: the opcode and either a register ModR/M byte or
// the /digit of a memory form whose operand is the runner's source or store cell.
struct Encoding {
  uint8_t opcode, modrm;
  enum Memory : uint8_t { none, source, store } memory = none;
};

constexpr Encoding reg(uint8_t opcode, uint8_t modrm) { return {opcode, modrm, Encoding::none}; }
constexpr Encoding src(uint8_t opcode, uint8_t digit) { return {opcode, digit, Encoding::source}; }
constexpr Encoding dst(uint8_t opcode, uint8_t digit) { return {opcode, digit, Encoding::store}; }

Encoding encoding(Op op) {
  switch (op) {
    // st(0) op= st(1)
    case Op::fadd: return reg(0xD8, 0xC1);
    case Op::fmul: return reg(0xD8, 0xC9);
    case Op::fsub: return reg(0xD8, 0xE1);
    case Op::fsubr: return reg(0xD8, 0xE9);
    case Op::fdiv: return reg(0xD8, 0xF1);
    case Op::fdivr: return reg(0xD8, 0xF9);
    // D8 m32real, DC m64real, DE m16int, DA m32int: /0 add, /1 mul, /4 sub, /5 subr, /6 div, /7 divr
    case Op::fadd_m32: return src(0xD8, 0);
    case Op::fmul_m32: return src(0xD8, 1);
    case Op::fsub_m32: return src(0xD8, 4);
    case Op::fsubr_m32: return src(0xD8, 5);
    case Op::fdiv_m32: return src(0xD8, 6);
    case Op::fdivr_m32: return src(0xD8, 7);
    case Op::fadd_m64: return src(0xDC, 0);
    case Op::fmul_m64: return src(0xDC, 1);
    case Op::fsub_m64: return src(0xDC, 4);
    case Op::fsubr_m64: return src(0xDC, 5);
    case Op::fdiv_m64: return src(0xDC, 6);
    case Op::fdivr_m64: return src(0xDC, 7);
    case Op::fiadd_m16: return src(0xDE, 0);
    case Op::fimul_m16: return src(0xDE, 1);
    case Op::fisub_m16: return src(0xDE, 4);
    case Op::fisubr_m16: return src(0xDE, 5);
    case Op::fidiv_m16: return src(0xDE, 6);
    case Op::fidivr_m16: return src(0xDE, 7);
    case Op::fiadd_m32: return src(0xDA, 0);
    case Op::fimul_m32: return src(0xDA, 1);
    case Op::fisub_m32: return src(0xDA, 4);
    case Op::fisubr_m32: return src(0xDA, 5);
    case Op::fidiv_m32: return src(0xDA, 6);
    case Op::fidivr_m32: return src(0xDA, 7);
    case Op::fsqrt: return reg(0xD9, 0xFA);
    case Op::fabs: return reg(0xD9, 0xE1);
    case Op::fchs: return reg(0xD9, 0xE0);
    case Op::frndint: return reg(0xD9, 0xFC);
    case Op::fxtract: return reg(0xD9, 0xF4);
    case Op::fscale: return reg(0xD9, 0xFD);
    case Op::fprem: return reg(0xD9, 0xF8);
    case Op::fprem1: return reg(0xD9, 0xF5);
    case Op::fld_m32: return src(0xD9, 0);
    case Op::fld_m64: return src(0xDD, 0);
    case Op::fld_m80: return src(0xDB, 5);
    case Op::fild_m16: return src(0xDF, 0);
    case Op::fild_m32: return src(0xDB, 0);
    case Op::fild_m64: return src(0xDF, 5);
    case Op::fbld: return src(0xDF, 4);
    case Op::fst_m32: return dst(0xD9, 2);
    case Op::fst_m64: return dst(0xDD, 2);
    case Op::fstp_m32: return dst(0xD9, 3);
    case Op::fstp_m64: return dst(0xDD, 3);
    case Op::fstp_m80: return dst(0xDB, 7);
    case Op::fist_m16: return dst(0xDF, 2);
    case Op::fist_m32: return dst(0xDB, 2);
    case Op::fistp_m16: return dst(0xDF, 3);
    case Op::fistp_m32: return dst(0xDB, 3);
    case Op::fistp_m64: return dst(0xDF, 7);
    case Op::fisttp_m16: return dst(0xDF, 1);
    case Op::fisttp_m32: return dst(0xDB, 1);
    case Op::fisttp_m64: return dst(0xDD, 1);
    case Op::fbstp: return dst(0xDF, 6);
    case Op::fcom: return reg(0xD8, 0xD1);
    case Op::fcom_m32: return src(0xD8, 2);
    case Op::fcom_m64: return src(0xDC, 2);
    case Op::fcomp: return reg(0xD8, 0xD9);
    case Op::fucom: return reg(0xDD, 0xE1);
    case Op::fcomi: return reg(0xDB, 0xF1);
    case Op::fucomi: return reg(0xDB, 0xE9);
    case Op::ftst: return reg(0xD9, 0xE4);
    case Op::fxam: return reg(0xD9, 0xE5);
    case Op::fld1: return reg(0xD9, 0xE8);
    case Op::fldl2t: return reg(0xD9, 0xE9);
    case Op::fldl2e: return reg(0xD9, 0xEA);
    case Op::fldpi: return reg(0xD9, 0xEB);
    case Op::fldlg2: return reg(0xD9, 0xEC);
    case Op::fldln2: return reg(0xD9, 0xED);
    case Op::fldz: return reg(0xD9, 0xEE);
    case Op::f2xm1: return reg(0xD9, 0xF0);
    case Op::fyl2x: return reg(0xD9, 0xF1);
    case Op::fptan: return reg(0xD9, 0xF2);
    case Op::fpatan: return reg(0xD9, 0xF3);
    case Op::fyl2xp1: return reg(0xD9, 0xF9);
    case Op::fsincos: return reg(0xD9, 0xFB);
    case Op::fsin: return reg(0xD9, 0xFE);
    case Op::fcos: return reg(0xD9, 0xFF);
    case Op::count: break;
  }
  return reg(0x90, 0x90);
}

Needs needs(Op op) {
  switch (op) {
    case Op::fcomi:
    case Op::fucomi: return needs_p6;
    case Op::fisttp_m16:
    case Op::fisttp_m32:
    case Op::fisttp_m64: return needs_sse3;
    case Op::fucom:
    case Op::fprem1:
    case Op::fsin:
    case Op::fcos:
    case Op::fsincos: return needs_387;
    default: return needs_nothing;
  }
}

// The forms whose memory operand is b's ten bytes rather than m.
bool reads_b(Op op) { return info(op).form == Form::m80 || info(op).form == Form::bcd; }

const std::map<std::array<uint8_t, 4>, Op>& op_by_bytes() {
  static const auto table = [] {
    std::map<std::array<uint8_t, 4>, Op> t;
    for (int i = 0; i < op_count; ++i) t[instruction_bytes(op_at(i))] = op_at(i);
    return t;
  }();
  return table;
}

bool read_file(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

// Writes through a temporary file renamed into place, so a failed write never leaves
// half an image under the name.
bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out || !out.flush()) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      out.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

uint64_t batch_count(uint64_t cases) { return (cases + runner().batch - 1) / runner().batch; }
uint64_t batch_sectors() { return uint64_t{runner().batch} * case_record_size / sector; }

// Header, cases and outcome room from `header_lba` on; returns the sectors used.
uint64_t lay_out(std::vector<uint8_t>& disk, uint64_t header_lba, const std::vector<Case>& cases, uint64_t seed,
                 uint64_t requested) {
  const uint64_t batches = batch_count(cases.size());
  const uint64_t cases_lba = header_lba + 1, outcomes_lba = cases_lba + batches * batch_sectors();
  const uint64_t end = outcomes_lba + batches * batch_sectors();
  if (disk.size() < end * sector) disk.resize(end * sector);
  uint8_t* h = disk.data() + header_lba * sector;
  std::memcpy(h, header_magic, 8);
  put32(h + h_batches, static_cast<uint32_t>(batches));
  put32(h + h_cases, static_cast<uint32_t>(cases.size()));
  put32(h + h_cases_lba, static_cast<uint32_t>(cases_lba));
  put32(h + h_outcomes_lba, static_cast<uint32_t>(outcomes_lba));
  put64(h + h_seed, seed);
  put64(h + h_requested, requested);
  put16(h + h_case_size, case_record_size);
  put16(h + h_outcome_size, outcome_record_size);
  put16(h + h_batch, runner().batch);
  uint8_t* c = disk.data() + cases_lba * sector;
  for (size_t i = 0; i < batches * runner().batch; ++i, c += case_record_size) {
    if (i < cases.size()) {
      const auto record = encode_case(cases[i]);
      std::memcpy(c, record.data(), record.size());
    } else {
      c[c_needs] = needs_padding;
    }
  }
  return end;
}

}  // namespace

std::array<uint8_t, 4> instruction_bytes(Op op) {
  const Encoding e = encoding(op);
  if (e.memory == Encoding::none) return {e.opcode, e.modrm, 0x90, 0x90};
  // ModR/M mod 00, r/m 110: a 16-bit displacement, the cell's address in segment 0.
  const uint16_t cell = e.memory == Encoding::source ? runner().src_cell : runner().dst_cell;
  return {e.opcode, static_cast<uint8_t>(e.modrm << 3 | 6), static_cast<uint8_t>(cell), static_cast<uint8_t>(cell >> 8)};
}

std::array<uint8_t, case_record_size> encode_case(const Case& c) {
  std::array<uint8_t, case_record_size> r{};
  const auto code = instruction_bytes(c.op);
  std::memcpy(r.data() + c_code, code.data(), code.size());
  const uint16_t cw = control_word(c.rc, c.pc);
  // Real mode would take an unmasked exception to IRQ 13 and the BIOS: such a case
  // is the Linux sweep's.
  r[c_needs] = (cw & sw::flags) != sw::flags ? needs_linux : needs(c.op);
  // As the Linux sweep loads them: IF and the always-one bit, and the arithmetic flags.
  put16(r.data() + c_flags, static_cast<uint16_t>(0x0202 | (c.eflags & eflag::arithmetic)));
  if (reads_b(c.op)) put80(r.data() + c_src, c.b);
  else put64(r.data() + c_src, c.m);
  const Stack s = stack_before(c);
  put_state(r.data() + c_state, cw, static_cast<uint16_t>(s.top << sw::top_shift), tag_word(s.regs, s.empty), s.regs);
  return r;
}

bool decode_case(const uint8_t* r, Case& c) {
  std::array<uint8_t, 4> code;
  std::memcpy(code.data(), r + c_code, code.size());
  const auto found = op_by_bytes().find(code);
  if (found == op_by_bytes().end()) return false;
  c = Case{};
  c.op = found->second;
  const uint8_t* state = r + c_state;
  const uint16_t cw = get16(state + s_cw);
  c.rc = static_cast<Rc>(cw >> 10 & 3);
  c.pc = static_cast<Pc>(cw >> 8 & 3);
  c.top = static_cast<uint8_t>(get_regs(state, c.regs));
  const uint16_t tw = get16(state + s_tw);
  c.empty = 0;
  for (int k = 0; k < 8; ++k)
    if ((tw >> (2 * k) & 3) == 3) c.empty = static_cast<uint8_t>(c.empty | 1u << k);
  c.i = 1;
  c.a = c.regs[c.top];
  c.b = c.regs[physical(c.top, c.i)];
  c.m = reads_b(c.op) ? 0 : get64(r + c_src);
  c.eflags = get16(r + c_flags) & eflag::arithmetic;
  return true;
}

std::array<uint8_t, outcome_record_size> encode_outcome(const Outcome& o) {
  std::array<uint8_t, outcome_record_size> r{};
  r[o_status] = static_cast<uint8_t>(CaseStatus::ran);
  put16(r.data() + o_flags, o.eflags & eflag::arithmetic);
  put80(r.data() + o_mem, o.mem);
  put_state(r.data() + o_state, o.cw, o.sw, o.tags, o.regs);
  return r;
}

Outcome decode_outcome(const uint8_t* r, CaseStatus& status) {
  status = static_cast<CaseStatus>(r[o_status]);
  Outcome o;
  const uint8_t* state = r + o_state;
  o.cw = get16(state + s_cw);
  o.sw = get16(state + s_sw);
  o.tags = get16(state + s_tw);
  const int top = get_regs(state, o.regs);
  o.r0 = o.regs[top];
  o.r1 = o.regs[physical(top, 1)];
  o.mem = get80(r + o_mem);
  o.eflags = get16(r + o_flags) & eflag::arithmetic;
  return o;
}

std::string ProcessorSeen::describe() const {
  if (cpu_class < 2) return cpu_class == 0 ? "an 8086-class processor" : "a 286-class processor";
  std::string s;
  if (has_cpuid) {
    const unsigned base = signature >> 8 & 0xF;
    const unsigned fam = base == 0xF ? base + (signature >> 20 & 0xFF) : base;
    unsigned model = signature >> 4 & 0xF;
    if (base == 6 || base == 0xF) model |= (signature >> 16 & 0xF) << 4;
    s = "CPUID " + (vendor.empty() ? std::string("(no vendor)") : vendor) + ", family " + std::to_string(fam) +
        ", model " + std::to_string(model) + ", stepping " + std::to_string(signature & 0xF);
  } else {
    s = "no CPUID, family " + std::to_string(family) + (family == 4 ? " (486)" : " (386)");
  }
  switch (fpu) {
    case 0: s += ", no coprocessor"; break;
    case 1: s += ", an 8087 or 287"; break;
    default: break;
  }
  return s;
}

ProcessorSeen this_processor() {
  ProcessorSeen p;
  unsigned a, b, c, d;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    p.has_cpuid = true;
    char v[12];
    std::memcpy(v, &b, 4);
    std::memcpy(v + 4, &d, 4);
    std::memcpy(v + 8, &c, 4);
    p.vendor.assign(v, 12);
    if (__get_cpuid(1, &a, &b, &c, &d)) {
      p.signature = a;
      p.edx = d;
      p.ecx = c;
      p.family = static_cast<uint8_t>(a >> 8 & 0xF);
    }
  }
  return p;
}

std::vector<Case> sweep_cases(uint64_t seed, uint64_t cases, const std::vector<Op>& selected) {
  std::vector<Op> ops = selected;
  if (ops.empty())
    for (int i = 0; i < op_count; ++i) ops.push_back(op_at(i));
  std::vector<Case> out;
  for (Op op : ops) {
    const uint64_t n = cases_for(op, cases, ops);
    for (uint64_t k = 0; k < n; ++k) out.push_back(make_case(op, case_index(op, k, n), seed));
  }
  return out;
}

uint64_t floppy_capacity() {
  return (floppy_sectors - runner().sectors - 1) / (2 * batch_sectors()) * runner().batch;
}

uint64_t hard_disk_capacity() {
  const uint64_t sectors = uint64_t{hd_max_cylinders} * hd_heads * hd_spt;
  return (sectors - runner().sectors - 1) / (2 * batch_sectors()) * runner().batch;
}

uint64_t floppy_cases(const std::vector<Op>& ops) {
  const uint64_t room = floppy_capacity();
  uint64_t requested = room;
  // The forms' shares are rounded and the constants have cases of their own: step down
  // until the sweep fits.
  for (int i = 0; i < 64; ++i) {
    uint64_t n = 0;
    std::vector<Op> all = ops;
    if (all.empty())
      for (int k = 0; k < op_count; ++k) all.push_back(op_at(k));
    for (Op op : all) n += cases_for(op, requested, all);
    if (n <= room || requested <= 1) break;
    requested -= std::min(requested - 1, n - room);
  }
  return requested;
}

bool write_image(const std::string& path, const std::vector<Case>& cases, uint64_t seed, uint64_t requested,
                 ImageWritten& written, std::string& error) {
  if (cases.size() > hard_disk_capacity()) {
    error = std::to_string(cases.size()) + " cases do not fit a bootable image: a hard-disk image holds " +
            std::to_string(hard_disk_capacity());
    return false;
  }
  std::vector<uint8_t> disk(qvr_cpsweep_runner, qvr_cpsweep_runner + qvr_cpsweep_runner_size);
  const uint64_t used = lay_out(disk, runner().sectors, cases, seed, requested);
  written = ImageWritten{};
  if (used <= floppy_sectors) {
    disk.resize(floppy_sectors * sector);
  } else {
    written.floppy = false;
    written.heads = hd_heads;
    written.sectors = hd_spt;
    written.cylinders = static_cast<uint32_t>((used + hd_heads * hd_spt - 1) / (hd_heads * hd_spt));
    disk.resize(uint64_t{written.cylinders} * hd_heads * hd_spt * sector);
  }
  written.bytes = disk.size();
  return write_file(path, disk, error);
}

bool write_recording(const std::string& path, const std::vector<Case>& cases, const std::vector<Outcome>& outcomes,
                     uint64_t seed, uint64_t requested, const std::string& recorder, std::string& error) {
  std::vector<uint8_t> file;
  lay_out(file, 0, cases, seed, requested);
  uint8_t* h = file.data();
  const ProcessorSeen p = this_processor();
  h[h_cpu] = p.cpu_class;
  h[h_fpu] = p.fpu;
  h[h_has_cpuid] = p.has_cpuid;
  h[h_family] = p.family;
  std::memcpy(h + h_vendor, p.vendor.data(), std::min<size_t>(12, p.vendor.size()));
  put32(h + h_signature, p.signature);
  put32(h + h_edx, p.edx);
  put32(h + h_ecx, p.ecx);
  h[h_state] = static_cast<uint8_t>(RunState::done);
  std::memcpy(h + h_recorder, recorder.data(), std::min<size_t>(recorder_size - 1, recorder.size()));
  const uint64_t batches = batch_count(cases.size());
  put32(h + h_done, static_cast<uint32_t>(batches));
  uint8_t* o = h + get32(h + h_outcomes_lba) * sector;
  for (size_t i = 0; i < cases.size(); ++i, o += outcome_record_size) {
    const auto record = encode_outcome(outcomes[i]);
    std::memcpy(o, record.data(), record.size());
  }
  return write_file(path, file, error);
}

bool read_recording(const std::string& path, Recording& rec, std::string& error) {
  std::vector<uint8_t> data;
  if (!read_file(path, data, error)) return false;
  rec = Recording{};
  uint64_t header_lba = 0;
  RunnerInfo info;
  if (data.size() >= sector && parse_runner_info(data.data(), info)) {
    rec.boot_image = true;
    header_lba = info.sectors;
  }
  auto bad = [&](const std::string& why) {
    error = path + " is not a cpsweep image or recording (" + why + ")";
    return false;
  };
  if (data.size() < (header_lba + 1) * sector) return bad("too short");
  const uint8_t* h = data.data() + header_lba * sector;
  if (std::memcmp(h, header_magic, 8) != 0) return bad("no header");
  if (get16(h + h_case_size) != case_record_size || get16(h + h_outcome_size) != outcome_record_size)
    return bad("records of another version");
  const uint64_t cases = get32(h + h_cases), cases_lba = get32(h + h_cases_lba), outcomes_lba = get32(h + h_outcomes_lba);
  rec.batches = get32(h + h_batches);
  rec.batches_done = std::min<uint64_t>(get32(h + h_done), rec.batches);
  if (cases_lba * sector + cases * case_record_size > data.size() ||
      outcomes_lba * sector + cases * outcome_record_size > data.size())
    return bad("cut short");
  rec.seed = get64(h + h_seed);
  rec.requested = get64(h + h_requested);
  rec.state = static_cast<RunState>(h[h_state]);
  rec.boots = get16(h + h_boots);
  ProcessorSeen& p = rec.processor;
  p.cpu_class = h[h_cpu];
  p.fpu = h[h_fpu];
  p.has_cpuid = h[h_has_cpuid] != 0;
  p.family = h[h_family];
  p.vendor.assign(reinterpret_cast<const char*>(h + h_vendor), 12);
  p.vendor.erase(std::find(p.vendor.begin(), p.vendor.end(), '\0'), p.vendor.end());
  p.signature = get32(h + h_signature);
  p.edx = get32(h + h_edx);
  p.ecx = get32(h + h_ecx);
  rec.recorder.assign(reinterpret_cast<const char*>(h + h_recorder), recorder_size);
  rec.recorder.erase(std::find(rec.recorder.begin(), rec.recorder.end(), '\0'), rec.recorder.end());
  rec.cases.resize(cases);
  rec.outcomes.resize(cases);
  rec.status.resize(cases);
  for (uint64_t i = 0; i < cases; ++i) {
    if (!decode_case(data.data() + cases_lba * sector + i * case_record_size, rec.cases[i]))
      return bad("case " + std::to_string(i + 1) + " is no instruction this cpsweep knows");
    rec.outcomes[i] = decode_outcome(data.data() + outcomes_lba * sector + i * outcome_record_size,
                                     rec.status[i]);
    if (static_cast<uint8_t>(rec.status[i]) > static_cast<uint8_t>(CaseStatus::linux_only))
      return bad("outcome " + std::to_string(i + 1) + " has an unknown status");
  }
  return true;
}

}  // namespace qvr::sweep
