// The program: options, the golden table, the progress bar and the reports.
#include "cpsweep/cpsweep.hpp"

#include <cpuid.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "cpsweep/reference.hpp"

namespace qvr::sweep {

namespace {

constexpr const char* version_text = "cpsweep 1.0 (QVR utility disk)";

constexpr const char* usage_text =
    "usage: cpsweep [options]\n"
    "Sweeps this machine's x87 unit against an exact reference and lists, bit for bit,\n"
    "where it departs.\n"
    "\n"
    "  --seed N          seed of the random operands (default 1)\n"
    "  --cases N         cases in all, spread over the instructions (default 4M;\n"
    "                    k and M multiply by a thousand and a million)\n"
    "  --only NAME,...   only these instructions: a mnemonic (every form of it) or a\n"
    "                    form as --list names it\n"
    "  --threads N       worker threads (default: every core)\n"
    "  --all             list every departure, not the first 20 of each instruction\n"
    "  --json            the report as JSON\n"
    "  --golden FILE     the golden table of the transcendentals (default: the one of\n"
    "                    this processor's vendor beside the program)\n"
    "  --unit NAME       x87 (default), or a simulated faulty unit: double-only,\n"
    "                    ignore-precision, fstp-no-pop, fcomp-no-pop,\n"
    "                    fadd-writes-st1, fld-overwrites, fpatan-no-pop\n"
    "  --list            list the instruction forms and their fixed cases\n"
    "  -h, --help        this text\n"
    "  --version         the program's version\n"
    "\n"
    "Exit status: 0 the unit agrees everywhere, 1 it departs, 2 usage error.\n";

bool parse_count(const std::string& text, uint64_t& value) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  std::string rest(end);
  if (rest == "k" || rest == "K") v *= 1000;
  else if (rest == "M" || rest == "m") v *= 1000000;
  else if (!rest.empty()) return false;
  value = v;
  return true;
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

bool select_ops(const std::string& list, std::vector<Op>& ops, std::string& bad) {
  std::stringstream ss(list);
  std::string name;
  while (std::getline(ss, name, ',')) {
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
    if (!found) {
      bad = name;
      return false;
    }
  }
  std::sort(ops.begin(), ops.end());
  return !ops.empty();
}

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

// The source operand as the instruction reads it.
std::string operands_text(const Case& c) {
  const OpInfo& i = info(c.op);
  std::string s = "a=" + c.a.hex();
  switch (i.form) {
    case Form::m32: s += " m=" + hex16(c.m & 0xFFFFFFFF, 8); break;
    case Form::m64: s += " m=" + hex16(c.m, 16); break;
    case Form::i16: s += " m=" + std::to_string(static_cast<int16_t>(c.m)); break;
    case Form::i32: s += " m=" + std::to_string(static_cast<int32_t>(c.m)); break;
    case Form::i64: s += " m=" + std::to_string(static_cast<int64_t>(c.m)); break;
    case Form::m80:
    case Form::bcd: s += " m=" + c.b.hex(); break;
    case Form::reg: s += " b=" + c.b.hex(); break;
    case Form::none: break;
  }
  if (i.group == Group::constant) s.clear();
  if (i.group == Group::load) s = s.substr(s.find(' ') + 1);  // the bystander st(0) says nothing
  return s;
}

std::string outcome_text(Op op, const Outcome& o) {
  const OpInfo& i = info(op);
  std::string s;
  if (i.outputs & out_r0) s += o.r0.hex() + " ";
  if (i.outputs & out_r1) s += o.r1.hex() + " ";
  if (i.outputs & out_mem) {
    switch (i.form) {
      case Form::m32: s += "m=" + hex16(o.mem.significand & 0xFFFFFFFF, 8) + " "; break;
      case Form::i16: s += "m=" + hex16(o.mem.significand & 0xFFFF, 4) + " "; break;
      case Form::i32: s += "m=" + hex16(o.mem.significand & 0xFFFFFFFF, 8) + " "; break;
      case Form::m64:
      case Form::i64: s += "m=" + hex16(o.mem.significand, 16) + " "; break;
      default: s += "m=" + o.mem.hex() + " "; break;
    }
  }
  if (i.outputs & out_eflags) {
    s += "ZF" + std::to_string((o.eflags & eflag::zf) != 0) + " PF" + std::to_string((o.eflags & eflag::pf) != 0) +
         " CF" + std::to_string((o.eflags & eflag::cf) != 0) + " ";
  }
  s += "sw=" + hex16(o.sw & i.sw_mask, 4);
  return s;
}

std::string controls_text(const Case& c) {
  std::string s = rc_name(c.rc);
  if (info(c.op).precision_control) s += "/" + std::to_string(pc_bits(c.pc));
  return s;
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
      // Random cases far beyond any sweep's, so the table does not move with the grid.
      Case c = make_case(op, (1ULL << 40) + static_cast<uint64_t>(k), seed);
      c.rc = static_cast<Rc>(k % 4);
      cases.push_back(c);
    }
  }
  return cases;
}

