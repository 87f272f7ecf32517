// cpsweep for emulator developers: a faulting instruction is a departure and the run
// goes on, the transcendentals' bounds hold on this unit and catch a unit a few ulps
// off, a departure's case runs again from its identifier, reports read back and join
// shard by shard into the whole run's, and every numeric option is range-checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "cpsweep/cpsweep.hpp"
#include "cpsweep/isolation.hpp"
#include "cpsweep/reference.hpp"
#include "cpsweep/report.hpp"
#include "cpsweep_program.hpp"

namespace qvr::sweep {
namespace {

using test::ProgramRun;
using test::run_program;

// A store that faults: to an unmapped page, but not through the null pointer, which the
// undefined-behaviour sanitizer would stop at before the fault.
// In assembly, so that the compiler sees no access out of bounds either.
void crash() { asm volatile("movl $1, (%0)" : : "r"(uintptr_t{16}) : "memory"); }

// An emulator in progress: FBLD is not there (an undefined opcode), FTST crashes, FXAM
// traps as if the invalid operation were unmasked, and FCHS crashes for negative
// operands only.
class UnfinishedUnit : public Unit {
 public:
  Outcome run(const Case& c) const override {
    switch (c.op) {
      case Op::fbld: asm volatile("ud2"); break;
      case Op::ftst: crash(); break;
      case Op::fxam: {
        const uint16_t cw = 0x037E;  // IE unmasked
        asm volatile("fninit\n\tfldcw %0\n\tfld1\n\tfchs\n\tfsqrt\n\tfwait\n\tfninit"
                     :
                     : "m"(cw)
                     : "memory", "st", "st(1)");
        break;
      }
      case Op::fchs:
        if (c.a.sign()) crash();
        break;
      default: break;
    }
    return X87Unit().run(c);
  }
};

TEST(Isolation, AFaultingInstructionDepartsOfItsOwnKindAndTheRunGoesOn) {
  SweepOptions o;
  o.cases = 20000;
  o.threads = 2;
  o.ops = {Op::fadd, Op::fchs, Op::fbld, Op::ftst, Op::fxam};
  const SweepResult r = run_sweep(UnfinishedUnit(), o);
  const auto& t = [&](Op op) -> const OpTally& { return r.tallies[static_cast<size_t>(op)]; };
  EXPECT_EQ(t(Op::fadd).departing(), 0u);
  EXPECT_EQ(t(Op::fbld).not_implemented, t(Op::fbld).cases);
  EXPECT_EQ(t(Op::fbld).agreeing, 0u);
  EXPECT_EQ(t(Op::ftst).faults, t(Op::ftst).cases);
  EXPECT_EQ(t(Op::fxam).faults, t(Op::fxam).cases);
  // Only the negative operands of FCHS fault; the others are judged as usual.
  EXPECT_GT(t(Op::fchs).faults, 0u);
  EXPECT_EQ(t(Op::fchs).departing(), t(Op::fchs).faults);
  EXPECT_GT(t(Op::fchs).agreeing, 0u);
  for (const Departure& d : t(Op::fchs).departures) {
    EXPECT_EQ(d.fault, SIGSEGV);
    EXPECT_TRUE(d.c.a.sign());
  }
  Report rep = make_report(r, o, "unfinished", "test", "none");
  for (const FormReport& f : rep.forms) {
    if (f.name == "FBLD") {
      ASSERT_FALSE(f.departures.empty());
      EXPECT_EQ(f.departures[0].kind, "not implemented");
      EXPECT_EQ(f.departures[0].signal, "SIGILL");
      EXPECT_NE(f.departures[0].state.find(" m="), std::string::npos);  // the BCD operand
    }
    if (f.name == "FXAM") {
      EXPECT_EQ(f.departures.at(0).signal, "SIGFPE");
    }
    if (f.name == "FTST") {
      EXPECT_EQ(f.departures.at(0).kind, "faults");
    }
  }
  // After the faults this thread's x87 and signals work as before.
  Outcome out;
  Case c = make_case(Op::fadd, 5, 1);
  EXPECT_EQ(run_isolated(X87Unit(), c, out), 0);
  EXPECT_TRUE(agree(c.op, out, reference(c)));
}

// A unit whose transcendentals are a few ulps off: the bounds catch it in every one.
class FewUlpsOffUnit : public Unit {
 public:
  Outcome run(const Case& c) const override {
    Outcome o = X87Unit().run(c);
    if (info(c.op).group == Group::transcendental) {
      X87Value& v = c.op == Op::fptan ? o.r1 : o.r0;
      if (classify(v) == Class::normal && (v.significand & 0xFFFF) < 0xFF00) v.significand += 3;
    }
    return o;
  }
};

std::vector<Op> transcendentals() {
  std::vector<Op> ops;
  for (int i = 0; i < op_count; ++i)
    if (info(op_at(i)).group == Group::transcendental) ops.push_back(op_at(i));
  return ops;
}

TEST(Bounds, ThisUnitKeepsThemAndAUnitAFewUlpsOffIsCaught) {
  SweepOptions o;
  o.cases = 400000;
  o.ops = transcendentals();
  o.seed = 3;  // one of the seeds that went beyond the maker's bounds here
  const SweepResult mine = run_sweep(X87Unit(), o);
  EXPECT_FALSE(mine.departed());
  const SweepResult off = run_sweep(FewUlpsOffUnit(), o);
  for (Op op : o.ops) {
    const OpTally& t = off.tallies[static_cast<size_t>(op)];
    EXPECT_GT(t.departing(), t.cases / 4) << info(op).name;
  }
}

// PE, UE and C1 are judged from the exact value on every vendor: a unit that never
// raises PE, or sets C1 toward zero, departs without any golden table.
TEST(Bounds, PrecisionAndC1OfTheTranscendentalsFollowTheExactValue) {
  class NoPrecisionFlag : public Unit {
   public:
    Outcome run(const Case& c) const override {
      Outcome o = X87Unit().run(c);
      o.sw &= static_cast<uint16_t>(~sw::pe);
      return o;
    }
  };
  class C1Always : public Unit {
   public:
    Outcome run(const Case& c) const override {
      Outcome o = X87Unit().run(c);
      o.sw |= sw::c1;
      return o;
    }
  };
  SweepOptions o;
  o.cases = 20000;
  o.ops = {Op::fsin, Op::fpatan};
  for (const Unit* u : std::initializer_list<const Unit*>{new NoPrecisionFlag, new C1Always}) {
    const SweepResult r = run_sweep(*u, o);
    for (Op op : o.ops) EXPECT_GT(r.tallies[static_cast<size_t>(op)].departing(), 1000u) << info(op).name;
    delete u;
  }
}

TEST(Replay, TheStateBeforeNamesTheStatusWordAndTheOutcomeItsJudgedBits) {
  // The codes and sticky flags a case starts with decide outcomes (FPREM1's C0 and
  // C3 stay, C1 is kept or cleared), so the state before shows the whole word, TOP
  // included.
  Case c;
  c.op = Op::fprem1;
  c.top = 5;
  c.status = 0x4321;  // C3, C1, C0, PE, IE
  const uint16_t top = stack_before(c).top;
  char want[16];
  std::snprintf(want, sizeof want, " sw=%04X ", static_cast<unsigned>(0x4321 | top << 11));
  EXPECT_NE(state_text(c).find(want), std::string::npos) << state_text(c);
  EXPECT_EQ(state_text(Case{}).find(" sw=0000 top=0 "), 7u) << state_text(Case{});
  // A departure's outcome shows only the bits the form judges, and says which.
  Outcome o;
  o.sw = 0xF1A8;
  char judged[32];
  std::snprintf(judged, sizeof judged, "sw&%04X=%04X", info(Op::fmul).sw_mask, 0xF1A8 & info(Op::fmul).sw_mask);
  EXPECT_NE(outcome_text(Op::fmul, o).find(judged), std::string::npos) << outcome_text(Op::fmul, o);
  EXPECT_NE(full_outcome_text(o, Op::fmul).find("sw=F1A8 "), std::string::npos) << full_outcome_text(o, Op::fmul);
}

TEST(Replay, ADeparturesCaseRunsAgainBitForBit) {
  ProgramRun r = run_program({"--cases", "20k", "--only", "FMUL", "--unit", "ignore-precision", "--seed", "77"});
  ASSERT_EQ(r.status, 1);
  const size_t line_start = r.out.rfind("\n", r.out.find(" | case "));
  ASSERT_NE(line_start, std::string::npos);
  const std::string line = r.out.substr(line_start + 1, r.out.find('\n', line_start + 1) - line_start - 1);
  const std::string id = line.substr(line.rfind("case ") + 5);
  EXPECT_EQ(id.rfind("77:FMUL:", 0), 0u) << line;
  CaseId parsed;
  ASSERT_TRUE(parse_case_id(id, parsed));
  const Case c = make_case(parsed.op, parsed.index, parsed.seed);
  // The line names the whole state the case starts from, and the replay prints it and
  // both outcomes in full.
  EXPECT_NE(line.find(state_text(c)), std::string::npos) << line;
  ProgramRun again = run_program({"--case", id, "--unit", "ignore-precision"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("before:    " + state_text(c)), std::string::npos) << again.out;
  Case as_run = c;
  as_run.pc = Pc::p64;
  EXPECT_NE(again.out.find("unit:      " + full_outcome_text(X87Unit().run(as_run), c.op)), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("reference: " + full_outcome_text(reference(c), c.op)), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("verdict:   departs"), std::string::npos);
  // On the real unit the same case agrees.
  again = run_program({"--case", id});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("verdict:   agrees"), std::string::npos);
  for (const char* bad : {"77:FMUL", "x:FMUL:1", "1:FBOGUS:1", "1:FMUL:-1", "1:FMUL:99999999999999999999"}) {
    again = run_program({"--case", bad});
    EXPECT_EQ(again.status, 2) << bad;
    EXPECT_NE(again.err.find("not a case identifier"), std::string::npos) << bad;
  }
  // A golden table entry runs again against the table's bits.
  if (cpu_vendor() == "GenuineIntel") {
    again = run_program({"--case", "golden:FSIN:2", "--case", "golden:FPATAN:127", "--golden", QVR_GOLDEN_TABLE});
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("golden:    "), std::string::npos);
  }
  again = run_program({"--case", "golden:FSIN:128", "--golden", QVR_GOLDEN_TABLE});
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("has no entry"), std::string::npos);
  EXPECT_EQ(case_id(5, Op::fadd_m32, 9), "5:FADD_m32:9");
  ASSERT_TRUE(parse_case_id("golden:FSIN:3", parsed));
  EXPECT_TRUE(parsed.golden);
  EXPECT_EQ(parsed.op, Op::fsin);
}

