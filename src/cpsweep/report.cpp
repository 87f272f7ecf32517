// Reports: made from a sweep, written as text, JSON and JUnit XML, read back from JSON
// and joined.
#include "cpsweep/report.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "cpsweep/isolation.hpp"
#include "cpsweep/reference.hpp"

namespace qvr::sweep {

namespace {

// Pads with zeros to at least `digits` uppercase hex digits and never cuts a longer value; for
// example, hex(0x37F, 4) gives "037F". The 24-byte buffer holds the widest 64-bit value, which is
// 16 digits.
std::string hex(uint64_t v, int digits) {
  char t[24];
  std::snprintf(t, sizeof t, "%0*" PRIX64, digits, v);
  return t;
}

// Ordered by rounding-control index. The same strings serve as the JSON keys of
// max_ulps_by_rounding and as the names rc_index accepts when a report is read back.
const char* const rc_names[4] = {"nearest", "down", "up", "zero"};

// Returns -1 for any name not in rc_names. parse_json_report uses that to reject a departure whose
// rounding it does not know.
int rc_index(const std::string& name) {
  for (int k = 0; k < 4; ++k)
    if (name == rc_names[k]) return k;
  return -1;
}

// Spaces become underscores so that a case id is one token with no spaces; parse_case_id turns the
// underscores back into spaces before it looks the name up.
std::string form_token(const char* name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), ' ', '_');
  return s;
}

// A non-finite value is written as JSON null, and get_double reads null back as NaN. An infinite
// maximum therefore returns from a report as NaN rather than infinity.
std::string number(double v, const char* format) {
  if (!std::isfinite(v)) return "null";  // JSON has no infinity
  char t[48];
  std::snprintf(t, sizeof t, format, v);
  return t;
}

// The memory operand as the instruction reads it, bit for bit.
std::string memory_text(const Case& c) {
  // Only the bits the form actually reads are shown: m32 and i32 keep the low 32 bits of c.m, i16
  // the low 16, and 80-bit and BCD operands come from c.b. Stores and constants read no memory
  // operand, so they give the empty string, and state_text then leaves the field out.
  const OpInfo& i = info(c.op);
  if (i.group == Group::store || i.group == Group::constant) return "";
  switch (i.form) {
    case Form::m32: return "m=" + hex(c.m & 0xFFFFFFFF, 8);
    case Form::m64: return "m=" + hex(c.m, 16);
    case Form::i16: return "m=" + hex(c.m & 0xFFFF, 4);
    case Form::i32: return "m=" + hex(c.m & 0xFFFFFFFF, 8);
    case Form::i64: return "m=" + hex(c.m, 16);
    case Form::m80:
    case Form::bcd: return "m=" + c.b.hex();
    case Form::m16:
    case Form::env:
    case Form::save:
    case Form::fxsave: return "m=" + hex(c.m, 16);  // the control word FLDCW loads, the image a restore loads
    default: return "";
  }
}

}  // namespace

// True as soon as one form has a departing case. The JSON head's "agrees" and "status" both come
// from this.
bool Report::departed() const {
  for (const FormReport& f : forms)
    if (f.departing() != 0) return true;
  return false;
}

// Indices at or above 2^62 belong to the golden table. Their id puts "golden" where the seed would
// be and subtracts the offset, so they do not depend on the seed. For example, index 2^62 + 5 of a
// form gives "golden:<form>:5", while index 7 under seed 42 gives "42:<form>:7".
std::string case_id(uint64_t seed, Op op, uint64_t index) {
  if (index >= (1ULL << 62)) return "golden:" + form_token(info(op).name) + ":" + std::to_string(index - (1ULL << 62));
  return std::to_string(seed) + ":" + form_token(info(op).name) + ":" + std::to_string(index);
}

bool parse_case_id(const std::string& text, CaseId& id) {
  // The first and last colons split the id into three fields. A text with fewer than two colons
  // fails here, so a form name with a colon in it would still land in the middle field.
  const size_t a = text.find(':'), b = text.rfind(':');
  if (a == std::string::npos || a == b) return false;
  const std::string seed = text.substr(0, a), form = text.substr(a + 1, b - a - 1), index = text.substr(b + 1);
  // Accepts only 1 to 20 decimal digits. A 20-digit value above 2^64 - 1 sets errno in strtoull
  // and is rejected.
  auto digits = [](const std::string& s, uint64_t& v) {
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    v = std::strtoull(s.c_str(), nullptr, 10);
    return errno == 0;
  };
  id = CaseId{};
  if (seed == "golden") {
    id.golden = true;
  } else if (!digits(seed, id.seed)) {
    return false;
  }
  // The index has to stay below the 2^62 golden offset, as in case_id. A golden id therefore keeps
  // its table position unshifted in id.index and is marked only by id.golden.
  if (!digits(index, id.index) || id.index >= (1ULL << 62)) return false;
  std::string name = form;
  std::replace(name.begin(), name.end(), '_', ' ');
  // The name is compared without regard to case, so a user may type the form in any case. If more
  // than one name matched, the last one would win. Success rests on id.op not being Op::count
  // after the search.
  for (int i = 0; i < op_count; ++i)
    if (strcasecmp(info(op_at(i)).name, name.c_str()) == 0) id.op = op_at(i);
  return id.op != Op::count;
}

