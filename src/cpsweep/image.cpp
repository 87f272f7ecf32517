// The bootable image and the recording file: the runner's record formats, the layout
// of the disk, and reading the outcomes back.
#include "cpsweep/image.hpp"

#include <cpuid.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "cpsweep/sweep.hpp"

// The assembled runner, embedded at build time.
extern "C" const unsigned char qvr_cpsweep_runner[];
extern "C" const unsigned long qvr_cpsweep_runner_size;

namespace qvr::sweep {

namespace {

// Image layouts are counted in 512-byte sectors, so an LBA times this constant gives a byte offset
// into the disk vector. For example, LBA 3 starts at byte 1536.
constexpr size_t sector = 512;
// A standard 1.44 MB floppy holds 2880 × 512 = 1,474,560 bytes. Any image whose layout ends within
// this many sectors is padded to exactly this size.
constexpr uint64_t floppy_sectors = 2880;                  // 80 cylinders, 2 heads, 18 sectors
// This geometry caps a hard-disk image at 1024 × 16 × 63 = 1,032,192 sectors, and
// hard_disk_capacity works from that limit.
constexpr uint32_t hd_heads = 16, hd_spt = 63, hd_max_cylinders = 1024;

// The runner's own description of itself, at offset 3 of its boot sector.
struct RunnerInfo {
  // The fields are filled in declaration order from the six little-endian words at offset 11.
  // sectors is the runner's length, and each header is placed directly after it. mem_cell becomes
  // the displacement of memory forms, and batch is the number of case slots per batch.
  uint16_t sectors = 0, mem_cell = 0, unused = 0, case_size = 0, outcome_size = 0, batch = 0;
};

// Every multi-byte field of the records is little-endian. Wider getters and putters are built from
// two halves of the next smaller size, low half first.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16; }
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
void put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, static_cast<uint16_t>(v)); put16(p + 2, static_cast<uint16_t>(v >> 16)); }
void put64(uint8_t* p, uint64_t v) { put32(p, static_cast<uint32_t>(v)); put32(p + 4, static_cast<uint32_t>(v >> 32)); }
// The layout is 10 bytes: the 64-bit significand first, then the sign and exponent word. This is
// the order the x87 stores an extended value in memory.
void put80(uint8_t* p, X87Value x) { put64(p, x.significand); put16(p + 8, x.sign_exponent); }
X87Value get80(const uint8_t* p) { return X87Value{get64(p), get16(p + 8)}; }

// The magic is checked before anything is read, and on a mismatch `r` is left as it was.
// read_recording uses this check to tell a boot image from a bare recording file.
bool parse_runner_info(const uint8_t* boot, RunnerInfo& r) {
  if (std::memcmp(boot + 3, "CPSWRUN2", 8) != 0) return false;
  const uint8_t* p = boot + 11;
  r = {get16(p), get16(p + 2), get16(p + 4), get16(p + 6), get16(p + 8), get16(p + 10)};
  return true;
}

const RunnerInfo& runner() {
  // The runner is parsed once, on first use. The static initialisation runs only once even with
  // several threads. The check's result is not looked at here.
  static const RunnerInfo info = [] {
    RunnerInfo r;
    parse_runner_info(qvr_cpsweep_runner, r);
    return r;
  }();
  return info;
}

// ---- The header sector (the runner's HDR_* offsets) -----------------------------------
constexpr const char header_magic[] = "CPSWHDR2";
// These byte offsets into the header sector must match the runner's HDR_* offsets. The seed and
// the requested count are 8 bytes each, at 36 and 44. The recorder name occupies 32 bytes from
// 160.
enum : size_t {
  h_batches = 16, h_cases = 20, h_cases_lba = 24, h_outcomes_lba = 28, h_done = 32, h_seed = 36,
  h_requested = 44, h_case_size = 52, h_outcome_size = 54, h_batch = 56,
  h_cpu = 128, h_fpu = 129, h_has_cpuid = 130, h_family = 131, h_vendor = 132, h_signature = 144,
  h_edx = 148, h_ecx = 152, h_boots = 156, h_state = 158, h_recorder = 160, recorder_size = 32,
};

