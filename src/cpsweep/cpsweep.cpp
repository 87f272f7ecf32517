// The program: options, the golden table, the progress bar and the reports.
#include "cpsweep/cpsweep.hpp"

#include <cpuid.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <memory>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "cpsweep/isolation.hpp"
#include "cpsweep/recording.hpp"
#include "cpsweep/reference.hpp"
#include "cpsweep/report.hpp"

namespace qvr::sweep {

namespace {

constexpr const char* version_text = "cpsweep 1.0 (QVR utility disk)";

constexpr const char* usage_text =
    "usage: cpsweep [options]\n"
    "       cpsweep --case ID... | --case-file FILE   run those cases again, in full\n"
    "       cpsweep --merge FILE...                    join the JSON reports of shards\n"
    "Sweeps this machine's x87 unit against an exact reference and lists, bit for bit,\n"
    "where it departs.\n"
    "\n"
    "  --seed N          seed of the random operands (default 1)\n"
    "  --cases N         cases spread over the instructions (default 4M; k and M\n"
    "                    multiply by a thousand and a million); the golden table's\n"
    "                    cases come on top\n"
    "  --only NAME,...   only these instructions: a mnemonic (every form of it) or a\n"
    "                    form as --list names it\n"
    "  --threads N       worker threads, 1 to 256 (default: every core)\n"
    "  --shard K/N       run only the K-th of N disjoint parts of the sweep\n"
    "  --all             list every departure, not the first 20 of each instruction\n"
    "  --json            the report as JSON\n"
    "  --junit FILE      also write the report as JUnit XML, one test case a form\n"
    "  --golden FILE     the golden table of the transcendentals (default: the one of\n"
    "                    this processor's vendor beside the program)\n"
    "  --unit NAME       x87 (default), or a simulated faulty unit: double-only,\n"
    "                    ignore-precision, fstp-no-pop, fcomp-no-pop,\n"
    "                    fadd-writes-st1, fld-overwrites, fpatan-no-pop,\n"
    "                    fsub-swapped, no-stack-fault, tiny-before-rounding,\n"
    "                    overflow-no-rebias\n"
    "  --case ID         run the case a departure names (seed:FORM:index) again and\n"
    "                    print it in full; may be given many times\n"
    "  --case-file FILE  the same for every case named in FILE (one a line, or a report)\n"
    "  --merge FILE...   join the JSON reports of the shards of one run into its report\n"
    "  --list            list the instruction forms and their fixed cases\n"
    "  --image FILE      write a bootable disk image that runs the cases on any PC\n"
    "                    from a 386 on (--seed, --cases, --only; default: a floppy full)\n"
    "  --record FILE     run the cases here and record the outcomes, unjudged\n"
    "  --judge FILE      judge the outcomes of an image or recording (--all, --json,\n"
    "                    --junit)\n"
    "  -h, --help        this text\n"
    "  --version         the program's version\n"
    "\n"
    "Exit status: 0 the unit agrees everywhere, 1 it departs, 2 usage error or a report\n"
    "that cannot be written.\n";

constexpr uint64_t max_cases = 1'000'000'000'000'000'000ULL;  // case indices stay below the golden ones
constexpr uint32_t max_shards = 1'000'000;

}  // namespace

// A count with an optional k or M; false when it is no number or does not fit 64 bits.
bool parse_count(const std::string& text, uint64_t& value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  const std::string rest(end);
  uint64_t scale = 1;
  if (rest == "k" || rest == "K") scale = 1000;
  else if (rest == "M" || rest == "m") scale = 1000000;
  else if (!rest.empty()) return false;
  if (v > UINT64_MAX / scale) return false;
  value = v * scale;
  return true;
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Adds the forms `name` selects (a form's full name, or a mnemonic for all its
// forms); false when it names none.
bool add_ops(const std::string& name, std::vector<Op>& ops) {
  const std::string want = upper(name);
  bool found = false;
  for (int i = 0; i < op_count; ++i) {
    const std::string full = upper(info(op_at(i)).name);
    const std::string mnemonic = full.substr(0, full.find(' '));
    if (full == want || mnemonic == want) {
      if (std::find(ops.begin(), ops.end(), op_at(i)) == ops.end()) ops.push_back(op_at(i));
      found = true;
    }
  }
  return found;
}

// A --only list is split on commas, but some forms' names hold one ("FSUB st(i),st"):
// where two neighbouring pieces joined by their comma name a form, they are that one
// name.
bool select_ops(const std::string& list, std::vector<Op>& ops, std::string& bad) {
  std::vector<std::string> pieces(1);
  for (char ch : list) {
    if (ch == ',') pieces.emplace_back();
    else pieces.back() += ch;
  }
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (k + 1 < pieces.size() && add_ops(pieces[k] + "," + pieces[k + 1], ops)) {
      ++k;
    } else if (!add_ops(pieces[k], ops)) {
      bad = pieces[k];
      return false;
    }
  }
  std::sort(ops.begin(), ops.end());
  return !ops.empty();
}

namespace {

std::string exe_directory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string p(path);
  return p.substr(0, p.rfind('/'));
}

bool parse_f80(const std::string& text, X87Value& x) {
  unsigned se;
  unsigned long long mant;
  if (std::sscanf(text.c_str(), "%4X:%16llX", &se, &mant) != 2 || text.size() != 21) return false;
  x = X87Value{mant, static_cast<uint16_t>(se)};
  return true;
}

std::string hex16(uint64_t v, int digits) {
  char t[24];
  std::snprintf(t, sizeof t, "%0*" PRIX64, digits, v);
  return t;
}

// A progress bar on the terminal for runs longer than a second.
struct ProgressBar {
  std::FILE* err;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool shown = false;
  void operator()(uint64_t done, uint64_t total) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (done >= total) {
      if (shown) std::fprintf(err, "\r%*s\r", 72, "");
      shown = false;
      return;
    }
    if (elapsed < 1.0) return;
    shown = true;
    const int width = 40;
    const int filled = total ? static_cast<int>(width * done / total) : width;
    std::fprintf(err, "\r[%.*s%*s] %3d%% %" PRIu64 "/%" PRIu64 " cases", filled,
                 "########################################", width - filled, "",
                 static_cast<int>(total ? 100 * done / total : 100), done, total);
    std::fflush(err);
  }
};

}  // namespace