// Gives the rounding name, followed by "/" and pc_bits(c.pc) only for forms that take precision
// control. parse_json_report rebuilds the same text from a record's rounding and precision.
std::string controls_text(const Case& c) {
  std::string s = rc_name(c.rc);
  if (info(c.op).precision_control) s += "/" + std::to_string(pc_bits(c.pc));
  return s;
}

std::string state_text(const Case& c) {
  // stack_before gives TOP, the empty mask and the register contents the case starts from.
  const Stack st = stack_before(c);
  // The status word the case starts with (TOP included): its condition codes and
  // sticky flags decide what several forms leave behind.
  const uint16_t status = static_cast<uint16_t>((c.status & ~sw::top) | (st.top << sw::top_shift));
  std::string s = "cw=" + hex(control_word(c), 4) + " sw=" + hex(status, 4) + " top=" + std::to_string(st.top);
  // Lists st(0) to st(7) by logical position. physical() maps each one through TOP to the register
  // it occupies, and the empty mask is indexed by physical register.
  for (int k = 0; k < 8; ++k) {
    const int p = physical(st.top, k);
    s += " st" + std::to_string(k) + "=" + ((st.empty >> p & 1) ? "empty" : st.regs[p].hex());
  }
  // i is printed only when it differs from 1, which keeps most lines short.
  if (c.i != 1) s += " i=" + std::to_string(c.i);
  s += " eflags=" + hex(c.eflags, 3);
  const std::string m = memory_text(c);
  if (!m.empty()) s += " " + m;
  return s;
}

// Shows the entire machine state rather than only the judged parts, with the stack in logical
// order as in state_text.
std::string full_outcome_text(const Outcome& o, Op op) {
  std::string s = "sw=" + hex(o.sw, 4) + " cw=" + hex(o.cw, 4) + " tw=" + hex(o.tags, 4) + " top=" +
                  std::to_string(o.top());
  for (int k = 0; k < 8; ++k) {
    const int p = physical(o.top(), k);
    // Each tag-word entry takes two bits per physical register, and 3 marks an empty register. The
    // register's bits are printed even then, followed by "(empty)".
    s += " st" + std::to_string(k) + "=" + o.regs[p].hex() + ((o.tags >> (2 * p) & 3) == 3 ? "(empty)" : "");
  }
  s += " mem=" + o.mem.hex() + " eflags=" + hex(o.eflags, 3);
  const OpInfo& i = info(op);
  if (i.outputs & out_ax) s += " ax=" + hex(o.ax, 4);
  if (i.outputs & out_image) {
    s += " image=";
    for (int k = 0; k < image_size(i.form); ++k) s += hex(o.image[k], 2);
  }
  return s;
}

// Prints only the outputs this form produces, each followed by a space. The string ends with the
// masked status word, so no space trails.
std::string outcome_text(Op op, const Outcome& o) {
  const OpInfo& i = info(op);
  std::string s;
  if (i.outputs & out_r0) s += o.r0.hex() + " ";
  if (i.outputs & out_r1) s += o.r1.hex() + " ";
  if (i.outputs & out_mem) {
    switch (i.form) {
      // The stored bits are masked to the width the form writes. An m32 store, for example, shows
      // only the low 8 hex digits of the memory significand.
      case Form::m32: s += "m=" + hex(o.mem.significand & 0xFFFFFFFF, 8) + " "; break;
      case Form::i16: s += "m=" + hex(o.mem.significand & 0xFFFF, 4) + " "; break;
      case Form::i32: s += "m=" + hex(o.mem.significand & 0xFFFFFFFF, 8) + " "; break;
      case Form::m64:
      case Form::i64: s += "m=" + hex(o.mem.significand, 16) + " "; break;
      default: s += "m=" + o.mem.hex() + " "; break;
    }
  }
  if (i.outputs & out_ax) s += "ax=" + hex(o.ax, 4) + " ";
  if (i.outputs & out_image) {
    s += "image=";
    for (int k = 0; k < image_size(i.form); ++k) s += hex(o.image[k], 2);
    s += " ";
  }
  if (i.outputs & out_eflags) {
    // Each flag is written as its name followed by 0 or 1, for example "ZF1 PF0 CF0".
    s += "ZF" + std::to_string((o.eflags & eflag::zf) != 0) + " PF" + std::to_string((o.eflags & eflag::pf) != 0) +
         " CF" + std::to_string((o.eflags & eflag::cf) != 0) + " ";
  }
  // Only the status word bits the form judges, and the mask that says which.
  s += "sw&" + hex(i.sw_mask, 4) + "=" + hex(o.sw & i.sw_mask, 4);
  return s;
}