// ---- The cases ---------------------------------------------------------------------------
enum : size_t { c_code = 0, c_needs = 4, c_flags = 6, c_mem = 8, c_state = 32 };
// Offsets into an outcome record: the status byte at 0, the arithmetic flags at 2, 10 bytes of the
// memory operand at 4, AX at 14, and the saved x87 state from 16. For faulting cases, the flags
// slot holds the signal number instead.
enum : size_t { o_status = 0, o_flags = 2, o_mem = 4, o_ax = 14, o_state = 16 };
// These values go into a case record's needs byte. needs_padding marks the unused slots that fill
// out the last batch.
enum Needs : uint8_t {
  needs_nothing = 0, needs_p6 = 1, needs_sse3 = 2, needs_387 = 3, needs_linux = 4, needs_padding = 0xFF
};

// The x87 state as FRSTOR reads and FNSAVE writes it in real mode (94 bytes): control,
// status and tag words, the pointers (cleared), the registers in stack order.
enum : size_t { s_cw = 0, s_sw = 2, s_tw = 4, s_regs = 14 };

// `regs` is indexed physically. The slots are written in stack order st(0)…st(7), 10 bytes each,
// so the TOP taken from `sw` determines which physical register lands first.
void put_state(uint8_t* p, uint16_t cw, uint16_t sw, uint16_t tw, const X87Value regs[8]) {
  put16(p + s_cw, cw);
  put16(p + s_sw, sw);
  put16(p + s_tw, tw);
  const int top = (sw & sw::top) >> sw::top_shift;
  for (int k = 0; k < 8; ++k) put80(p + s_regs + 10 * k, regs[physical(top, k)]);
}

// The registers of a state, physically numbered, and its TOP.
int get_regs(const uint8_t* p, X87Value regs[8]) {
  // This is the inverse of put_state. It reads TOP from the stored status word and files each
  // stack slot back under its physical number.
  const int top = (get16(p + s_sw) & sw::top) >> sw::top_shift;
  for (int k = 0; k < 8; ++k) regs[physical(top, k)] = get80(p + s_regs + 10 * k);
  return top;
}

// This is a prefix match on the form's name, so "FUCOM" also matches every name that continues
// past it.
bool named(Op op, const char* prefix) { return std::strncmp(info(op).name, prefix, std::strlen(prefix)) == 0; }

// What a form needs of the processor, or that the runner leaves it to the Linux sweep.
Needs needs(const Case& c) {
  const OpInfo& i = info(c.op);
  // An unmasked exception would go to IRQ 13 and the BIOS in real mode; the state
  // images have another layout there (and FXSAVE wants SSE's FXSR).
  if (c.unmasked || i.form == Form::env || i.form == Form::save || i.form == Form::fxsave || i.b0 > 0xFF)
    return needs_linux;
  // So would a control word that unmasks a flag already set: it leaves it pending.
  if (c.op == Op::fldcw && (c.status & ~c.m & 0x3F)) return needs_linux;
  // The P6 prefixes are tested first because FUCOMI would also match the FUCOM test below.
  // Reversing the order would mark it as needing only a 387.
  if (named(c.op, "FCMOV") || named(c.op, "FCOMI") || named(c.op, "FUCOMI")) return needs_p6;
  if (named(c.op, "FISTTP")) return needs_sse3;
  if (named(c.op, "FUCOM") || named(c.op, "FPREM1") || named(c.op, "FSIN") || named(c.op, "FCOS")) return needs_387;
  return needs_nothing;
}

// Maps encoded bytes back to a form: the op and the st(i) index that produced those bytes.
struct Form16 {
  Op op;
  uint8_t i;
};