std::string cpu_vendor() {
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return "unknown";
  char v[13];
  std::memcpy(v, &b, 4);
  std::memcpy(v + 4, &d, 4);
  std::memcpy(v + 8, &c, 4);
  v[12] = 0;
  return v;
}

std::string format_golden(const GoldenEntry& g) {
  return std::string(info(g.c.op).name) + " " + rc_name(g.c.rc) + " " + g.c.a.hex() + " " + g.c.b.hex() + " " +
         g.o.r0.hex() + " " + g.o.r1.hex() + " " + hex16(g.o.sw, 4);
}

bool read_golden(const std::string& path, std::vector<GoldenEntry>& entries, int& bad_line) {
  std::ifstream in(path);
  bad_line = 0;
  if (!in) return false;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string name, rc, a, b, r0, r1, swtext;
    GoldenEntry g;
    if (!(ls >> name >> rc >> a >> b >> r0 >> r1 >> swtext)) {
      bad_line = number;
      return false;
    }
    g.c.op = find_op(name);
    int rci = -1;
    for (int k = 0; k < 4; ++k)
      if (rc == rc_name(static_cast<Rc>(k))) rci = k;
    char* end = nullptr;
    const unsigned long swv = std::strtoul(swtext.c_str(), &end, 16);
    if (g.c.op == Op::count || info(g.c.op).group != Group::transcendental || rci < 0 || !parse_f80(a, g.c.a) ||
        !parse_f80(b, g.c.b) || !parse_f80(r0, g.o.r0) || !parse_f80(r1, g.o.r1) || *end != 0 || swv > 0xFFFF) {
      bad_line = number;
      return false;
    }
    g.c.rc = static_cast<Rc>(rci);
    g.o.sw = static_cast<uint16_t>(swv);
    entries.push_back(g);
  }
  return true;
}

std::vector<Case> golden_cases(uint64_t seed, int per_control) {
  std::vector<Case> cases;
  for (int i = 0; i < op_count; ++i) {
    const Op op = op_at(i);
    if (info(op).group != Group::transcendental) continue;
    for (int k = 0; k < 4 * per_control; ++k) {
      // Random operands far beyond any sweep's cases, so the table does not move with
      // the grid; on the default stack (a over b, nothing unmasked), since a table's
      // line keeps only the operands and the rounding.
      const Case made = make_case(op, (1ULL << 40) + static_cast<uint64_t>(k), seed);
      Case c;
      c.op = op;
      c.rc = static_cast<Rc>(k % 4);
      c.a = made.a;
      c.b = made.b;
      cases.push_back(c);
    }
  }
  return cases;
}