Report make_report(const SweepResult& r, const SweepOptions& options, const std::string& unit,
                   const std::string& vendor, const std::string& golden_note) {
  // Turns the sweep's per-op tallies into report records, in the order of r.ops. The golden-table
  // counts are folded into the form totals and are also kept apart.
  Report rep;
  rep.unit = unit;
  rep.vendor = vendor;
  rep.golden = golden_note;
  rep.seed = options.seed;
  rep.requested = options.cases;
  rep.cases = r.cases;
  rep.shard = options.shard;
  rep.shards = options.shards;
  rep.seconds = r.seconds;
  rep.threads = options.threads;
  rep.departure_cap = options.departure_cap;
  rep.bound_nearest = ulp_bound(Rc::nearest);
  // Every directed rounding shares one bound, so Rc::up stands for all three.
  rep.bound_directed = ulp_bound(Rc::up);
  rep.c1_margin = c1_margin;
  rep.bound_source = ulp_bound_source;
  for (Op op : r.ops) {
    const OpTally& t = r.tallies[static_cast<size_t>(op)];
    FormReport f;
    f.name = info(op).name;
    f.transcendental = info(op).group == Group::transcendental;
    // The form's cases and agreeing counts include the golden-table cases, so departing covers
    // both.
    f.cases = t.cases + t.golden_cases;
    f.agreeing = t.agreeing + t.golden_agreeing;
    f.golden_cases = t.golden_cases;
    f.golden_agreeing = t.golden_agreeing;
    f.not_implemented = t.not_implemented;
    f.faults = t.faults;
    rep.golden_cases += t.golden_cases;
    for (int k = 0; k < class_count; ++k) {
      f.class_cases[k] = t.class_cases[k];
      f.class_departing[k] = t.class_departing[k];
    }
    for (int k = 0; k < 4; ++k) f.max_ulps[k] = t.max_ulps_by_rc[k];
    for (const Departure& d : t.departures) {
      DepartureRecord x;
      x.index = d.index;
      x.golden = d.index >= (1ULL << 62);
      x.id = case_id(options.seed, op, d.index);
      // A fault number of 0 means the results differed. SIGILL counts as "not implemented", and
      // any other signal as "faults".
      x.kind = d.fault == 0 ? "departs" : d.fault == SIGILL ? "not implemented" : "faults";
      if (d.fault) x.signal = signal_name(d.fault);
      x.rounding = rc_name(d.c.rc);
      x.precision = pc_bits(d.c.pc);
      x.controls = controls_text(d.c);
      x.state = state_text(d.c);
      // A faulting case has no outcome, so the unit column shows the kind and the signal name
      // instead.
      x.unit = d.fault ? x.kind + " (" + x.signal + ")" : outcome_text(op, d.unit);
      x.reference = outcome_text(op, d.reference);
      x.ulps = d.ulps;
      // A state difference is computed only for cases that ran and are not golden. For
      // transcendentals, the physical registers holding the results are passed along, since those
      // results are judged in ulps; every other group passes 0.
      if (!d.fault && !x.golden)
        x.difference = state_difference(
            d.unit, d.reference, info(op).group == Group::transcendental ? result_registers(d.c, d.reference) : 0);
      f.departures.push_back(std::move(x));
    }
    rep.forms.push_back(std::move(f));
  }
  return rep;
}

// ---- Text --------------------------------------------------------------------------

namespace {

// Trailing spaces are removed before the newline. This lets callers end a row with a separator and
// then append notes that may be empty.
void put_line(std::FILE* out, std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  line += '\n';
  std::fputs(line.c_str(), out);
}

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
// The 1024-byte buffer cuts off longer output, so callers keep long variable strings out of the
// format and append them afterwards. The attribute lets the compiler check the arguments against
// the format.
std::string format(const char* f, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(text, sizeof text, f, ap);
  va_end(ap);
  return text;
}

// Gives an empty string for NaN or infinity, and the departure line then leaves out its distance
// field.
std::string ulps_note(double u) { return std::isfinite(u) ? format("%.4g ulp", u) : ""; }

}  // namespace

void print_text(std::FILE* out, const Report& r) {
  put_line(out, "cpsweep: the " + r.unit + " unit (" + r.vendor + ") against the exact reference");
  std::string run = format("seed %" PRIu64 ", %" PRIu64 " cases", r.seed, r.cases);
  if (r.golden_cases) run += format(" (%" PRIu64 " swept, %" PRIu64 " of the golden table)", r.cases - r.golden_cases,
                                    r.golden_cases);
  if (r.shards > 1) run += format(", shard %u of %u", r.shard, r.shards);
  // When no time was measured, the rate is given as 0 rather than dividing by zero.
  run += format(", %d threads, %.2f s (%.0f cases/s)", r.threads, r.seconds,
                r.seconds > 0 ? static_cast<double>(r.cases) / r.seconds : 0.0);
  put_line(out, run);
  put_line(out, format("transcendentals: within %.2g ulp (nearest) or %.2g ulp (other roundings) of the exact value, "
                       "PE, UE and C1 as the exact value says; ",
                       r.bound_nearest, r.bound_directed) +
                    r.golden);
  put_line(out, "  (bounds: " + r.bound_source + ")");
  put_line(out, std::string("state: ") + judged_state_text);
  put_line(out, "");
  put_line(out, format("%-14s %10s %10s %9s  %s", "instruction", "cases", "agreeing", "departing", "notes"));
  uint64_t cases = 0, agreeing = 0;
  for (const FormReport& f : r.forms) {
    std::string notes;
    if (f.transcendental) {
      // Maxima below a million are printed with three decimals; larger ones switch to %g so the
      // notes column stays short.
      const auto u = [](double v) { return format(v < 1e6 ? "%.3f" : "%.3g", v); };
      notes = "max ulp " + u(f.max_ulps[0]) + " nearest, " + u(f.max_ulps[1]) + " " + u(f.max_ulps[2]) + " " +
              u(f.max_ulps[3]) + " down up zero";
      if (f.golden_cases) notes += format(", golden %" PRIu64 "/%" PRIu64, f.golden_agreeing, f.golden_cases);
    }
    std::string classes;
    // Only the classes that have departing cases are listed, each as departing/cases.
    for (int k = 0; k < class_count; ++k)
      if (f.class_departing[k])
        classes += (classes.empty() ? "" : ", ") +
                   format("%s %" PRIu64 "/%" PRIu64, class_name(static_cast<Class>(k)), f.class_departing[k],
                          f.class_cases[k]);
    if (!classes.empty()) notes += (notes.empty() ? "" : "; ") + classes;
    if (f.not_implemented) notes += (notes.empty() ? "" : "; ") + format("not implemented %" PRIu64, f.not_implemented);
    if (f.faults) notes += (notes.empty() ? "" : "; ") + format("faults %" PRIu64, f.faults);
    // An alias encoding is named first in the notes. Forms that find_op does not know get no alias
    // note.
    if (const Op op = find_op(f.name); op != Op::count && info(op).alias)
      notes = "alias encoding" + std::string(notes.empty() ? "" : "; ") + notes;
    put_line(out, format("%-14s %10" PRIu64 " %10" PRIu64 " %9" PRIu64 "  ", f.name.c_str(), f.cases, f.agreeing,
                         f.departing()) +
                      notes);
    cases += f.cases;
    agreeing += f.agreeing;
  }
  // The totals row computes departing as cases minus agreeing over all forms.
  put_line(out, format("%-14s %10" PRIu64 " %10" PRIu64 " %9" PRIu64, "all", cases, agreeing, cases - agreeing));

  bool any = false;
  for (const FormReport& f : r.forms) {
    for (const DepartureRecord& d : f.departures) {
      // The heading for the departures section is printed once, just before the first departure,
      // and not at all when there is none.
      if (!any) {
        put_line(out, "");
        put_line(out, "departures (instruction, controls, state before | unit | reference | distance | case):");
      }
      any = true;
      std::string line = f.name + " " + d.controls + " " + d.state + " | " + d.unit + " | " + d.reference;
      const std::string u = ulps_note(d.ulps);
      if (!u.empty()) line += " | " + u;
      if (d.golden) line += " | golden";
      if (!d.difference.empty()) line += " | state " + d.difference;
      line += " | case " + d.id;
      put_line(out, line);
    }
    // The record list can be shorter than the count, because departure_cap limits it. The rest are
    // reported only as a number.
    if (f.departures.size() < f.departing())
      put_line(out, format("%s: %" PRIu64 " more departures (--all lists them)", f.name.c_str(),
                           f.departing() - f.departures.size()));
  }
}