// Every form's bytes, with the register st(i) of the forms that take one.
const std::map<std::array<uint8_t, 4>, Form16>& form_by_bytes() {
  // Built once, on first use. Forms with Encoding::sti contribute eight entries, one per st(i);
  // every other form contributes one. emplace keeps the first form if two ever encode to the same
  // bytes.
  static const auto table = [] {
    std::map<std::array<uint8_t, 4>, Form16> t;
    for (int k = 0; k < op_count; ++k)
      for (int i = 0; i < (info(op_at(k)).encoding == Encoding::sti ? 8 : 1); ++i)
        t.emplace(instruction_bytes(op_at(k), i), Form16{op_at(k), static_cast<uint8_t>(i)});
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
  // Stream-buffer iterators copy every byte unformatted, zeros included. End of file is the normal
  // stop, so only bad() counts as a failure.
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

// What is at `path` when it is not a regular file (lstat: a link is not followed), or
// nullptr for a regular file or nothing at all.
const char* not_a_file(const struct stat& st) {
  // The mode comes from lstat, so a link reports itself rather than its target. Unknown kinds
  // still return a text, so only regular files pass.
  if (S_ISREG(st.st_mode)) return nullptr;
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "not a regular file";
}

// A name in `path`'s folder nobody can have made beforehand: ".NAME.<random>.part".
std::string temporary_name(const std::string& path) {
  // The folder keeps its trailing slash, so "out/disk.img" becomes "out/.disk.img.<16 hex
  // digits>.part". A bare name gets no folder and stays in the current directory.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  uint64_t random = 0;
  // If getrandom cannot supply all 8 bytes, the clock count XORed with the process id shifted into
  // the high half stands in.
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    random = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             static_cast<uint64_t>(getpid()) << 32;
  char hex[17];
  // Sixteen zero-padded hex digits, plus the terminator, fill the 17-byte buffer exactly.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
  return folder + "." + base + "." + hex + ".part";
}

// Writes through a temporary file renamed into place, so a failed write never leaves
// half an image under the name. The temporary file is made exclusively (O_EXCL: no
// file or link planted under its name is opened), and the signals that end a run are
// held back until it is renamed or removed, so no temporary file stays behind.
bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string& error) {
  if (!output_allowed(path, error)) return false;
  sigset_t ending, before;
  sigemptyset(&ending);
  // These signals stay blocked from here until the mask is restored below. Every path after this
  // point reaches that restore.
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, s);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  std::string temporary;
  int fd = -1;
  // Only a name collision (EEXIST) earns another of the up to 16 tries. Any other open error stops
  // at once, and errno from that last open goes into the message.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_name(path);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  bool ok = fd >= 0;
  if (!ok) error = "cannot write " + path + ": " + std::strerror(errno);
  // The loop resumes after partial writes and retries on EINTR. A write returning 0 would
  // otherwise loop forever, so it is reported as ENOSPC.
  for (size_t done = 0; ok && done < data.size();) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // fsync runs before the rename so the new name never points at data still only in cache.
  if (ok && fsync(fd) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ok = false;
  }
  // The descriptor is closed on every path. A close error is reported only when nothing failed
  // earlier, so the first error message wins.
  if (fd >= 0 && close(fd) != 0 && ok) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ok = false;
  }
  // Looked at again just before: what appeared under the name meanwhile is kept too.
  if (ok && !output_allowed(path, error)) ok = false;
  // The temporary file lives in the target's own folder, so the rename replaces any old file in a
  // single step.
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    ok = false;
  }
  // fd is not reset after close, so fd >= 0 still means the temporary file was created and must
  // go.
  if (!ok && fd >= 0) unlink(temporary.c_str());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return ok;
}

// Ceiling division over whole batches. For example, 130 cases in batches of 64 need 3 batches, the
// last holding 2 cases and 62 padding slots.
uint64_t batch_count(uint64_t cases) { return (cases + runner().batch - 1) / runner().batch; }
// Both the case area and the outcome area are sized with this count per batch, so each takes
// batches × batch_sectors() sectors.
uint64_t batch_sectors() { return uint64_t{runner().batch} * case_record_size / sector; }