void print_summary(std::FILE* out, const SweepResult& r, const std::string& header) {
  std::fprintf(out, "%s\n\n", header.c_str());
  std::fprintf(out, "%-12s %10s %10s %9s  %s\n", "instruction", "cases", "agreeing", "departing", "notes");
  uint64_t cases = 0, agreeing = 0, departing = 0;
  for (Op op : r.ops) {
    const OpTally& t = r.tallies[static_cast<size_t>(op)];
    std::string notes;
    if (info(op).group == Group::transcendental) {
      char text[128];
      std::snprintf(text, sizeof text, "max ulp %.3f nearest, %.3f %.3f %.3f down up zero", t.max_ulps_by_rc[0],
                    t.max_ulps_by_rc[1], t.max_ulps_by_rc[2], t.max_ulps_by_rc[3]);
      notes = text;
      if (t.golden_cases)
        notes += ", golden " + std::to_string(t.golden_agreeing) + "/" + std::to_string(t.golden_cases);
    }
    std::string classes;
    for (int k = 0; k < class_count; ++k)
      if (t.class_departing[k])
        classes += std::string(classes.empty() ? "" : ", ") + class_name(static_cast<Class>(k)) + " " +
                   std::to_string(t.class_departing[k]) + "/" + std::to_string(t.class_cases[k]);
    if (!classes.empty()) notes += (notes.empty() ? "" : "; ") + classes;
    const uint64_t c = t.cases + t.golden_cases, a = t.agreeing + t.golden_agreeing;
    std::fprintf(out, "%-12s %10" PRIu64 " %10" PRIu64 " %9" PRIu64 "  %s\n", info(op).name, c, a, c - a,
                 notes.c_str());
    cases += c;
    agreeing += a;
    departing += c - a;
  }
  std::fprintf(out, "%-12s %10" PRIu64 " %10" PRIu64 " %9" PRIu64 "\n", "all", cases, agreeing, departing);
}

void print_departures(std::FILE* out, const SweepResult& r) {
  bool any = false;
  for (Op op : r.ops) {
    const OpTally& t = r.tallies[static_cast<size_t>(op)];
    for (const Departure& d : t.departures) {
      if (!any) std::fprintf(out, "\ndepartures (instruction, controls, operands | unit | reference):\n");
      any = true;
      std::string extra;
      char text[48] = "";
      if (std::isfinite(d.ulps)) std::snprintf(text, sizeof text, " | %.4g ulp", d.ulps);
      extra = text;
      if (d.index >= (1ULL << 62)) extra += " | golden";
      const std::string state = state_difference(d.unit, d.reference,
                                                 info(op).group == Group::transcendental && d.index < (1ULL << 62)
                                                     ? result_registers(d.c, d.reference)
                                                     : 0);
      if (!state.empty() && d.index < (1ULL << 62)) extra += " | state " + state;
      std::fprintf(out, "%s %s %s | %s | %s%s\n", info(op).name, controls_text(d.c).c_str(),
                   operands_text(d.c).c_str(), outcome_text(op, d.unit).c_str(),
                   outcome_text(op, d.reference).c_str(), extra.c_str());
    }
    if (t.departures.size() < t.departing())
      std::fprintf(out, "%s: %" PRIu64 " more departures (--all lists them)\n", info(op).name,
                   t.departing() - t.departures.size());
  }
}