// ---- JSON --------------------------------------------------------------------------

namespace {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when there is none there
// (a path is bytes, and may hold any).
size_t utf8_length(const std::string& s, size_t i) {
  // Reading past the end gives 0. A sequence cut off at the end of the string therefore fails the
  // continuation test and counts as malformed.
  const auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned b0 = byte(i);
  const auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms. For example, C2 A9 is
  // a 2-byte sequence, while C0 A9 gives 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned b1 = byte(i + 1);
    // An E0 lead byte needs a second byte of at least 0xA0, or the sequence would be overlong. An
    // ED lead byte needs one of at most 0x9F, which keeps out the UTF-16 surrogates.
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) return 0;  // overlong, surrogates
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned b1 = byte(i + 1);
    // An F0 lead byte needs a second byte of at least 0x90, or the sequence would be overlong. An
    // F4 lead byte needs one of at most 0x8F, which keeps the code point at or below U+10FFFF.
    // Lead bytes above F4 fall through to 0.
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) return 0;
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

// The result is always valid UTF-8 JSON string content, whatever bytes the input holds.
std::string json_escape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size();) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    const size_t n = utf8_length(s, i);
    if (n == 0) {
      o += format("\\u%04X", ch);  // a byte that is no UTF-8: its Latin-1 character
      ++i;
      continue;
    }
    // Multi-byte characters are copied through unchanged. JSON allows them raw, and copying keeps
    // them readable.
    if (n > 1) {
      o.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
    switch (ch) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\n': o += "\\n"; break;
      case '\r': o += "\\r"; break;
      case '\t': o += "\\t"; break;
      default:
        if (ch < 0x20 || ch == 0x7F) o += format("\\u%04X", ch);
        else o += static_cast<char>(ch);
    }
  }
  return o;
}

