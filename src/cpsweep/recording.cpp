// --image, --record and --judge: options, the recording run and the judged report.
#include "cpsweep/recording.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cpsweep/cpsweep.hpp"
#include "cpsweep/isolation.hpp"
#include "cpsweep/reference.hpp"
#include "cpsweep/report.hpp"
#include "cpsweep/unit.hpp"

namespace qvr::sweep {

namespace {

// A unit that gives back the outcome a recording holds for the case being judged.
class ReplayUnit : public Unit {
 public:
  // Left null until judge_recording points it at the recorded outcome of the case about to be
  // judged; run dereferences it unchecked, so it must be set before every judge call.
  const Outcome* outcome = nullptr;
  Outcome run(const Case&) const override { return *outcome; }
};

// Each recorded skip status maps to one reason text, and boot_image picks the wording for the
// remaining status: a boot-image recording leaves those cases to a native sweep, while a --record
// recording points at running cpsweep directly with --only.
const char* skip_text(CaseStatus s, bool boot_image) {
  switch (s) {
    case CaseStatus::no_p6: return "no CMOV in CPUID: FCOMI, FUCOMI and FCMOVcc came with the P6";
    case CaseStatus::no_sse3: return "no SSE3 in CPUID: FISTTP came with SSE3";
    default:
      // A recording holds the runner's records: the state as real mode saves it, with
      // no room for what an unmasked exception reports or a state image's own layout.
      return boot_image ? "left to a native sweep: an unmasked exception, or a state image (another layout in real mode)"
                        : "not recorded: an unmasked exception, or a state image, which the record format (the boot "
                          "runner's) does not hold; cpsweep run directly on the unit (--only these) judges them";
  }
}

// Joins the instruction names with ", ", putting the separator only before the second and later
// names, so an empty list gives an empty string.
std::string names_of(const std::vector<Op>& ops) {
  std::string s;
  for (Op op : ops) s += std::string(s.empty() ? "" : ", ") + info(op).name;
  return s;
}

// What the recording is and what of it was not judged, a line each.
std::vector<std::string> recording_notes(const std::string& path, const Recording& rec, const JudgedRecording& j) {
  std::vector<std::string> lines;
  // The first note tells a boot-image recording, with how many times it was started (singular for
  // exactly one), from one made by --record with the recorder's unit name.
  lines.push_back(rec.boot_image ? "recorded by the boot runner on " + path + " (started " + std::to_string(rec.boots) +
                                       (rec.boots == 1 ? " time)" : " times)")
                                 : "recorded by cpsweep --record, unit " + rec.recorder + ", in " + path);
  // r runs over the three skip reasons in the order of JudgedRecording::skip_reasons; each reason
  // gets one line naming every instruction with skipped cases and the total n across them, and a
  // reason with none is left out.
  for (int r = 0; r < 3; ++r) {
    std::vector<Op> ops;
    uint64_t n = 0;
    for (int i = 0; i < op_count; ++i)
      if (j.skipped[i][r]) {
        ops.push_back(op_at(i));
        n += j.skipped[i][r];
      }
    if (!ops.empty())
      lines.push_back("skipped " + names_of(ops) + " (" + std::to_string(n) +
                      " cases): " + skip_text(JudgedRecording::skip_reasons[r], rec.boot_image));
  }
  // One line per instruction whose cases raised invalid opcode; those cases are also tallied as
  // departures by judge_recording.
  for (int i = 0; i < op_count; ++i)
    if (j.invalid_opcode[i])
      lines.push_back(std::string(info(op_at(i)).name) + ": " + std::to_string(j.invalid_opcode[i]) +
                      " cases raised invalid opcode (not implemented, counted as departing)");
  // batches_done of batches tells how far the boot runner got before the recording was read.
  if (j.not_run)
    lines.push_back("not run: " + std::to_string(j.not_run) + " cases (the run stopped after batch " +
                    std::to_string(rec.batches_done) + " of " + std::to_string(rec.batches) +
                    "; boot the image again to go on)");
  return lines;
}

// The JSON report with the recording's facts ahead of the sweep's.
void print_recording_json(std::FILE* out, const Report& report, const std::string& path, const Recording& rec,
                          const JudgedRecording& j) {
  // The ordinary JSON report is first rendered into a memory buffer so the recording's keys can be
  // spliced in; if the memory stream cannot be opened, nothing at all is printed.
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* mem = open_memstream(&buffer, &size);
  if (!mem) return;
  print_json(mem, report);
  std::fclose(mem);
  // The text is copied out before the buffer that open_memstream allocated is freed.
  std::string text(buffer, size);
  std::free(buffer);
  auto str = [](const std::string& v) { return "\"" + json_escape(v) + "\""; };
  // extra ends with a comma so the report's own keys follow it as members of the same object.
  std::string extra = "\"recording\":" + str(path) + ",\"recorded_by\":" +
                      str(rec.boot_image ? "boot runner" : "cpsweep --record, unit " + rec.recorder) +
                      ",\"processor\":" + str(rec.processor.describe()) +
                      ",\"not_run\":" + std::to_string(j.not_run) + ",\"skipped\":[";
  bool first = true;
  for (int i = 0; i < op_count; ++i)
    for (int r = 0; r < 3; ++r)
      if (j.skipped[i][r]) {
        extra += std::string(first ? "" : ",") + "{\"instruction\":" + str(info(op_at(i)).name) +
                 ",\"cases\":" + std::to_string(j.skipped[i][r]) +
                 ",\"reason\":" + str(skip_text(JudgedRecording::skip_reasons[r], rec.boot_image)) + "}";
        first = false;
      }
  extra += "],";
  const std::string program = "{\"program\":\"cpsweep\",";
  // The recording's keys go right after the opening program key; if the text does not begin with
  // exactly that prefix, the report is printed unchanged, without them.
  if (text.compare(0, program.size(), program) == 0) text.insert(program.size(), extra);
  std::fputs(text.c_str(), out);
}

// Returns 2 when the recording cannot be read or judged, or the report or JUnit file cannot be
// written, 1 when any case departed, and 0 otherwise.
int judge_command(const std::string& path, bool json, size_t cap, const std::string& junit_path, std::FILE* out,
                  std::FILE* err) {
  Recording rec;
  std::string error;
  if (!read_recording(path, rec, error)) {
    std::fprintf(err, "cpsweep: %s\n", error.c_str());
    return 2;
  }
  // A runner that stopped on the processor left no outcomes, so there is nothing to judge.
  if (rec.state == RunState::stopped) {
    std::fprintf(err, "cpsweep: the runner on %s stopped on %s: nothing was run\n", path.c_str(),
                 rec.processor.describe().c_str());
    return 2;
  }
  // A recording with no finished batch holds no outcomes either; judging it would report an empty
  // sweep.
  if (rec.batches_done == 0) {
    std::fprintf(err, "cpsweep: %s holds no outcomes yet: boot it on the machine to judge first\n", path.c_str());
    return 2;
  }
  // The reported time covers the judging itself, not the recorded run.
  const auto start = std::chrono::steady_clock::now();
  const JudgedRecording j = judge_recording(rec, cap);
  // The options are rebuilt from the recording so the report shows the seed and case count the
  // cases were made with; judging is done on one thread.
  SweepOptions options;
  options.seed = rec.seed;
  options.cases = rec.requested;
  options.threads = 1;
  options.departure_cap = cap;
  Report report = make_report(j.result, options, "x87", rec.processor.describe(),
                              "judged against the exact value only: a recording holds no golden table cases");
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (json) {
    print_recording_json(out, report, path, rec, j);
  } else {
    for (const std::string& line : recording_notes(path, rec, j)) std::fprintf(out, "%s\n", line.c_str());
    print_text(out, report);
  }
  // The JUnit file is written only after the main report, so a failure here returns 2 with the
  // report already out.
  if (!junit_path.empty()) {
    std::FILE* f = std::fopen(junit_path.c_str(), "w");
    if (!f) {
      std::fprintf(err, "cpsweep: cannot write %s: %s\n", junit_path.c_str(), std::strerror(errno));
      return 2;
    }
    print_junit(f, report);
    // Buffered write errors only show at flush or close, so both are checked along with the
    // stream's error flag.
    if (std::fflush(f) != 0 || std::ferror(f) || std::fclose(f) != 0) {
      std::fprintf(err, "cpsweep: cannot write %s\n", junit_path.c_str());
      return 2;
    }
  }
  // Errors writing the report to out are caught here, after all output is done.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "cpsweep: cannot write the report\n");
    return 2;
  }
  // Cases not yet run only draw a warning; they do not change the exit code.
  if (j.not_run)
    std::fprintf(err, "cpsweep: %s: %" PRIu64 " cases not run yet: the judgement covers the rest\n", path.c_str(),
                 j.not_run);
  return report.departed() ? 1 : 0;
}

int record_command(const std::string& path, const std::vector<Case>& cases, uint64_t seed, uint64_t requested,
                   const std::string& unit_name, std::FILE* out, std::FILE* err) {
  const auto unit = make_unit(unit_name);
  // outcomes and faults run parallel to cases; a case left to Linux keeps a default outcome and
  // fault 0, and the recording marks its status apart.
  std::vector<Outcome> outcomes(cases.size());
  std::vector<int> faults(cases.size());
  // An instruction the unit lacks or crashes on ends that case only.
  for (size_t k = 0; k < cases.size(); ++k)
    if (!left_to_linux(cases[k])) faults[k] = run_isolated(*unit, cases[k], outcomes[k]);
  std::string error;
  if (!write_recording(path, cases, outcomes, faults, seed, requested, unit_name, error)) {
    std::fprintf(err, "cpsweep: %s\n", error.c_str());
    return 2;
  }
  std::fprintf(out, "cpsweep: %zu outcomes of the %s unit (%s) recorded in %s; judge them with\n  cpsweep --judge %s\n",
               cases.size(), unit_name.c_str(), this_processor().describe().c_str(), path.c_str(), path.c_str());
  return 0;
}

int image_command(const std::string& path, const std::vector<Case>& cases, uint64_t seed, uint64_t requested,
                  std::FILE* out, std::FILE* err) {
  ImageWritten w;
  std::string error;
  // write_image fills w with the image's kind and, for a hard disk, its size and geometry, which
  // the messages below report.
  if (!write_image(path, cases, seed, requested, w, error)) {
    std::fprintf(err, "cpsweep: %s\n", error.c_str());
    return 2;
  }
  if (w.floppy)
    std::fprintf(out, "cpsweep: %s: a 1.44 MB floppy image with %zu cases (seed %" PRIu64 ")\n", path.c_str(),
                 cases.size(), seed);
  else
    std::fprintf(out,
                 "cpsweep: %s: a hard-disk image of %" PRIu64 " bytes (%u cylinders, %u heads, %u sectors) with %zu "
                 "cases (seed %" PRIu64 ")\n",
                 path.c_str(), w.bytes, w.cylinders, w.heads, w.sectors, cases.size(), seed);
  // Both capacities are printed so a user can size --cases for the next image.
  std::fprintf(out,
               "a floppy image holds up to %" PRIu64 " cases, a hard-disk image up to %" PRIu64 ".\n"
               "Boot it on a PC from a 386 on with an x87 (or in an emulator), then: cpsweep --judge %s\n",
               floppy_capacity(), hard_disk_capacity(), path.c_str());
  return 0;
}

}  // namespace