std::string json_of(const Report& r) {
  std::FILE* f = std::tmpfile();
  print_json(f, r);
  return test::read_back(f);
}

Report without_timing(Report r) {
  r.seconds = 0;
  r.threads = 0;
  return r;
}

TEST(Reports, ShardsJoinIntoTheWholeRunsReport) {
  SweepOptions o;
  o.cases = 30000;
  o.seed = 5;
  o.ops = {Op::fadd, Op::fmul_m32, Op::fsqrt, Op::fldpi, Op::fsin, Op::fbstp};
  const DoubleOnlyUnit unit;  // departs, so the departures' order and cap are joined too
  const Report whole = make_report(run_sweep(unit, o), o, "double-only", "v", "g");
  ASSERT_TRUE(whole.departed());
  std::vector<Report> parts;
  for (uint32_t k : {3u, 1u, 4u, 2u}) {  // in any order
    SweepOptions p = o;
    p.shard = k;
    p.shards = 4;
    Report part;
    std::string error;
    // Through JSON and back, as the shards' files come from other machines.
    ASSERT_TRUE(parse_json_report(json_of(make_report(run_sweep(unit, p), p, "double-only", "v", "g")), part, error))
        << error;
    parts.push_back(part);
  }
  uint64_t shard_cases = 0;
  for (const Report& p : parts) shard_cases += p.cases;
  EXPECT_EQ(shard_cases, whole.cases);
  Report joined;
  std::string error;
  ASSERT_TRUE(merge_reports(parts, joined, error)) << error;
  EXPECT_EQ(json_of(without_timing(joined)), json_of(without_timing(whole)));

  // Not the shards of one run, each once: refused.
  std::vector<Report> twice = {parts[0], parts[0], parts[2], parts[3]};
  EXPECT_FALSE(merge_reports(twice, joined, error));
  EXPECT_NE(error.find("twice"), std::string::npos);
  std::vector<Report> missing(parts.begin(), parts.begin() + 3);
  EXPECT_FALSE(merge_reports(missing, joined, error));
  EXPECT_NE(error.find("missing"), std::string::npos);
  std::vector<Report> other = parts;
  other[1].seed = 6;
  EXPECT_FALSE(merge_reports(other, joined, error));
}