void print_json(std::FILE* out, const Report& r) {
  // Every string goes through json_escape, including the unit, vendor and paths, because they may
  // hold arbitrary bytes.
  auto str = [](const std::string& s) { return "\"" + json_escape(s) + "\""; };
  std::string head = "{\"program\":\"cpsweep\",\"unit\":" + str(r.unit) + ",\"vendor\":" + str(r.vendor) +
                     format(",\"seed\":%" PRIu64 ",\"requested\":%" PRIu64 ",\"cases\":%" PRIu64
                            ",\"golden_cases\":%" PRIu64 ",\"shard\":\"%u/%u\",\"seconds\":%.3f,\"threads\":%d"
                            ",\"departure_cap\":%" PRIu64,
                            r.seed, r.requested, r.cases, r.golden_cases, r.shard, r.shards, r.seconds, r.threads,
                            r.departure_cap) +
                     ",\"golden\":" + str(r.golden) +
                     format(",\"bounds\":{\"ulps_nearest\":%.6g,\"ulps_other\":%.6g,\"c1_margin\":%.6g,\"source\":",
                            r.bound_nearest, r.bound_directed, r.c1_margin) +
                     str(r.bound_source) + "}" + ",\"agrees\":" + (r.departed() ? "false" : "true") +
                     ",\"status\":" + (r.departed() ? "1" : "0") + ",\n\"instructions\":[";
  // The report is written in pieces as it is built, head first, then one object per instruction,
  // then the departures. No whole document is kept in memory.
  std::fputs(head.c_str(), out);
  bool first = true;
  for (const FormReport& f : r.forms) {
    std::string o = std::string(first ? "" : ",") + "\n{\"name\":" + str(f.name) +
                    format(",\"cases\":%" PRIu64 ",\"agreeing\":%" PRIu64 ",\"departing\":%" PRIu64
                           ",\"not_implemented\":%" PRIu64 ",\"faults\":%" PRIu64,
                           f.cases, f.agreeing, f.departing(), f.not_implemented, f.faults);
    first = false;
    if (f.transcendental) {
      // The overall maximum is the largest of the four per-rounding maxima. Only the per-rounding
      // values are read back.
      const double m = *std::max_element(f.max_ulps, f.max_ulps + 4);
      o += ",\"max_ulps\":" + number(m, "%.4g") + ",\"max_ulps_by_rounding\":{";
      // Every digit, so that a report read back and joined prints the same.
      for (int k = 0; k < 4; ++k) o += std::string(k ? "," : "") + "\"" + rc_names[k] + "\":" + number(f.max_ulps[k], "%.17g");
      o += format("},\"ulp_bound\":{\"nearest\":%.6g,\"other\":%.6g}", r.bound_nearest, r.bound_directed);
      o += format(",\"golden_cases\":%" PRIu64 ",\"golden_agreeing\":%" PRIu64, f.golden_cases, f.golden_agreeing);
    }
    o += ",\"classes\":{";
    bool fc = true;
    for (int k = 0; k < class_count; ++k) {
      // Classes with no cases are left out. The reader therefore treats a missing class as zero,
      // since FormReport starts with zero counts.
      if (!f.class_cases[k]) continue;
      o += format("%s\"%s\":{\"cases\":%" PRIu64 ",\"departing\":%" PRIu64 "}", fc ? "" : ",",
                  class_name(static_cast<Class>(k)), f.class_cases[k], f.class_departing[k]);
      fc = false;
    }
    o += "}}";
    std::fputs(o.c_str(), out);
  }
  std::fputs("],\n\"departures\":[", out);
  first = true;
  for (const FormReport& f : r.forms) {
    for (const DepartureRecord& d : f.departures) {
      // Departures are written as one flat array, each naming its instruction. The reader uses
      // that name to file the record under its form, which must already have appeared in
      // "instructions".
      std::string o = std::string(first ? "" : ",") + "\n{\"instruction\":" + str(f.name) +
                      ",\"rounding\":" + str(d.rounding) + format(",\"precision\":%d", d.precision) +
                      ",\"kind\":" + str(d.kind) + ",\"signal\":" + str(d.signal) + ",\"case\":" + str(d.id) +
                      format(",\"index\":%" PRIu64, d.index) + ",\"state\":" + str(d.state) +
                      ",\"unit\":" + str(d.unit) + ",\"reference\":" + str(d.reference) +
                      ",\"difference\":" + str(d.difference) +
                      ",\"ulps\":" + number(d.ulps, "%.4f") + ",\"golden\":" + (d.golden ? "true" : "false") + "}";
      std::fputs(o.c_str(), out);
      first = false;
    }
  }
  std::fputs("]}\n", out);
}

// ---- JUnit XML ---------------------------------------------------------------------

std::string xml_escape(const std::string& s) {
  std::string o;
  for (size_t i = 0; i < s.size();) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    // Multi-byte sequences pass through; everything shorter is handled one byte at a time below,
    // including malformed bytes, for which n is 0.
    const size_t n = utf8_length(s, i);
    if (n > 1) {
      o.append(s, i, n);
      i += n;
      continue;
    }
    ++i;
    switch (ch) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&apos;"; break;
      default:
        // XML 1.0 has no place for other control characters, not even escaped, nor for
        // bytes that are no UTF-8.
        if (n == 0 || (ch < 0x20 && ch != '\n' && ch != '\t') || ch == 0x7F) o += '?';
        else o += static_cast<char>(ch);
    }
  }
  return o;
}