namespace {

// Flushes a report's stream; false with the reason when it could not be written.
bool finish_output(std::FILE* f, std::string& reason) {
  errno = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) {
    reason = std::strerror(errno ? errno : EIO);
    return false;
  }
  return true;
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  text = ss.str();
  return !in.bad();
}

// The case identifiers in a file: the departures of a text report (they end with
// " | case ID"), or else one identifier a line (blank lines and # comments aside).
std::vector<std::string> ids_in(const std::string& text) {
  std::vector<std::string> ids;
  const bool report = text.find(" | case ") != std::string::npos;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (report) {
      const size_t at = line.rfind(" | case ");
      if (at == std::string::npos) continue;
      line = line.substr(at + 8);
    }
    const size_t b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos || line[b] == '#') continue;
    ids.push_back(line.substr(b, e - b + 1));
  }
  return ids;
}

// Runs named cases again and prints each in full: every bit the unit and the
// reference give, which of them the instruction defines, and the verdict.
int replay(const std::vector<std::string>& ids, const Unit& unit, const std::string& unit_name,
           const std::vector<GoldenEntry>& golden, std::FILE* out, std::FILE* err) {
  std::vector<std::pair<CaseId, std::string>> cases;
  for (const std::string& text : ids) {
    CaseId id;
    if (!parse_case_id(text, id)) {
      std::fprintf(err, "cpsweep: '%s' is not a case identifier (seed:FORM:index, as a departure names it)\n",
                   text.c_str());
      return 2;
    }
    cases.emplace_back(id, text);
  }
  bool departed = false;
  for (const auto& [id, text] : cases) {
    Case c;
    Departure d;
    bool ok;
    if (id.golden) {
      uint64_t k = 0;
      const GoldenEntry* g = nullptr;
      for (const GoldenEntry& e : golden)
        if (e.c.op == id.op && k++ == id.index) g = &e;
      if (!g) {
        std::fprintf(err, "cpsweep: the golden table has no entry %s\n", text.c_str());
        return 2;
      }
      c = g->c;
      d.c = c;
      d.reference = g->o;
      d.fault = run_isolated(unit, c, d.unit);
      d.ulps = d.fault ? NAN : ulp_distance(c, d.unit);
      ok = !d.fault && agree_results(c.op, d.unit, g->o);
    } else {
      c = make_case(id.op, id.index, id.seed);
      ok = judge(unit, c, d);
    }
    const OpInfo& i = info(c.op);
    departed |= !ok;
    std::fprintf(out, "case %s: %s, rounding %s, precision %d, on the %s unit\n", case_id(id.seed, id.op,
                 id.golden ? (1ULL << 62) + id.index : id.index).c_str(), i.name, rc_name(c.rc), pc_bits(c.pc),
                 unit_name.c_str());
    std::fprintf(out, "  before:    %s\n", state_text(c).c_str());
    if (d.fault)
      std::fprintf(out, "  unit:      %s (%s)\n", d.fault == SIGILL ? "not implemented" : "faults", signal_name(d.fault));
    else
      std::fprintf(out, "  unit:      %s\n", full_outcome_text(d.unit, c.op).c_str());
    // A golden table records the results, not the whole state.
    std::fprintf(out, "  %-10s %s\n", id.golden ? "golden:" : "reference:",
                 (id.golden ? outcome_text(c.op, d.reference) : full_outcome_text(d.reference, c.op)).c_str());
    std::string judged = "sw bits " + hex16(judged_sw(c.op), 4);
    if (i.outputs & out_r0) judged += ", st0";
    if (i.outputs & out_r1) judged += ", st1";
    if (i.outputs & out_mem) judged += ", mem";
    if (i.outputs & out_eflags) judged += ", ZF PF CF";
    if (i.outputs & out_ax) judged += ", AX";
    if (i.outputs & out_image) judged += ", the image";
    if (id.golden) {
      judged += " (bit for bit against the golden table)";
    } else {
      judged += ", and the rest of the state: registers, tags, TOP, CW, flags";
      if (i.group == Group::transcendental) judged += "; the results in ulps, PE UE C1 from the exact value";
    }
    std::fprintf(out, "  judged:    %s\n", judged.c_str());
    std::string verdict = ok ? "agrees" : d.fault ? "departs: the unit faults" : "departs";
    if (std::isfinite(d.ulps) && i.group == Group::transcendental) {
      char t[96];
      std::snprintf(t, sizeof t, " (%.4g ulp from the exact value, bound %.2g)", d.ulps, ulp_bound(c.rc));
      verdict += t;
    }
    std::fprintf(out, "  verdict:   %s\n", verdict.c_str());
  }
  return departed ? 1 : 0;
}

}  // namespace