TEST(Reports, JsonReadsBackWhateverTheTexts) {
  SweepOptions o;
  o.cases = 2000;
  o.ops = {Op::fdiv, Op::fcos};
  Report r = make_report(run_sweep(DoubleOnlyUnit(), o), o, "double-only", "Vendor\"\\",
                         "bit for bit against /tmp/a\"b\\c\n\td\x01/e\xC3\xA9/\xFF\xC3");
  const std::string text = json_of(r);
  // UTF-8 passes as it is; a byte that is no UTF-8 is escaped, so the text stays valid.
  EXPECT_NE(text.find("a\\\"b\\\\c\\n\\td\\u0001/e\xC3\xA9/\\u00FF\\u00C3"), std::string::npos);
  Report back;
  std::string error;
  ASSERT_TRUE(parse_json_report(text, back, error)) << error;
  EXPECT_EQ(back.golden, "bit for bit against /tmp/a\"b\\c\n\td\x01/e\xC3\xA9/\xC3\xBF\xC3\x83");
  EXPECT_EQ(back.vendor, r.vendor);
  EXPECT_EQ(json_of(back), text.substr(0, text.find("\\u00FF")) + "\xC3\xBF\xC3\x83" +
                               text.substr(text.find("\\u00C3") + 6));
  EXPECT_EQ(xml_escape("a<b>&\"'\x01\xC3\xA9\xFF"), "a&lt;b&gt;&amp;&quot;&apos;?\xC3\xA9?");
  for (const std::string& bad : {std::string(""), std::string("{}"), text.substr(0, text.size() / 2),
                                text + "x", std::string("[") + text + "]"}) {
    EXPECT_FALSE(parse_json_report(bad, back, error)) << bad.substr(0, 40);
  }
}