// Each form becomes one testcase. A form fails when it has any departing case, so failures counts
// forms, not cases.
void print_junit(std::FILE* out, const Report& r) {
  uint64_t failures = 0;
  for (const FormReport& f : r.forms) failures += f.departing() != 0;
  const std::string suite = "cpsweep " + r.unit + " " + r.vendor;
  std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", out);
  std::fputs(format("<testsuites name=\"cpsweep\" tests=\"%zu\" failures=\"%" PRIu64 "\" errors=\"0\" time=\"%.3f\">\n",
                    r.forms.size(), failures, r.seconds)
                 .c_str(),
             out);
  std::fputs(("<testsuite name=\"" + xml_escape(suite) +
              format("\" tests=\"%zu\" failures=\"%" PRIu64 "\" errors=\"0\" skipped=\"0\" time=\"%.3f\">\n",
                     r.forms.size(), failures, r.seconds))
                 .c_str(),
             out);
  auto property = [&](const std::string& name, const std::string& value) {
    std::fputs(("  <property name=\"" + xml_escape(name) + "\" value=\"" + xml_escape(value) + "\"/>\n").c_str(), out);
  };
  std::fputs(" <properties>\n", out);
  property("seed", std::to_string(r.seed));
  property("cases", std::to_string(r.cases));
  property("shard", std::to_string(r.shard) + "/" + std::to_string(r.shards));
  property("golden", r.golden);
  property("bounds", format("%.2g ulp nearest, %.2g ulp other roundings: ", r.bound_nearest, r.bound_directed) +
                         r.bound_source);
  std::fputs(" </properties>\n", out);
  for (const FormReport& f : r.forms) {
    std::string name = xml_escape(f.name);
    // The testcase element is left open here so that it can be closed either at once, for a form
    // that agrees, or after a failure child.
    std::fputs(("  <testcase classname=\"cpsweep." + xml_escape(r.unit) + "\" name=\"" + name + "\" time=\"0\"").c_str(),
               out);
    if (f.departing() == 0) {
      std::fputs("/>\n", out);
      continue;
    }
    std::string type = "departs";
    // A form with both kinds is labelled "not implemented" before "faults", and only when it has
    // neither is it labelled "departs".
    if (f.not_implemented) type = "not implemented";
    else if (f.faults) type = "faults";
    std::string body;
    for (const DepartureRecord& d : f.departures) {
      body += f.name + " " + d.controls + " " + d.state + " | " + d.unit + " | " + d.reference;
      // The ulp distance is added only when it is finite, as in the text report.
      if (std::isfinite(d.ulps)) body += " | " + ulps_note(d.ulps);
      if (!d.difference.empty()) body += " | state " + d.difference;
      body += " | case " + d.id + "\n";
    }
    if (f.departures.size() < f.departing())
      body += format("%" PRIu64 " more departures\n", f.departing() - f.departures.size());
    // The message states the departing count against all cases of the form. The body lists the
    // recorded departures, one per line.
    std::fputs((">\n    <failure type=\"" + type + "\" message=\"" +
                xml_escape(format("%" PRIu64 " of %" PRIu64 " cases depart", f.departing(), f.cases)) + "\">" +
                xml_escape(body) + "</failure>\n  </testcase>\n")
                   .c_str(),
               out);
  }
  std::fputs("</testsuite>\n</testsuites>\n", out);
}

// ---- Reading JSON back -------------------------------------------------------------

namespace {

// Holds one parsed JSON value. Which fields mean anything depends on type: b for booleans, text
// for strings and numbers, items for arrays, and names with values for objects.
struct Json {
  enum Type { null, boolean, num, str, arr, obj } type = null;
  bool b = false;
  std::string text;  // a string's value, or a number as written
  std::vector<Json> items;
  // An object's members, names and values side by side (a vector of pairs would need
  // the type complete before its own definition ends).
  std::vector<std::string> names;
  std::vector<Json> values;
  // A linear search that returns the first member with the name, or null when there is none. With
  // duplicate keys, the first one wins.
  const Json* get(const char* key) const {
    for (size_t k = 0; k < names.size(); ++k)
      if (names[k] == key) return &values[k];
    return nullptr;
  }
};

// A recursive-descent reader over s, which must outlive the parser. i is the read position, and
// depth bounds how far values may nest.
struct Parser {
  const std::string& s;
  size_t i = 0;
  int depth = 0;
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  }
  // Advances only on a full match, so a failed attempt leaves i unchanged for the next one.
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    if (s.compare(i, n, word) != 0) return false;
    i += n;
    return true;
  }
  // On success i lies just past the closing quote. A raw control character, an unknown escape or a
  // missing closing quote makes it fail.
  bool string(std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    while (i < s.size() && s[i] != '"') {
      char ch = s[i++];
      if (static_cast<unsigned char>(ch) < 0x20) return false;
      if (ch != '\\') {
        out += ch;
        continue;
      }
      if (i >= s.size()) return false;
      ch = s[i++];
      switch (ch) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i + 4 > s.size()) return false;
          unsigned v = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s[i++];
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                          : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                          : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                                                      : 99u);
            if (v > 0xFFFF) return false;
          }
          if (v < 0x80) {
            out += static_cast<char>(v);
          } else if (v < 0x800) {
            out += static_cast<char>(0xC0 | v >> 6);
            out += static_cast<char>(0x80 | (v & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | v >> 12);
            out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
          }
          break;
        }
        default: return false;
      }
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
  }
  bool value(Json& v) {
    // Nesting deeper than 16 levels fails. This bounds the recursion on hostile input, while real
    // reports nest only three deep.
    if (++depth > 16) return false;
    ws();
    bool ok = false;
    if (i >= s.size()) {
      ok = false;
    } else if (s[i] == '{') {
      v.type = Json::obj;
      ++i;
      ws();
      if (i < s.size() && s[i] == '}') {
        ++i;
        ok = true;
      } else {
        while (true) {
          ws();
          std::string name;
          Json member;
          // A failure anywhere inside the object leaves ok false, and this failure spreads up
          // through every caller.
          if (!string(name)) break;
          ws();
          if (i >= s.size() || s[i++] != ':') break;
          if (!value(member)) break;
          v.names.push_back(std::move(name));
          v.values.push_back(std::move(member));
          ws();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == '}') {
            ++i;
            ok = true;
          }
          break;
        }
      }
    } else if (s[i] == '[') {
      v.type = Json::arr;
      ++i;
      ws();
      if (i < s.size() && s[i] == ']') {
        ++i;
        ok = true;
      } else {
        while (true) {
          Json item;
          if (!value(item)) break;
          v.items.push_back(std::move(item));
          ws();
          if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
          }
          if (i < s.size() && s[i] == ']') {
            ++i;
            ok = true;
          }
          break;
        }
      }
    } else if (s[i] == '"') {
      v.type = Json::str;
      ok = string(v.text);
    } else if (literal("true")) {
      v.type = Json::boolean;
      v.b = ok = true;
    } else if (literal("false")) {
      v.type = Json::boolean;
      ok = true;
    } else if (literal("null")) {
      ok = true;
    } else {
      const size_t start = i;
      while (i < s.size() && std::strchr("+-0123456789.eE", s[i])) ++i;
      v.type = Json::num;
      v.text = s.substr(start, i - start);
      ok = i > start;
    }
    --depth;
    return ok;
  }
};