int cpsweep_run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool err_terminal);

int cpsweep(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool err_terminal) {
  try {
    return cpsweep_run(args, out, err, err_terminal);
  } catch (const std::bad_alloc&) {
    if (std::find(args.begin(), args.end(), "--all") != args.end())
      std::fprintf(err, "cpsweep: out of memory (with --all, every departure is kept: leave it out or run fewer cases)\n");
    else
      std::fprintf(err, "cpsweep: out of memory (run fewer cases)\n");
    return 2;
  }
}

int cpsweep_run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool err_terminal) {
  if (const auto status = recording_command(args, out, err)) return *status;
  SweepOptions options;
  options.threads = static_cast<int>(std::max(1u, std::min(256u, std::thread::hardware_concurrency())));
  bool json = false, list = false, merge = false;
  std::string unit_name = "x87", golden_path, junit_path;
  std::vector<std::string> case_ids, merge_files;
  auto usage_error = [&](const std::string& message) {
    std::fprintf(err, "cpsweep: %s\n%s", message.c_str(), usage_text);
    return 2;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(usage_text, out);
      return 0;
    } else if (a == "--version") {
      std::fprintf(out, "%s\n", version_text);
      return 0;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--all") {
      options.departure_cap = 0;
    } else if (a == "--seed") {
      if (!value(v) || !parse_count(v, options.seed))
        return usage_error("--seed needs a number from 0 to 18446744073709551615");
    } else if (a == "--cases") {
      if (!value(v) || !parse_count(v, options.cases) || options.cases == 0 || options.cases > max_cases)
        return usage_error("--cases needs a number from 1 to 1000000000000000000 (10^18)");
    } else if (a == "--threads") {
      uint64_t n;
      if (!value(v) || !parse_count(v, n) || n == 0 || n > 256) return usage_error("--threads needs 1 to 256");
      options.threads = static_cast<int>(n);
    } else if (a == "--shard") {
      uint64_t k = 0, n = 0;
      const size_t slash = value(v) ? v.find('/') : std::string::npos;
      if (slash == std::string::npos || !parse_count(v.substr(0, slash), k) || !parse_count(v.substr(slash + 1), n) ||
          v.find_first_not_of("0123456789/") != std::string::npos || n == 0 || n > max_shards || k == 0 || k > n)
        return usage_error("--shard needs K/N, 1 <= K <= N <= 1000000");
      options.shard = static_cast<uint32_t>(k);
      options.shards = static_cast<uint32_t>(n);
    } else if (a == "--only") {
      std::string bad;
      if (!value(v)) return usage_error("--only needs instruction names");
      if (!select_ops(v, options.ops, bad)) return usage_error("no instruction named '" + bad + "' (see --list)");
    } else if (a == "--unit") {
      if (!value(unit_name) || !make_unit(unit_name)) return usage_error("--unit is one of " + unit_names());
    } else if (a == "--golden") {
      if (!value(golden_path)) return usage_error("--golden needs a file");
    } else if (a == "--junit") {
      if (!value(junit_path) || junit_path.empty()) return usage_error("--junit needs a file");
    } else if (a == "--case") {
      if (!value(v)) return usage_error("--case needs a case identifier (seed:FORM:index)");
      case_ids.push_back(v);
    } else if (a == "--case-file") {
      std::string text;
      if (!value(v)) return usage_error("--case-file needs a file");
      if (!read_file(v, text)) {
        std::fprintf(err, "cpsweep: cannot read %s: %s\n", v.c_str(), std::strerror(errno ? errno : EIO));
        return 2;
      }
      const std::vector<std::string> ids = ids_in(text);
      if (ids.empty()) return usage_error(v + " names no case");
      case_ids.insert(case_ids.end(), ids.begin(), ids.end());
    } else if (a == "--merge") {
      merge = true;
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) merge_files.push_back(args[++i]);
      if (merge_files.empty()) return usage_error("--merge needs the JSON reports of the shards");
    } else {
      return usage_error("unknown option '" + a + "'");
    }
  }
  if (list) {
    std::fprintf(out, "%-16s %-10s %-20s %-12s %s\n", "instruction", "opcode", "controls", "fixed cases", "class");
    for (int i = 0; i < op_count; ++i) {
      const OpInfo& oi = info(op_at(i));
      std::fprintf(out, "%-16s %-10s %-20s %-12" PRIu64 " %s\n", oi.name, encoding_text(op_at(i)).c_str(),
                   oi.precision_control ? "rounding, precision" : "rounding", grid_size(op_at(i)),
                   oi.alias ? "alias encoding" : "documented");
    }
    std::fprintf(out, "%d forms, %d of them alias encodings\n", op_count, alias_count());
    std::string reason;
    if (!finish_output(out, reason)) {
      std::fprintf(err, "cpsweep: cannot write the list: %s\n", reason.c_str());
      return 2;
    }
    return 0;
  }

  // The JUnit file is opened before the run, so a path that cannot be written costs
  // no sweep.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> junit(nullptr, std::fclose);
  if (!junit_path.empty()) {
    junit.reset(std::fopen(junit_path.c_str(), "w"));
    if (!junit) {
      std::fprintf(err, "cpsweep: cannot write %s: %s\n", junit_path.c_str(), std::strerror(errno));
      return 2;
    }
  }

  Report report;
  int status = 0;
  if (merge) {
    std::vector<Report> parts;
    for (const std::string& path : merge_files) {
      std::string text, error;
      if (!read_file(path, text)) {
        std::fprintf(err, "cpsweep: cannot read %s: %s\n", path.c_str(), std::strerror(errno ? errno : EIO));
        return 2;
      }
      Report r;
      if (!parse_json_report(text, r, error)) {
        std::fprintf(err, "cpsweep: %s: %s\n", path.c_str(), error.c_str());
        return 2;
      }
      parts.push_back(std::move(r));
    }
    std::string error;
    if (!merge_reports(parts, report, error)) {
      std::fprintf(err, "cpsweep: cannot join the reports: %s\n", error.c_str());
      return 2;
    }
  } else {
    // The golden table of this vendor's units, when there is one.
    const std::string vendor = cpu_vendor();
    std::vector<GoldenEntry> golden;
    std::string golden_note;
    const bool explicit_golden = !golden_path.empty();
    if (!explicit_golden) golden_path = exe_directory() + "/cpsweep-" + vendor + ".golden";
    int bad_line = 0;
    if (read_golden(golden_path, golden, bad_line)) {
      golden_note = "bit for bit against " + golden_path;
      options.golden = &golden;
    } else if (bad_line != 0) {
      std::fprintf(err, "cpsweep: %s: line %d is not a golden table line\n", golden_path.c_str(), bad_line);
      return 2;
    } else if (explicit_golden) {
      std::fprintf(err, "cpsweep: cannot read %s\n", golden_path.c_str());
      return 2;
    } else {
      golden_note = "no golden table for " + vendor + ": transcendentals judged against the exact value only";
    }
    const auto unit = make_unit(unit_name);
    if (!case_ids.empty()) {
      status = replay(case_ids, *unit, unit_name, golden, out, err);
      std::string reason;
      if (status != 2 && !finish_output(out, reason)) {
        std::fprintf(err, "cpsweep: cannot write the cases: %s\n", reason.c_str());
        return 2;
      }
      return status;
    }
    ProgressBar bar{err};
    if (err_terminal && !json) options.progress = std::ref(bar);
    const SweepResult r = run_sweep(*unit, options);
    report = make_report(r, options, unit_name, vendor, golden_note);
  }
  status = report.departed() ? 1 : 0;
  if (json)
    print_json(out, report);
  else
    print_text(out, report);
  std::string reason;
  if (!finish_output(out, reason)) {
    std::fprintf(err, "cpsweep: cannot write the report: %s\n", reason.c_str());
    return 2;
  }
  if (junit) {
    print_junit(junit.get(), report);
    std::FILE* f = junit.release();
    if (!finish_output(f, reason) || std::fclose(f) != 0) {
      if (reason.empty()) reason = std::strerror(errno);
      std::fprintf(err, "cpsweep: cannot write %s: %s\n", junit_path.c_str(), reason.c_str());
      return 2;
    }
  }
  return status;
}

}  // namespace qvr::sweep