TEST(Options, NumbersAreRangeCheckedWithAClearMessage) {
  const std::vector<std::vector<std::string>> bad = {
      {"--cases", "18446744073709552k"}, {"--cases", "18446744073709551616"}, {"--cases", "1000000000000000001"},
      {"--cases", "0"},                  {"--seed", "18446744073709551616"},  {"--seed", "99999999999999999M"},
      {"--threads", "257"},              {"--threads", "4294967297"},         {"--shard", "0/4"},
      {"--shard", "5/4"},                {"--shard", "1/0"},                  {"--shard", "1/1000001"},
      {"--shard", "1/4x"},               {"--shard", "1"},                    {"--shard", "-1/4"},
  };
  for (const auto& args : bad) {
    const ProgramRun r = run_program(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
    EXPECT_NE(r.err.find("cpsweep: " + args[0] + " needs"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The largest accepted count and seed run (here as a shard too small to hold a case).
  const ProgramRun r = run_program({"--cases", "1000000000000000000", "--seed", "18446744073709551615", "--only",
                                    "FLD1", "--shard", "1000000/1000000"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Options, CasesAreSharedOutExactly) {
  for (uint64_t total : {1000ULL, 10000ULL, 4000000ULL, 123457ULL}) {
    std::vector<Op> ops;
    for (int i = 0; i < op_count; ++i) ops.push_back(op_at(i));
    uint64_t sum = 0;
    for (Op op : ops) sum += cases_for(op, total, ops);
    EXPECT_EQ(sum, total);
  }
  // Fewer cases than forms: every form still gets one.
  const std::vector<Op> two = {Op::fadd, Op::fsin};
  EXPECT_EQ(cases_for(Op::fadd, 1, two) + cases_for(Op::fsin, 1, two), 2u);
}

TEST(Reports, TheBoundsLineHoldsOnAnyVendor) {
  // The measured figures are an Intel unit's, the developers': a header that names
  // another vendor's unit must not call them this unit's.
  SweepOptions o;
  o.cases = 100;
  o.ops = {Op::fsin};
  Report r = make_report(run_sweep(X87Unit(), o), o, "x87", "AuthenticAMD", "no golden table");
  std::FILE* f = std::tmpfile();
  print_text(f, r);
  const std::string text = test::read_back(f);
  EXPECT_NE(text.find("(AuthenticAMD)"), std::string::npos) << text;
  EXPECT_NE(text.find("an Intel unit (the developers')"), std::string::npos) << text;
  EXPECT_EQ(text.find("this Intel"), std::string::npos) << text;
}

TEST(Reports, TheSummaryHasNoTrailingBlanks) {
  const ProgramRun r = run_program({"--cases", "5k", "--only", "FADD,FSIN,FLDPI"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(" \n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qvr::sweep