// Accepts digits only, so a sign, fraction or exponent is rejected. Overflow past 64 bits is
// caught through errno.
bool get_u64(const Json& o, const char* key, uint64_t& v) {
  const Json* j = o.get(key);
  if (!j || j->type != Json::num || j->text.empty() || j->text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  errno = 0;
  v = std::strtoull(j->text.c_str(), nullptr, 10);
  return errno == 0;
}
bool get_double(const Json& o, const char* key, double& v) {
  const Json* j = o.get(key);
  if (!j) return false;
  // null stands for a non-finite value, written that way by number(), and comes back as NaN.
  if (j->type == Json::null) {
    v = NAN;
    return true;
  }
  if (j->type != Json::num) return false;
  char* end = nullptr;
  v = std::strtod(j->text.c_str(), &end);
  // The whole lexeme must convert. Something like "1.2.3" stops early and is rejected.
  return *end == 0;
}
bool get_string(const Json& o, const char* key, std::string& v) {
  const Json* j = o.get(key);
  if (!j || j->type != Json::str) return false;
  v = j->text;
  return true;
}

}  // namespace

// Rebuilds a Report from print_json's output. Every field that print_json writes must be present
// with the right type. Form-derived flags, such as transcendental, are taken from the op table
// rather than the file.
bool parse_json_report(const std::string& text, Report& r, std::string& error) {
  Parser p{text};
  Json root;
  // The error is set before any check and cleared only at the end. Every early return therefore
  // carries this message.
  error = "not a cpsweep JSON report";
  if (!p.value(root) || root.type != Json::obj) return false;
  p.ws();
  // Anything after the root value, apart from whitespace, rejects the document.
  if (p.i != text.size()) return false;
  std::string program, shard;
  if (!get_string(root, "program", program) || program != "cpsweep") return false;
  uint64_t threads = 0, cap = 0;
  const Json* bounds = root.get("bounds");
  const Json* forms = root.get("instructions");
  const Json* deps = root.get("departures");
  if (!get_string(root, "unit", r.unit) || !get_string(root, "vendor", r.vendor) || !get_u64(root, "seed", r.seed) ||
      !get_u64(root, "requested", r.requested) || !get_u64(root, "cases", r.cases) ||
      !get_u64(root, "golden_cases", r.golden_cases) || !get_string(root, "shard", shard) ||
      !get_double(root, "seconds", r.seconds) || !get_u64(root, "threads", threads) ||
      !get_u64(root, "departure_cap", cap) || !get_string(root, "golden", r.golden) || !bounds ||
      bounds->type != Json::obj || !get_double(*bounds, "ulps_nearest", r.bound_nearest) ||
      !get_double(*bounds, "ulps_other", r.bound_directed) || !get_double(*bounds, "c1_margin", r.c1_margin) ||
      !get_string(*bounds, "source", r.bound_source) || !forms || forms->type != Json::arr || !deps ||
      deps->type != Json::arr)
    return false;
  // The thread count is capped at 2^20 so that the narrowing to int stays in range.
  r.threads = static_cast<int>(std::min<uint64_t>(threads, 1 << 20));
  r.departure_cap = cap;
  // The shard must read as k/n with 1 <= k <= n. merge_reports relies on this when it indexes seen
  // by the shard number.
  if (std::sscanf(shard.c_str(), "%u/%u", &r.shard, &r.shards) != 2 || r.shard < 1 || r.shard > r.shards) return false;
  r.forms.clear();
  std::map<std::string, size_t> by_name;
  for (const Json& f : forms->items) {
    FormReport x;
    if (f.type != Json::obj || !get_string(f, "name", x.name) || !get_u64(f, "cases", x.cases) ||
        !get_u64(f, "agreeing", x.agreeing) || !get_u64(f, "not_implemented", x.not_implemented) ||
        !get_u64(f, "faults", x.faults) || x.agreeing > x.cases || find_op(x.name) == Op::count || by_name.count(x.name))
      return false;
    x.transcendental = info(find_op(x.name)).group == Group::transcendental;
    if (x.transcendental) {
      const Json* m = f.get("max_ulps_by_rounding");
      if (!m || m->type != Json::obj || !get_u64(f, "golden_cases", x.golden_cases) ||
          !get_u64(f, "golden_agreeing", x.golden_agreeing))
        return false;
      for (int k = 0; k < 4; ++k)
        if (!get_double(*m, rc_names[k], x.max_ulps[k])) return false;
    }
    const Json* classes = f.get("classes");
    if (!classes || classes->type != Json::obj) return false;
    for (size_t member = 0; member < classes->names.size(); ++member) {
      const std::string& name = classes->names[member];
      const Json& c = classes->values[member];
      int k = 0;
      while (k < class_count && name != class_name(static_cast<Class>(k))) ++k;
      if (k == class_count || c.type != Json::obj || !get_u64(c, "cases", x.class_cases[k]) ||
          !get_u64(c, "departing", x.class_departing[k]))
        return false;
    }
    by_name[x.name] = r.forms.size();
    r.forms.push_back(std::move(x));
  }
  for (const Json& d : deps->items) {
    DepartureRecord x;
    std::string form;
    uint64_t precision = 0;
    if (d.type != Json::obj || !get_string(d, "instruction", form) || !by_name.count(form) ||
        !get_string(d, "rounding", x.rounding) || rc_index(x.rounding) < 0 || !get_u64(d, "precision", precision) ||
        !get_string(d, "kind", x.kind) || !get_string(d, "signal", x.signal) || !get_string(d, "case", x.id) ||
        !get_u64(d, "index", x.index) || !get_string(d, "state", x.state) || !get_string(d, "unit", x.unit) ||
        !get_string(d, "reference", x.reference) || !get_string(d, "difference", x.difference) || !get_double(d, "ulps", x.ulps) || !d.get("golden") ||
        d.get("golden")->type != Json::boolean)
      return false;
    x.golden = d.get("golden")->b;
    x.precision = static_cast<int>(precision);
    x.controls = x.rounding;
    // Controls are rebuilt the same way controls_text built them, so the text lines of a joined
    // report match the ones that were originally printed.
    if (info(find_op(form)).precision_control) x.controls += "/" + std::to_string(x.precision);
    r.forms[by_name[form]].departures.push_back(std::move(x));
  }
  error.clear();
  return true;
}