// Totals the skipped cases over every instruction and all three reasons.
uint64_t JudgedRecording::skipped_cases() const {
  uint64_t n = 0;
  for (const auto& form : skipped)
    for (uint64_t k : form) n += k;
  return n;
}

JudgedRecording judge_recording(const Recording& rec, size_t cap) {
  JudgedRecording j;
  SweepResult& r = j.result;
  r.tallies.resize(op_count);
  // present marks instructions with at least one judged case; an instruction whose cases were all
  // skipped or not run stays out of r.ops.
  bool present[op_count] = {};
  // A recording made from the sweep's cases numbers them as the sweep does, so a
  // departure's case identifier runs it again natively (--case).
  uint64_t per_op[op_count] = {}, seen[op_count] = {};
  // per_op counts every case of the instruction, skipped ones included, as case_index expects the
  // sweep's total.
  for (const Case& c : rec.cases) ++per_op[static_cast<size_t>(c.op)];
  ReplayUnit unit;
  Departure d;
  for (size_t i = 0; i < rec.cases.size(); ++i) {
    const Case& c = rec.cases[i];
    const size_t op = static_cast<size_t>(c.op);
    OpTally& tally = r.tallies[op];
    // seen advances before the status is checked, so skipped and unrun cases still use up their
    // number; with three cases of one instruction and the second skipped, the third still gets
    // position 2.
    const uint64_t index = case_index(c.op, seen[op]++, per_op[op]);
    switch (rec.status[i]) {
      case CaseStatus::not_run: ++j.not_run; continue;
      case CaseStatus::no_p6:
      case CaseStatus::no_sse3:
      case CaseStatus::linux_only:
        // no_p6 is counted at 0, no_sse3 at 1 and linux_only at 2, the indexes recording_notes and
        // the JSON report pass to JudgedRecording::skip_reasons.
        ++j.skipped[op][rec.status[i] == CaseStatus::no_p6 ? 0 : rec.status[i] == CaseStatus::no_sse3 ? 1 : 2];
        continue;
      case CaseStatus::invalid_opcode:
      case CaseStatus::fault:
      case CaseStatus::ran: break;
    }
    present[op] = true;
    bool ok;
    if (rec.status[i] != CaseStatus::ran) {
      // The processor refused the instruction, or the unit crashed on it: reported as
      // the Linux sweep reports SIGILL and other signals.
      d = Departure{};
      d.c = c;
      // invalid_opcode is reported as SIGILL; a unit fault keeps the signal the recording stored
      // for it.
      d.fault = rec.status[i] == CaseStatus::invalid_opcode ? SIGILL : rec.signals[i];
      if (d.fault == SIGILL) {
        ++j.invalid_opcode[op];
        ++tally.not_implemented;
      } else {
        ++tally.faults;
      }
      d.reference = reference(c);
      // A NaN ulps keeps a faulting case out of the maximum-ulps figures, which take only finite
      // values.
      d.ulps = NAN;
      ok = false;
    } else {
      unit.outcome = &rec.outcomes[i];
      // judge calls unit.run, which hands back the recorded outcome, and compares it against the
      // exact value, filling d.
      ok = judge(unit, c, d);
    }
    // The sweep's case number is set on either path, so --case can rerun a departure natively.
    d.index = index;
    const Class cls = case_class(c);
    ++tally.cases;
    tally.agreeing += ok;
    ++tally.class_cases[static_cast<int>(cls)];
    if (!ok) ++tally.class_departing[static_cast<int>(cls)];
    // Only transcendental instructions with a finite error count towards the largest error,
    // overall and per rounding control.
    if (info(c.op).group == Group::transcendental && std::isfinite(d.ulps)) {
      tally.max_ulps = std::max(tally.max_ulps, d.ulps);
      double& m = tally.max_ulps_by_rc[static_cast<int>(c.rc)];
      m = std::max(m, d.ulps);
    }
    // A cap of 0 keeps every departure; otherwise only the first cap per instruction are kept,
    // though all are counted.
    if (!ok && (cap == 0 || tally.departures.size() < cap)) tally.departures.push_back(d);
  }
  for (int i = 0; i < op_count; ++i)
    if (present[i]) {
      r.ops.push_back(op_at(i));
      // The total counts only judged cases, not skipped or unrun ones.
      r.cases += r.tallies[i].cases;
    }
  return j;
}