void print_json(std::FILE* out, const SweepResult& r, const std::string& unit, uint64_t seed,
                const std::string& golden_note) {
  std::fprintf(out, "{\"program\":\"cpsweep\",\"unit\":\"%s\",\"vendor\":\"%s\",\"seed\":%" PRIu64
                    ",\"cases\":%" PRIu64 ",\"seconds\":%.3f,\"golden\":\"%s\",\"agrees\":%s,\n\"instructions\":[",
               unit.c_str(), cpu_vendor().c_str(), seed, r.cases, r.seconds, golden_note.c_str(),
               r.departed() ? "false" : "true");
  bool first = true;
  for (Op op : r.ops) {
    const OpTally& t = r.tallies[static_cast<size_t>(op)];
    std::fprintf(out, "%s\n{\"name\":\"%s\",\"cases\":%" PRIu64 ",\"agreeing\":%" PRIu64 ",\"departing\":%" PRIu64,
                 first ? "" : ",", info(op).name, t.cases + t.golden_cases, t.agreeing + t.golden_agreeing,
                 t.departing());
    first = false;
    if (info(op).group == Group::transcendental)
      std::fprintf(out, ",\"max_ulps\":%.4g,\"ulp_bound\":1.0,\"golden_cases\":%" PRIu64 ",\"golden_agreeing\":%" PRIu64,
                   t.max_ulps, t.golden_cases, t.golden_agreeing);
    std::fprintf(out, ",\"classes\":{");
    bool fc = true;
    for (int k = 0; k < class_count; ++k) {
      if (!t.class_cases[k]) continue;
      std::fprintf(out, "%s\"%s\":{\"cases\":%" PRIu64 ",\"departing\":%" PRIu64 "}", fc ? "" : ",",
                   class_name(static_cast<Class>(k)), t.class_cases[k], t.class_departing[k]);
      fc = false;
    }
    std::fprintf(out, "}}");
  }
  std::fprintf(out, "],\n\"departures\":[");
  first = true;
  for (Op op : r.ops) {
    for (const Departure& d : r.tallies[static_cast<size_t>(op)].departures) {
      char ulps[32] = "null";  // JSON has no infinity: a result that is no number at all
      if (std::isfinite(d.ulps)) std::snprintf(ulps, sizeof ulps, "%.4f", d.ulps);
      std::fprintf(out, "%s\n{\"instruction\":\"%s\",\"rounding\":\"%s\",\"precision\":%d,\"operands\":\"%s\","
                        "\"unit\":\"%s\",\"reference\":\"%s\",\"ulps\":%s,\"golden\":%s}",
                   first ? "" : ",", info(op).name, rc_name(d.c.rc), pc_bits(d.c.pc), operands_text(d.c).c_str(),
                   outcome_text(op, d.unit).c_str(), outcome_text(op, d.reference).c_str(), ulps,
                   d.index >= (1ULL << 62) ? "true" : "false");
      first = false;
    }
  }
  std::fprintf(out, "]}\n");
}

int cpsweep(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, bool err_terminal) {
  SweepOptions options;
  options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool json = false, list = false;
  std::string unit_name = "x87", golden_path;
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
      if (!value(v) || !parse_count(v, options.seed)) return usage_error("--seed needs a number");
    } else if (a == "--cases") {
      if (!value(v) || !parse_count(v, options.cases) || options.cases == 0)
        return usage_error("--cases needs a number above 0");
    } else if (a == "--threads") {
      uint64_t n;
      if (!value(v) || !parse_count(v, n) || n == 0 || n > 256) return usage_error("--threads needs 1 to 256");
      options.threads = static_cast<int>(n);
    } else if (a == "--only") {
      std::string bad;
      if (!value(v)) return usage_error("--only needs instruction names");
      if (!select_ops(v, options.ops, bad)) return usage_error("no instruction named '" + bad + "' (see --list)");
    } else if (a == "--unit") {
      if (!value(unit_name) || !make_unit(unit_name)) return usage_error("--unit is one of " + unit_names());
    } else if (a == "--golden") {
      if (!value(golden_path)) return usage_error("--golden needs a file");
    } else {
      return usage_error("unknown option '" + a + "'");
    }
  }
  if (list) {
    std::fprintf(out, "%-12s %-15s %s\n", "instruction", "controls", "fixed cases");
    for (int i = 0; i < op_count; ++i) {
      const OpInfo& oi = info(op_at(i));
      std::fprintf(out, "%-12s %-15s %" PRIu64 "\n", oi.name,
                   oi.precision_control ? "rounding, precision" : "rounding", grid_size(op_at(i)));
    }
    return 0;
  }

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
    golden_note = "no golden table for " + vendor + ": transcendentals judged in ulps only";
  }

  const auto unit = make_unit(unit_name);
  ProgressBar bar{err};
  if (err_terminal && !json) options.progress = std::ref(bar);
  const SweepResult r = run_sweep(*unit, options);

  if (json) {
    print_json(out, r, unit_name, options.seed, golden_note);
  } else {
    char header[512];
    std::snprintf(header, sizeof header,
                  "cpsweep: the %s unit (%s) against the exact reference\n"
                  "seed %" PRIu64 ", %" PRIu64 " cases, %d threads, %.2f s (%.0f cases/s)\n"
                  "transcendentals: within %.1f ulp (nearest) or %.1f ulp (other roundings) of the exact value; %s",
                  unit_name.c_str(), vendor.c_str(), options.seed, r.cases, options.threads, r.seconds,
                  r.seconds > 0 ? static_cast<double>(r.cases) / r.seconds : 0.0, ulp_bound(Rc::nearest),
                  ulp_bound(Rc::up), golden_note.c_str());
    print_summary(out, r, header);
    print_departures(out, r);
  }
  return r.departed() ? 1 : 0;
}

}  // namespace qvr::sweep