// Joins the shard reports of one run into a single report. The parts may come in any order, but
// each shard from 1 to shards must appear exactly once.
bool merge_reports(const std::vector<Report>& parts, Report& whole, std::string& error) {
  if (parts.empty()) {
    error = "no reports to join";
    return false;
  }
  const Report& a = parts[0];
  // Indexed by shard number from 1 to shards, so slot 0 is left unused. parse_json_report has
  // already kept every shard in that range.
  std::vector<bool> seen(a.shards + 1, false);
  for (const Report& p : parts) {
    if (p.unit != a.unit || p.vendor != a.vendor || p.seed != a.seed || p.requested != a.requested ||
        p.golden != a.golden || p.shards != a.shards || p.departure_cap != a.departure_cap ||
        p.bound_nearest != a.bound_nearest || p.bound_directed != a.bound_directed || p.forms.size() != a.forms.size()) {
      error = "the reports are not of one run (unit, vendor, seed, cases, golden table, shards or instructions differ)";
      return false;
    }
    for (size_t k = 0; k < p.forms.size(); ++k)
      if (p.forms[k].name != a.forms[k].name) {
        error = "the reports are not of one run (instructions differ)";
        return false;
      }
    if (seen[p.shard]) {
      error = "shard " + std::to_string(p.shard) + "/" + std::to_string(p.shards) + " is given twice";
      return false;
    }
    seen[p.shard] = true;
  }
  for (uint32_t k = 1; k <= a.shards; ++k)
    if (!seen[k]) {
      error = "shard " + std::to_string(k) + "/" + std::to_string(a.shards) + " is missing";
      return false;
    }
  // Starts from the first part so that the run settings and form names carry over. The counts are
  // then zeroed, and the loop below sums them up again.
  whole = a;
  whole.shard = whole.shards = 1;
  whole.cases = whole.golden_cases = 0;
  whole.seconds = 0;
  whole.threads = 0;
  for (FormReport& f : whole.forms) {
    FormReport empty;
    empty.name = f.name;
    empty.transcendental = f.transcendental;
    f = std::move(empty);
  }
  for (const Report& p : parts) {
    whole.cases += p.cases;
    whole.golden_cases += p.golden_cases;
    whole.seconds = std::max(whole.seconds, p.seconds);  // the shards ran side by side
    // The joined report shows the highest thread count any shard used, not a sum.
    whole.threads = std::max(whole.threads, p.threads);
    for (size_t k = 0; k < p.forms.size(); ++k) {
      FormReport& w = whole.forms[k];
      const FormReport& f = p.forms[k];
      w.cases += f.cases;
      w.agreeing += f.agreeing;
      w.golden_cases += f.golden_cases;
      w.golden_agreeing += f.golden_agreeing;
      w.not_implemented += f.not_implemented;
      w.faults += f.faults;
      for (int c = 0; c < class_count; ++c) {
        w.class_cases[c] += f.class_cases[c];
        w.class_departing[c] += f.class_departing[c];
      }
      for (int c = 0; c < 4; ++c) w.max_ulps[c] = std::max(w.max_ulps[c], f.max_ulps[c]);
      // Departures are concatenated here, and their order is settled only after every part has
      // been added.
      w.departures.insert(w.departures.end(), f.departures.begin(), f.departures.end());
    }
  }
  for (FormReport& w : whole.forms) {
    // Sorting by case index makes the joined list independent of the order the parts were given
    // in, and equal indices keep their part order. Golden cases, at 2^62 and above, sort after the
    // swept ones.
    std::stable_sort(w.departures.begin(), w.departures.end(),
                     [](const DepartureRecord& x, const DepartureRecord& y) { return x.index < y.index; });
    // Each form is cut back to the run's cap, where 0 means no cap, so a joined report lists no
    // more departures than a single run would.
    if (whole.departure_cap != 0 && w.departures.size() > whole.departure_cap) w.departures.resize(whole.departure_cap);
  }
  return true;
}

}  // namespace qvr::sweep