// Returns nullopt when none of the three modes is given, leaving the arguments to the plain sweep;
// repeating the same mode is accepted, but mixing two is an error.
std::optional<int> recording_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string mode, path;
  for (const std::string& a : args)
    if (a == "--image" || a == "--record" || a == "--judge") {
      if (!mode.empty() && mode != a) {
        std::fprintf(err, "cpsweep: %s and %s do not go together\n", mode.c_str(), a.c_str());
        return 2;
      }
      mode = a;
    }
  if (mode.empty()) return std::nullopt;

  // Defaults: seed 1, 0 cases meaning a full floppy's worth, the x87 unit, text output and 20
  // departures kept per instruction.
  uint64_t seed = 1, cases = 0;
  std::vector<Op> ops;
  std::string unit_name = "x87";
  bool json = false;
  size_t cap = 20;
  std::string junit_path;
  auto usage = [&](const std::string& message) {
    std::fprintf(err, "cpsweep: %s\n(cpsweep --help lists the options)\n", message.c_str());
    return 2;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // value consumes the next argument by advancing i, so an option's value is never read as an
    // option itself.
    auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    const bool judging = mode == "--judge";
    // A repeated mode option replaces the file given earlier.
    if (a == mode) {
      // An option where the file should be ("--judge --all img") is a slip, not a name.
      if (!value(path) || path.empty() || path.compare(0, 2, "--") == 0) return usage(mode + " needs a file");
    } else if (a == "--seed" && !judging) {
      if (!value(v) || !parse_count(v, seed)) return usage("--seed needs a number");
    } else if (a == "--cases" && !judging) {
      // 0 is refused because it stands for the default.
      if (!value(v) || !parse_count(v, cases) || cases == 0) return usage("--cases needs a number above 0");
    } else if (a == "--only" && !judging) {
      std::string bad;
      if (!value(v)) return usage("--only needs instruction names");
      if (!select_ops(v, ops, bad)) return usage("no instruction named '" + bad + "' (see --list)");
    } else if (a == "--unit" && mode == "--record") {
      // The name is checked by building the unit once now, so a bad name fails before anything is
      // made.
      if (!value(unit_name) || !make_unit(unit_name)) return usage("--unit is one of " + unit_names());
    } else if (a == "--json" && judging) {
      json = true;
    } else if (a == "--all" && judging) {
      cap = 0;
    } else if (a == "--junit" && judging) {
      if (!value(junit_path) || junit_path.empty()) return usage("--junit needs a file");
    } else {
      return usage("'" + a + "' does not go with " + mode);
    }
  }
  // Judging reads an existing file, so the case-count and output checks below are left to --image
  // and --record.
  if (mode == "--judge") return judge_command(path, json, cap, junit_path, out, err);

  // The default fills a floppy image, for --record too, so a recording and a default
  // image hold the same cases.
  if (cases == 0) cases = floppy_cases(ops);
  // Both hold at most what a hard-disk image holds, and build the file in memory
  // (256 bytes a case, a few hundred more while the cases run): said before anything
  // is made, as is a file name that cannot be written.
  const uint64_t total = sweep_case_count(cases, ops), limit = hard_disk_capacity();
  // total is the number of cases the sweep would generate, which may differ from --cases, so both
  // numbers are shown.
  if (total > limit) {
    std::fprintf(err, "cpsweep: --cases %" PRIu64 " makes %" PRIu64 " cases; %s holds at most %" PRIu64 "%s\n", cases,
                 total, mode == "--image" ? "a bootable image" : "a recording", limit,
                 mode == "--image" ? " (a hard-disk image of 1024 cylinders)"
                                   : " (as a hard-disk image does); for more, run the sweep itself under the unit");
    return 2;
  }
  std::string error;
  // The output path is checked before the cases are built and run, so a bad path costs no time.
  if (!output_allowed(path, error)) {
    std::fprintf(err, "cpsweep: %s\n", error.c_str());
    return 2;
  }
  // The same case list feeds either command, numbered from the seed as the sweep numbers it.
  const std::vector<Case> list = sweep_cases(seed, cases, ops);
  if (mode == "--image") return image_command(path, list, seed, cases, out, err);
  return record_command(path, list, seed, cases, unit_name, out, err);
}

}  // namespace qvr::sweep