// Header, cases and outcome room from `header_lba` on; returns the sectors used.
uint64_t lay_out(std::vector<uint8_t>& disk, uint64_t header_lba, const std::vector<Case>& cases, uint64_t seed,
                 uint64_t requested) {
  // The header sits at header_lba, cases start in the next sector, and outcomes follow the last
  // case batch. For example, with header_lba 10, 2 batches and 4 sectors per batch, cases use
  // 11–18, outcomes use 19–26, and 27 is returned.
  const uint64_t batches = batch_count(cases.size());
  const uint64_t cases_lba = header_lba + 1, outcomes_lba = cases_lba + batches * batch_sectors();
  const uint64_t end = outcomes_lba + batches * batch_sectors();
  // The vector only grows here. New bytes are zero, so the outcome area and the padding slots
  // start cleared.
  if (disk.size() < end * sector) disk.resize(end * sector);
  uint8_t* h = disk.data() + header_lba * sector;
  std::memcpy(h, header_magic, 8);
  // Counts and LBAs are stored as 32 bits. write_image limits cases to hard_disk_capacity before
  // getting here.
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
  // Every slot of every batch is visited. Slots past the last real case get only the padding mark
  // in their needs byte.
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

bool output_allowed(const std::string& path, std::string& error) {
  // An empty name or one ending in '/' cannot name a file. A name that does not exist yet is
  // allowed; any other lstat error is reported with errno.
  if (path.empty() || path.back() == '/') {
    error = path + " is a directory (the name ends in /): --image and --record write a file";
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const char* what = not_a_file(st);
  if (!what) return true;
  error = path + " is " + what + ", not a regular file: cpsweep writes a file of its own and leaves this as it is";
  // Devices and links get a hint on what to do instead. Every non-regular kind is refused either
  // way.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    error += " (write the image to a file, then copy it to the device with dd, as man cpsweep shows)";
  else if (S_ISLNK(st.st_mode))
    error += " (name the file itself, or remove the link)";
  return false;
}

std::array<uint8_t, 4> instruction_bytes(Op op, int i) {
  const OpInfo& f = info(op);
  const uint8_t b0 = static_cast<uint8_t>(f.b0);
  switch (f.encoding) {
    // The register form adds i & 7 to the second opcode byte. Two NOPs (0x90) pad it to the
    // runner's four-byte code slot.
    case Encoding::sti: return {b0, static_cast<uint8_t>(f.b1 + (i & 7)), 0x90, 0x90};
    case Encoding::mem: {
      // ModRM mod 00, r/m 110: a 16-bit displacement, the cell's address in segment 0.
      const uint16_t cell = runner().mem_cell;
      // The reg field of the second byte (bits 3–5) is kept and mod/r·m are set to 00/110. For
      // example, b1 0x28 gives ModRM 0x2E, followed by the cell's address low byte first.
      return {b0, static_cast<uint8_t>((f.b1 & 0x38) | 6), static_cast<uint8_t>(cell), static_cast<uint8_t>(cell >> 8)};
    }
    case Encoding::fixed: break;
  }
  // A negative b1 marks a one-byte form, so a NOP takes the second byte's place too.
  return {b0, static_cast<uint8_t>(f.b1 < 0 ? 0x90 : f.b1), 0x90, 0x90};
}

std::array<uint8_t, case_record_size> encode_case(const Case& c) {
  std::array<uint8_t, case_record_size> r{};
  const auto code = instruction_bytes(c.op, c.i);
  std::memcpy(r.data() + c_code, code.data(), code.size());
  r[c_needs] = needs(c);
  // As the Linux sweep loads them: IF and the always-one bit, and the arithmetic flags.
  put16(r.data() + c_flags, static_cast<uint16_t>(0x0202 | (c.eflags & eflag::arithmetic)));
  // memory_operand gets a 512-byte buffer, but only its first 10 bytes fit the record's memory
  // field.
  uint8_t memory[512];
  memory_operand(c, memory);
  std::memcpy(r.data() + c_mem, memory, 10);
  const Stack s = stack_before(c);
  // The case's status word is kept except for TOP, which is replaced by the stack's top so the
  // stored registers line up with stack_before.
  const uint16_t sw = static_cast<uint16_t>((c.status & ~sw::top) | s.top << sw::top_shift);
  put_state(r.data() + c_state, control_word(c), sw, tag_word(s.regs, s.empty), s.regs);
  return r;
}

// This reverse lookup through form_by_bytes recovers the op and st(i) from a record's first four
// bytes. It fails on bytes no form encodes.
bool record_form(const uint8_t* record, Op& op, int& i) {
  std::array<uint8_t, 4> code;
  std::memcpy(code.data(), record + c_code, code.size());
  const auto found = form_by_bytes().find(code);
  if (found == form_by_bytes().end()) return false;
  op = found->second.op;
  i = found->second.i;
  return true;
}

// Every outcome encoded here is marked as ran. write_recording overwrites the whole record for
// Linux-only and faulting cases.
std::array<uint8_t, outcome_record_size> encode_outcome(const Outcome& o) {
  std::array<uint8_t, outcome_record_size> r{};
  r[o_status] = static_cast<uint8_t>(CaseStatus::ran);
  put16(r.data() + o_flags, o.eflags & eflag::arithmetic);
  put80(r.data() + o_mem, o.mem);
  put16(r.data() + o_ax, o.ax);
  put_state(r.data() + o_state, o.cw, o.sw, o.tags, o.regs);
  return r;
}

Outcome decode_outcome(Op op, const uint8_t* r, CaseStatus& status) {
  // The status byte is taken as is; read_recording rejects values past CaseStatus::fault.
  status = static_cast<CaseStatus>(r[o_status]);
  Outcome o;
  const uint8_t* state = r + o_state;
  o.cw = get16(state + s_cw);
  o.sw = get16(state + s_sw);
  o.tags = get16(state + s_tw);
  const int top = get_regs(state, o.regs);
  // r0 and r1 are st(0) and st(1), read through the TOP that get_regs returned.
  o.r0 = o.regs[top];
  o.r1 = o.regs[physical(top, 1)];
  // The stored bytes and AX where the Linux sweep reads them.
  if (info(op).outputs & out_mem) o.mem = get80(r + o_mem);
  o.ax = get16(r + o_ax);
  o.eflags = get16(r + o_flags) & eflag::arithmetic;
  return o;
}

std::string ProcessorSeen::describe() const {
  // cpu_class 0 and 1 stand for the two pre-386 classes. From 2 upward, the CPUID or family detail
  // is described.
  if (cpu_class < 2) return cpu_class == 0 ? "an 8086-class processor" : "a 286-class processor";
  std::string s;
  if (has_cpuid) {
    const unsigned base = signature >> 8 & 0xF;
    // Family 0xF adds the extended family from bits 20–27. Families 6 and 0xF also take bits 16–19
    // as the model's high nibble. For example, signature 0x000306A9 gives family 6, model 0x3A
    // (58), stepping 9.
    const unsigned fam = base == 0xF ? base + (signature >> 20 & 0xFF) : base;
    unsigned model = signature >> 4 & 0xF;
    if (base == 6 || base == 0xF) model |= (signature >> 16 & 0xF) << 4;
    s = "CPUID " + (vendor.empty() ? std::string("(no vendor)") : vendor) + ", family " + std::to_string(fam) +
        ", model " + std::to_string(model) + ", stepping " + std::to_string(signature & 0xF);
  } else {
    // Without CPUID, only family 4 is named 486; any other family is described as 386.
    s = "no CPUID, family " + std::to_string(family) + (family == 4 ? " (486)" : " (386)");
  }
  // Only fpu values 0 and 1 add text; any other value adds nothing.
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
    // CPUID leaf 0 spreads the vendor string over EBX, EDX and ECX, in that order.
    std::memcpy(v, &b, 4);
    std::memcpy(v + 4, &d, 4);
    std::memcpy(v + 8, &c, 4);
    p.vendor.assign(v, 12);
    // Signature, feature words and family are set only if leaf 1 answers too. Otherwise they keep
    // their defaults.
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
  // In the order of the forms, as --only gives them to the sweep.
  std::vector<Op> ops = selected;
  // Sorting makes the case order independent of the --only order. read_recording relies on this
  // when it rebuilds the cases and compares them byte for byte. An empty selection means every
  // form, in op order.
  std::sort(ops.begin(), ops.end());
  if (ops.empty())
    for (int i = 0; i < op_count; ++i) ops.push_back(op_at(i));
  std::vector<Case> out;
  for (Op op : ops) {
    const uint64_t n = cases_for(op, cases, ops);
    // Each op contributes cases_for(op, cases, ops) cases. Each case is made from the seed and its
    // case_index, so the same inputs always give the same list.
    for (uint64_t k = 0; k < n; ++k) out.push_back(make_case(op, case_index(op, k, n), seed));
  }
  return out;
}

uint64_t floppy_capacity() {
  // The room left after the runner and the header sector is split into whole batches of case plus
  // outcome sectors. This is then converted to cases.
  return (floppy_sectors - runner().sectors - 1) / (2 * batch_sectors()) * runner().batch;
}

uint64_t hard_disk_capacity() {
  const uint64_t sectors = uint64_t{hd_max_cylinders} * hd_heads * hd_spt;
  return (sectors - runner().sectors - 1) / (2 * batch_sectors()) * runner().batch;
}

uint64_t sweep_case_count(uint64_t requested, const std::vector<Op>& ops) {
  // An empty list means every form, the same as in sweep_cases, so this count matches the length
  // sweep_cases would return.
  std::vector<Op> all = ops;
  if (all.empty())
    for (int k = 0; k < op_count; ++k) all.push_back(op_at(k));
  uint64_t n = 0;
  for (Op op : all) n += cases_for(op, requested, all);
  return n;
}

uint64_t floppy_cases(const std::vector<Op>& ops) {
  const uint64_t room = floppy_capacity();
  uint64_t requested = room;
  // The forms' shares are rounded and the constants have cases of their own: step down
  // until the sweep fits.
  for (int i = 0; i < 64; ++i) {
    const uint64_t n = sweep_case_count(requested, ops);
    if (n <= room || requested <= 1) break;
    // Taking the minimum keeps requested at 1 or more, so the subtraction cannot wrap around.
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
  // The image begins with the runner's own sectors, so the header goes right after them at
  // runner().sectors.
  std::vector<uint8_t> disk(qvr_cpsweep_runner, qvr_cpsweep_runner + qvr_cpsweep_runner_size);
  const uint64_t used = lay_out(disk, runner().sectors, cases, seed, requested);
  written = ImageWritten{};
  if (used <= floppy_sectors) {
    disk.resize(floppy_sectors * sector);
  } else {
    written.floppy = false;
    written.heads = hd_heads;
    written.sectors = hd_spt;
    // Cylinders are rounded up over 16 × 63 = 1008 sectors each. For example, 5000 used sectors
    // give 5 cylinders, or 5040 sectors.
    written.cylinders = static_cast<uint32_t>((used + hd_heads * hd_spt - 1) / (hd_heads * hd_spt));
    disk.resize(uint64_t{written.cylinders} * hd_heads * hd_spt * sector);
  }
  written.bytes = disk.size();
  return write_file(path, disk, error);
}

// Only cases that needs() hands to the Linux sweep count as left to Linux.
bool left_to_linux(const Case& c) { return needs(c) == needs_linux; }

bool write_recording(const std::string& path, const std::vector<Case>& cases, const std::vector<Outcome>& outcomes,
                     const std::vector<int>& faults, uint64_t seed, uint64_t requested, const std::string& recorder,
                     std::string& error) {
  std::vector<uint8_t> file;
  // A recording has no runner, so its header sits at LBA 0 with the same case and outcome layout
  // as an image.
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
  // At most 31 bytes are copied, so the zeroed header keeps at least one NUL after the recorder
  // name for read_recording to stop at.
  std::memcpy(h + h_recorder, recorder.data(), std::min<size_t>(recorder_size - 1, recorder.size()));
  const uint64_t batches = batch_count(cases.size());
  // Every batch is marked done, since a recording holds all its outcomes at once.
  put32(h + h_done, static_cast<uint32_t>(batches));
  // The outcome area's LBA is read back from the header lay_out just wrote.
  uint8_t* o = h + get32(h + h_outcomes_lba) * sector;
  // outcomes and faults are indexed alongside cases, so both must have at least cases.size()
  // entries.
  for (size_t i = 0; i < cases.size(); ++i, o += outcome_record_size) {
    auto record = encode_outcome(outcomes[i]);
    if (!(info(cases[i].op).outputs & out_mem)) {
      // The memory operand as the runner's cell holds it after an instruction that
      // only reads it, so a recording and an image can be compared byte for byte.
      uint8_t memory[512];
      memory_operand(cases[i], memory);
      std::memcpy(record.data() + o_mem, memory, 10);
    }
    if (left_to_linux(cases[i])) {
      record = {};
      record[o_status] = static_cast<uint8_t>(CaseStatus::linux_only);
    } else if (faults[i] != 0) {
      record = {};
      // The signal number is kept in the flags slot of the cleared record. SIGILL is told apart as
      // an invalid opcode.
      record[o_status] = static_cast<uint8_t>(faults[i] == SIGILL ? CaseStatus::invalid_opcode : CaseStatus::fault);
      put16(record.data() + o_flags, static_cast<uint16_t>(faults[i]));
    }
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
  // A file starting with the runner's magic is a boot image, whose header follows the runner's
  // sectors. Otherwise the header is expected at LBA 0.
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
  // The done count is clamped so a header claiming more than the total never reports extra
  // batches.
  rec.batches_done = std::min<uint64_t>(get32(h + h_done), rec.batches);
  // Both record areas must lie wholly inside the file before any record is read.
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
  // Vendor and recorder are stored in fixed-width fields and cut at their first NUL.
  p.vendor.erase(std::find(p.vendor.begin(), p.vendor.end(), '\0'), p.vendor.end());
  p.signature = get32(h + h_signature);
  p.edx = get32(h + h_edx);
  p.ecx = get32(h + h_ecx);
  rec.recorder.assign(reinterpret_cast<const char*>(h + h_recorder), recorder_size);
  rec.recorder.erase(std::find(rec.recorder.begin(), rec.recorder.end(), '\0'), rec.recorder.end());
  // The cases are made again from the seed, the count asked for and the forms the
  // records hold, and must be the very ones on the disk: a case is judged only as
  // the state it ran from.
  const uint8_t* records = data.data() + cases_lba * sector;
  // Only the set of forms present is taken from the records. sweep_cases then rebuilds the same
  // order from the seed and requested count.
  std::vector<bool> present(op_count);
  for (uint64_t i = 0; i < cases; ++i) {
    Op op;
    int st;
    if (!record_form(records + i * case_record_size, op, st))
      return bad("case " + std::to_string(i + 1) + " is no instruction this cpsweep knows");
    present[static_cast<size_t>(op)] = true;
  }
  std::vector<Op> ops;
  for (int k = 0; k < op_count; ++k)
    if (present[k]) ops.push_back(op_at(k));
  rec.cases = sweep_cases(rec.seed, rec.requested, ops);
  if (rec.cases.size() != cases) return bad("made by another version of cpsweep");
  // Every case is re-encoded and must match the stored record exactly, or the file is refused.
  for (uint64_t i = 0; i < cases; ++i)
    if (std::memcmp(encode_case(rec.cases[i]).data(), records + i * case_record_size, case_record_size) != 0)
      return bad("made by another version of cpsweep: case " + std::to_string(i + 1) + " differs");
  rec.outcomes.resize(cases);
  rec.status.resize(cases);
  rec.signals.resize(cases);
  for (uint64_t i = 0; i < cases; ++i) {
    rec.outcomes[i] = decode_outcome(rec.cases[i].op, data.data() + outcomes_lba * sector + i * outcome_record_size,
                                     rec.status[i]);
    // Any status numbered above CaseStatus::fault is unknown to this reader.
    if (static_cast<uint8_t>(rec.status[i]) > static_cast<uint8_t>(CaseStatus::fault))
      return bad("outcome " + std::to_string(i + 1) + " has an unknown status");
    // For faults, the flags slot carries the signal number, as write_recording stored it.
    if (rec.status[i] == CaseStatus::fault)
      rec.signals[i] = get16(data.data() + outcomes_lba * sector + i * outcome_record_size + o_flags);
  }
  return true;
}

}  // namespace qvr::sweep
