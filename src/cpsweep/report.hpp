// The sweep's report as data: what a run found, made from the sweep's result or read
// back from JSON reports of shards and joined, and written as text, JSON or JUnit XML.
// Everything in it is text or counts, so a report joins and prints the same whatever
// machine made it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cpsweep/sweep.hpp"

namespace qvr::sweep {

struct DepartureRecord {
  std::string id;         // the case identifier --case takes: "1:FADD_m32:123"
  uint64_t index = 0;     // in the form's cases; golden entries count from 1 << 62
  std::string kind;       // "departs", "not implemented" (SIGILL) or "faults"
  std::string signal;     // the signal of a faulting case
  std::string rounding;   // "nearest", "down", "up", "zero"
  int precision = 64;     // the precision control's bits (64 where the form has none)
  std::string controls;   // "nearest/53" or "nearest"
  std::string state;      // everything the case started from
  std::string unit, reference;  // the outcomes, the bits the instruction defines
  std::string difference;       // where the whole states after differ
  double ulps = 0;        // NaN: no distance worth a figure
  bool golden = false;
};

struct FormReport {
  std::string name;
  bool transcendental = false;
  uint64_t cases = 0, agreeing = 0;  // golden entries included
  uint64_t golden_cases = 0, golden_agreeing = 0;
  uint64_t not_implemented = 0, faults = 0;
  uint64_t class_cases[class_count] = {}, class_departing[class_count] = {};
  double max_ulps[4] = {};           // by rounding control
  std::vector<DepartureRecord> departures;  // the first ones, in case order
  uint64_t departing() const { return cases - agreeing; }
};

struct Report {
  // golden: how the transcendentals were checked bit for bit ("bit for bit against
  // FILE"), or why they were not
  std::string unit = "x87", vendor, golden;
  uint64_t seed = 1;
  uint64_t requested = 0;  // --cases
  uint64_t cases = 0;      // cases run, golden entries included
  uint64_t golden_cases = 0;
  uint32_t shard = 1, shards = 1;
  double seconds = 0;
  int threads = 1;
  uint64_t departure_cap = 20;  // per form; 0 keeps all
  double bound_nearest = 0, bound_directed = 0, c1_margin = 0;
  std::string bound_source;
  std::vector<FormReport> forms;
  bool departed() const;
};

// The case identifier of a sweep case or golden entry, and back: the seed (or
// "golden"), the form's name with "_" for its blank, the index.
std::string case_id(uint64_t seed, Op op, uint64_t index);
struct CaseId {
  bool golden = false;
  uint64_t seed = 0;
  Op op = Op::count;
  uint64_t index = 0;
};
bool parse_case_id(const std::string& text, CaseId& id);

// What the case started from: the control and status words, TOP, the stack (st0 to
// st7, empty or not), the register st(i) where it is not st(1), the processor flags
// and the memory operand.
std::string state_text(const Case& c);
// The whole x87 state of an outcome: status, control and tag words, TOP, st0 to st7
// (empty or not), the stored bytes, the processor flags, and AX or the state image
// where `op` writes them (not the SIGFPE, FOP or FDP).
std::string full_outcome_text(const Outcome& o, Op op);
// The bits of an outcome the instruction defines.
std::string outcome_text(Op op, const Outcome& o);
// The controls a case ran under: "nearest/53", or "nearest" for a form without a
// precision control.
std::string controls_text(const Case& c);

// The report of a sweep's result, with the settings it ran with.
Report make_report(const SweepResult& r, const SweepOptions& options, const std::string& unit,
                   const std::string& vendor, const std::string& golden_note);

void print_text(std::FILE* out, const Report& r);
void print_json(std::FILE* out, const Report& r);
void print_junit(std::FILE* out, const Report& r);

// A JSON report back, as print_json wrote it; false with a message when it is not one.
bool parse_json_report(const std::string& text, Report& r, std::string& error);
// Joins the reports of the shards of one run into the report of the whole run; false
// with a message when they are not the shards of one run, each once.
bool merge_reports(const std::vector<Report>& parts, Report& whole, std::string& error);

// Text made safe inside a JSON string or an XML attribute or element.
std::string json_escape(const std::string& s);
std::string xml_escape(const std::string& s);

}  // namespace qvr::sweep
