// The sweep: cases made again from their seed, a short strong sample on this
// machine's x87, the simulated faulty units caught in every class they break, and the
// program's options, reports and exit statuses.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "cpsweep/cpsweep.hpp"
#include "cpsweep/reference.hpp"
#include "cpsweep_program.hpp"

namespace qvr::sweep {
namespace {

std::vector<Op> all_ops() {
  std::vector<Op> ops;
  for (int i = 0; i < op_count; ++i) ops.push_back(op_at(i));
  return ops;
}

TEST(Cases, AreMadeAgainFromSeedAndIndex) {
  for (Op op : {Op::fadd, Op::fsin, Op::fst_m32}) {
    const uint64_t index = grid_size(op) + 17;
    EXPECT_EQ(make_case(op, index, 5).a, make_case(op, index, 5).a);
    EXPECT_FALSE(make_case(op, index, 5).a == make_case(op, index, 6).a && make_case(op, index, 5).b == make_case(op, index, 6).b);
  }
  // The fixed cases cover every special operand under every control.
  EXPECT_EQ(grid_size(Op::fadd), 96u * 96u * 12u);
  EXPECT_EQ(grid_size(Op::fsqrt), 96u * 12u);
  EXPECT_EQ(grid_size(Op::fldpi), 4u);
}

TEST(Cases, RandomOperandsReachEveryClass) {
  int seen[class_count] = {};
  for (uint64_t i = 0; i < 20000; ++i) {
    const Case c = make_case(Op::fmul, grid_size(Op::fmul) + i, 1);
    ++seen[static_cast<int>(classify(c.a))];
  }
  for (int k = 0; k < class_count; ++k) EXPECT_GT(seen[k], 20) << class_name(static_cast<Class>(k));
}

// The cases reach every exception and condition an instruction can raise, so a unit
// that gets one of them wrong cannot pass the sample unseen.
TEST(Cases, TheSampleRaisesEverythingEachInstructionCan) {
  const struct {
    Op op;
    uint16_t bits;
  } expected[] = {
      {Op::fadd, sw::ie | sw::de | sw::oe | sw::ue | sw::pe | sw::c1},
      {Op::fmul, sw::ie | sw::de | sw::oe | sw::ue | sw::pe | sw::c1},
      {Op::fdiv, sw::ie | sw::de | sw::ze | sw::oe | sw::ue | sw::pe | sw::c1},
      {Op::fdivr_m32, sw::ie | sw::de | sw::ze | sw::oe | sw::ue | sw::pe | sw::c1},
      {Op::fsqrt, sw::ie | sw::de | sw::pe | sw::c1},
      {Op::fprem, sw::ie | sw::de | sw::c0 | sw::c1 | sw::c2 | sw::c3},
      {Op::fprem1, sw::ie | sw::de | sw::c0 | sw::c1 | sw::c2 | sw::c3},
      {Op::fscale, sw::ie | sw::de | sw::oe | sw::ue | sw::pe | sw::c1},
      {Op::fst_m32, sw::ie | sw::oe | sw::ue | sw::pe | sw::c1},
      {Op::fist_m16, sw::ie | sw::pe | sw::c1},
      {Op::fbstp, sw::ie | sw::pe | sw::c1},
      {Op::fld_m64, sw::ie | sw::de},
      {Op::fcom, sw::ie | sw::de | sw::c0 | sw::c2 | sw::c3},
      {Op::fsin, sw::ie | sw::de | sw::ue | sw::pe | sw::c1 | sw::c2},
      {Op::fyl2x, sw::ie | sw::de | sw::ze | sw::oe | sw::pe | sw::c1},
  };
  const std::vector<Op> ops = all_ops();
  for (const auto& e : expected) {
    uint16_t seen = 0;
    const uint64_t n = cases_for(e.op, 300000, ops);
    for (uint64_t i = 0; i < n; ++i) seen |= reference(make_case(e.op, case_index(e.op, i, n), 20261212)).sw;
    EXPECT_EQ(seen & e.bits, e.bits) << info(e.op).name << std::hex << " saw " << seen;
  }
}

// The sample meets the stack faults (both ways) and every unmasked exception with
// the signal it brings.
TEST(Cases, TheSampleFaultsTheStackAndUnmasksEveryException) {
  const std::vector<Op> ops = all_ops();
  for (Op op : {Op::fdiv, Op::fsubp, Op::fld_m64, Op::fst_m32}) {
    bool overflow = false, underflow = false;
    bool codes[9] = {};
    const uint64_t n = cases_for(op, 2000000, ops);
    for (uint64_t i = 0; i < n; ++i) {
      const Case c = make_case(op, case_index(op, i, n), 7);
      const StackFault f = stack_fault(c);
      overflow |= f == StackFault::overflow;
      underflow |= f == StackFault::underflow;
      if (c.unmasked) codes[reference(c).fpe_code] = true;
    }
    SCOPED_TRACE(info(op).name);
    EXPECT_EQ(overflow, stack_use(op).pushes != 0);
    EXPECT_EQ(underflow, stack_use(op).reads_st0);
    EXPECT_TRUE(codes[FPE_FLTINV]);
    if (info(op).group == Group::arithmetic) {
      for (int k : {FPE_FLTOVF, FPE_FLTUND, FPE_FLTRES}) EXPECT_TRUE(codes[k]) << k;
    }
    if (op == Op::fdiv) {
      EXPECT_TRUE(codes[FPE_FLTDIV]);
    }
  }
}

// A short, strong sample: every instruction form, fixed cases first, on the real unit.
TEST(Sweep, ThisMachinesUnitAgreesWithTheReference) {
  SweepOptions o;
  o.cases = 1000000;
  o.seed = 20261212;
  const SweepResult r = run_sweep(X87Unit(), o);
  EXPECT_EQ(r.ops.size(), static_cast<size_t>(op_count));
  for (Op op : r.ops) {
    const OpTally& t = r.tallies[static_cast<size_t>(op)];
    EXPECT_EQ(t.departing(), 0u) << info(op).name;
    EXPECT_GT(t.cases, 0u) << info(op).name;
    for (const Departure& d : t.departures)
      ADD_FAILURE() << info(op).name << " " << d.c.a.hex() << " " << d.c.b.hex() << " unit " << d.unit.r0.hex()
                    << " " << std::hex << d.unit.sw << " reference " << d.reference.r0.hex() << " " << d.reference.sw;
  }
  // The arithmetic met operands of every class.
  for (int k = 0; k < class_count; ++k) EXPECT_GT(r.tallies[static_cast<size_t>(Op::fadd)].class_cases[k], 0u);
}

// The report does not depend on how the cases were shared out: one thread or three
// give the same tallies and the same first departures.
TEST(Sweep, ThreadsChangeNothingButTheTime) {
  SweepOptions o;
  o.cases = 60000;
  o.ops = {Op::fmul, Op::fsqrt, Op::fst_m64, Op::fsin};
  o.threads = 1;
  const SweepResult one = run_sweep(IgnoresPrecisionUnit(), o);
  o.threads = 3;
  const SweepResult three = run_sweep(IgnoresPrecisionUnit(), o);
  for (Op op : o.ops) {
    const OpTally& a = one.tallies[static_cast<size_t>(op)];
    const OpTally& b = three.tallies[static_cast<size_t>(op)];
    EXPECT_EQ(a.cases, b.cases);
    EXPECT_EQ(a.agreeing, b.agreeing);
    EXPECT_EQ(a.max_ulps, b.max_ulps);
    ASSERT_EQ(a.departures.size(), b.departures.size()) << info(op).name;
    for (size_t i = 0; i < a.departures.size(); ++i) {
      EXPECT_EQ(a.departures[i].index, b.departures[i].index);
      EXPECT_EQ(a.departures[i].unit, b.departures[i].unit);
    }
  }
  EXPECT_EQ(one.tallies[static_cast<size_t>(Op::fmul)].departures.size(), 20u);
}

// Runs the faulty unit and the real one on the same cases and checks that every class
// in which the faulty unit gives something else shows departures in the sweep.
void expect_caught_in_every_class_it_breaks(const Unit& faulty, const std::vector<Op>& ops, uint64_t cases,
                                            int expected_broken_classes_at_least) {
  SweepOptions o;
  o.cases = cases;
  o.ops = ops;
  o.departure_cap = 0;
  const SweepResult r = run_sweep(faulty, o);
  const X87Unit real;
  int broken_classes = 0;
  for (Op op : ops) {
    const OpTally& t = r.tallies[static_cast<size_t>(op)];
    bool broken[class_count] = {};
    const uint64_t n = cases_for(op, cases, ops);
    for (uint64_t i = 0; i < n; ++i) {
      const Case c = make_case(op, case_index(op, i, n), o.seed);
      if (!agree(op, faulty.run(c), real.run(c))) broken[static_cast<int>(case_class(c))] = true;
    }
    for (int k = 0; k < class_count; ++k) {
      if (!broken[k]) continue;
      ++broken_classes;
      EXPECT_GT(t.class_departing[k], 0u) << info(op).name << " " << class_name(static_cast<Class>(k));
    }
  }
  EXPECT_GE(broken_classes, expected_broken_classes_at_least);
  EXPECT_TRUE(r.departed());
}

TEST(Seams, ADoubleOnlyUnitIsCaughtInEveryClassItBreaks) {
  const DoubleOnlyUnit unit;
  expect_caught_in_every_class_it_breaks(unit, {Op::fadd, Op::fmul, Op::fdiv_m64, Op::fsqrt, Op::fld_m80, Op::fst_m64},
                                         200000, 12);
  // Where registers are doubles, 64-bit precision is gone even for plain operands.
  SweepOptions o;
  o.cases = 20000;
  o.ops = {Op::fadd};
  const SweepResult r = run_sweep(unit, o);
  const OpTally& t = r.tallies[static_cast<size_t>(Op::fadd)];
  for (Class k : {Class::normal, Class::denormal, Class::pseudo_denormal, Class::qnan, Class::snan})
    EXPECT_GT(t.class_departing[static_cast<int>(k)], 0u) << class_name(k);
}

TEST(Seams, AUnitIgnoringThePrecisionControlIsCaught) {
  const IgnoresPrecisionUnit unit;
  expect_caught_in_every_class_it_breaks(unit, {Op::fadd, Op::fdiv, Op::fsqrt, Op::fimul_m32}, 100000, 4);
  // Its departures are all at 24 or 53 bits, and it agrees at 64.
  SweepOptions o;
  o.cases = 40000;
  o.ops = {Op::fmul};
  o.departure_cap = 0;
  const SweepResult r = run_sweep(unit, o);
  const OpTally& t = r.tallies[static_cast<size_t>(Op::fmul)];
  EXPECT_GT(t.departing(), 1000u);
  for (const Departure& d : t.departures) EXPECT_NE(d.c.pc, Pc::p64);
}

// Units that get the register stack wrong: caught wherever their outcome differs, in
// every operand class, and only in the instruction they break.
TEST(Seams, UnitsThatGetTheStackWrongAreCaughtInEveryClassTheyBreak) {
  const struct {
    Fault fault;
    Op op;
    Op bystander;  // an instruction the fault leaves alone
  } cases[] = {
      {Fault::fstp_no_pop, Op::fstp_m32, Op::fstp_m64},
      {Fault::fcomp_no_pop, Op::fcomp, Op::fcom},
      {Fault::fadd_writes_st1, Op::fadd, Op::fsub},
      {Fault::fld_overwrites, Op::fld_m64, Op::fldpi},
      {Fault::fpatan_no_pop, Op::fpatan, Op::fyl2x},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fault_name(k.fault));
    const FaultyUnit unit(k.fault);
    expect_caught_in_every_class_it_breaks(unit, {k.op}, 20000, k.op == Op::fld_m64 ? 2 : 4);
    SweepOptions o;
    o.cases = 4000;
    o.ops = {k.op, k.bystander};
    const SweepResult r = run_sweep(unit, o);
    // Most cases of the broken instruction depart (a result FADD writes into st(1) is
    // now and then what st(1) held: an operand, a NaN).
    const OpTally& t = r.tallies[static_cast<size_t>(k.op)];
    EXPECT_GT(t.departing(), t.cases * 3 / 4);
    EXPECT_EQ(r.tallies[static_cast<size_t>(k.bystander)].departing(), 0u);
  }
}

// Units that get a rule wrong: caught in every class they break, in each form they
// break, and nowhere else.
TEST(Seams, UnitsThatGetARuleWrongAreCaughtInEveryClassTheyBreak) {
  const struct {
    Fault fault;
    std::vector<Op> broken;
    Op bystander;
    uint64_t cases;
  } cases[] = {
      {Fault::fsub_swapped, {Op::fsub_to, Op::fsubr_to}, Op::fsubp, 20000},
      {Fault::no_stack_fault, {Op::fadd, Op::fld_m64, Op::fstp_m32, Op::fcom, Op::fxch}, Op::ffree, 40000},
      {Fault::tiny_before_rounding, {Op::fst_m32, Op::fstp_m64}, Op::fstp_m80, 40000},
      {Fault::overflow_no_rebias, {Op::fmul, Op::fdiv_m32, Op::fmul_to}, Op::fld_m64, 120000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fault_name(k.fault));
    const FaultyUnit unit(k.fault);
    expect_caught_in_every_class_it_breaks(unit, k.broken, k.cases, 1);
    SweepOptions o;
    o.cases = k.cases / 4;
    o.ops = k.broken;
    o.ops.push_back(k.bystander);
    const SweepResult r = run_sweep(unit, o);
    for (Op op : k.broken) EXPECT_GT(r.tallies[static_cast<size_t>(op)].departing(), 0u) << info(op).name;
    EXPECT_EQ(r.tallies[static_cast<size_t>(k.bystander)].departing(), 0u);
  }
}

// The README and the manual page: the number of forms they give is the code's, and
// their coverage tables have a row for every form with its opcode bytes.
TEST(Documentation, CoverageTablesListEveryFormTheCodeHas) {
  const auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    for (char& ch : text)  // the figures may fall across a line's end
      if (ch == '\n') ch = ' ';
    return text;
  };
  const std::string readme = read(std::string(QVR_SOURCE_DIR) + "/README.md");
  const std::string man = read(std::string(QVR_SOURCE_DIR) + "/docs/man/cpsweep.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(man.empty());
  const std::string count = std::to_string(op_count) + " instruction forms";
  const std::string aliases = std::to_string(alias_count()) + " of them alias encodings";
  for (const std::string* doc : {&readme, &man}) {
    EXPECT_NE(doc->find(count), std::string::npos) << count;
    EXPECT_NE(doc->find(aliases), std::string::npos) << aliases;
  }
  for (int k = 0; k < op_count; ++k) {
    const Op op = op_at(k);
    const std::string name = info(op).name, bytes = encoding_text(op);
    EXPECT_NE(readme.find("| " + name + " | " + bytes + " |"), std::string::npos) << name;
    EXPECT_NE(man.find(name + ";" + bytes + ";"), std::string::npos) << name;
  }
}

// ---- The program --------------------------------------------------------------------

using test::ProgramRun;
using test::run_program;

TEST(Program, UsageErrorsEndWithTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"}, {"--cases"}, {"--cases", "0"}, {"--cases", "ten"}, {"--threads", "0"},
      {"--only", "FDIVRR"}, {"--unit", "abacus"}, {"--seed", "-1"}, {"--golden", "/nonexistent/table"},
  };
  for (const auto& args : bad) {
    const ProgramRun r = run_program(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("cpsweep: "), std::string::npos) << args[0];
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Program, HelpVersionAndList) {
  ProgramRun r = run_program({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--only NAME,..."), std::string::npos);
  for (int f = 0; f < static_cast<int>(Fault::count); ++f)
    EXPECT_NE(r.out.find(fault_name(static_cast<Fault>(f))), std::string::npos) << fault_name(static_cast<Fault>(f));
  r = run_program({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("cpsweep ", 0), 0u);
  r = run_program({"--list"});
  EXPECT_EQ(r.status, 0);
  for (Op op : all_ops()) EXPECT_NE(r.out.find(info(op).name), std::string::npos) << info(op).name;
}

TEST(Program, AgreeingRunEndsWithZeroAndSaysSo) {
  const ProgramRun r = run_program({"--cases", "20k", "--only", "FADD,FSQRT,fxam", "--seed", "9"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("seed 9"), std::string::npos);
  EXPECT_NE(r.out.find("FADD m64"), std::string::npos);  // a mnemonic selects every form
  EXPECT_NE(r.out.find("FXAM"), std::string::npos);
  EXPECT_EQ(r.out.find("FSUB"), std::string::npos);
  EXPECT_EQ(r.out.find("departures"), std::string::npos);
}

TEST(Program, OnlyTakesFormNamesThatHoldACommaAsOneName) {
  // The DC forms' names hold a comma inside their parentheses: each is one name,
  // alone or in a list, in any case.
  const ProgramRun r = run_program({"--cases", "2k", "--only", "FSUB st(i),st,fdivr ST(I),ST,FADD m32"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nFSUB st(i),st "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nFDIVR st(i),st "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nFADD m32 "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\nFSUB "), r.out.find("\nFSUB st(i),st ")) << r.out;  // not FSUB, FSUB m32, ...
  EXPECT_EQ(r.out.find("\nFDIVR "), r.out.find("\nFDIVR st(i),st ")) << r.out;
  EXPECT_EQ(r.out.find("\nFADD "), r.out.find("\nFADD m32 ")) << r.out;
  // The longest names keep the table's columns: every count ends under its heading.
  const size_t header = r.out.find("\ninstruction ") + 1;
  const std::string head = r.out.substr(header, r.out.find('\n', header) - header);
  for (const char* row : {"FSUB st(i),st ", "FDIVR st(i),st ", "FADD m32 ", "all "}) {
    const size_t at = r.out.find(std::string("\n") + row) + 1;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    for (const char* column : {"cases", "agreeing", "departing"}) {
      const size_t end = head.find(column) + std::string(column).size();
      ASSERT_LT(end, line.size() + 1) << line;
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[end - 1]))) << head << "\n" << line;
      EXPECT_TRUE(end == line.size() || line[end] == ' ') << head << "\n" << line;
    }
  }
  for (const char* name : {"FADD st(i),st", "FSUBR st(i),st", "FMUL st(i),st", "FDIV st(i),st"}) {
    const ProgramRun one = run_program({"--cases", "1k", "--only", name});
    EXPECT_EQ(one.status, 0) << name << one.err;
    EXPECT_NE(one.out.find("\n" + std::string(name) + " "), std::string::npos) << one.out;
  }
  EXPECT_EQ(run_program({"--only", "FSUB st(i)"}).status, 2);  // no such form
}

// --image and --record read --only and --cases as the sweep does: the same names,
// the same refusal of a count that would not fit.
TEST(Program, RecordingTakesTheSweepsOptions) {
  const std::string path = testing::TempDir() + "cpsweep-options.rec";
  const ProgramRun r = run_program({"--record", path, "--cases", "40", "--only", "FSUB st(i),st,FADD m32"});
  EXPECT_EQ(r.status, 0) << r.err;
  const ProgramRun judged = run_program({"--judge", path});
  EXPECT_NE(judged.out.find("\nFSUB st(i),st "), std::string::npos) << judged.out;
  EXPECT_NE(judged.out.find("\nFADD m32 "), std::string::npos) << judged.out;
  EXPECT_EQ(judged.out.find("\nFADD "), judged.out.find("\nFADD m32 ")) << judged.out;
  std::remove(path.c_str());
  EXPECT_EQ(run_program({"--record", path, "--cases", "18446744073709552k"}).status, 2);  // would wrap
  EXPECT_EQ(run_program({"--image", path, "--only", "FSUB st(i)"}).status, 2);
}

TEST(Program, DepartingRunListsDeparturesCappedUnlessAll) {
  ProgramRun r = run_program({"--cases", "20k", "--only", "FMUL", "--unit", "ignore-precision"});
  EXPECT_EQ(r.status, 1);
  const auto lines_starting = [](const std::string& text, const std::string& prefix) {
    size_t n = 0;
    for (size_t p = 0; (p = text.find("\n" + prefix, p)) != std::string::npos; ++p) ++n;
    return n;
  };
  EXPECT_EQ(lines_starting(r.out, "FMUL nearest/") + lines_starting(r.out, "FMUL down/") +
                lines_starting(r.out, "FMUL up/") + lines_starting(r.out, "FMUL zero/"),
            20u);
  EXPECT_NE(r.out.find("more departures (--all lists them)"), std::string::npos);
  r = run_program({"--cases", "20k", "--only", "FMUL", "--unit", "ignore-precision", "--all"});
  EXPECT_GT(lines_starting(r.out, "FMUL nearest/"), 20u);
  EXPECT_EQ(r.out.find("more departures"), std::string::npos);
}

TEST(Program, JsonReport) {
  ProgramRun r = run_program({"--cases", "5k", "--only", "FDIV", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("{\"program\":\"cpsweep\"", 0), 0u);
  EXPECT_NE(r.out.find("\"agrees\":true"), std::string::npos);
  EXPECT_NE(r.out.find("\"name\":\"FDIV m32\""), std::string::npos);
  EXPECT_NE(r.out.find("\"departures\":[]"), std::string::npos);
  r = run_program({"--cases", "5k", "--only", "FDIV", "--json", "--unit", "double-only"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"agrees\":false"), std::string::npos);
  EXPECT_NE(r.out.find("{\"instruction\":\"FDIV\",\"rounding\":"), std::string::npos);
}

TEST(Golden, TableLinesRoundTripAndBadLinesAreNamed) {
  GoldenEntry g;
  g.c.op = Op::fsincos;
  g.c.rc = Rc::up;
  g.c.a = X87Value{0x8000000000000000ULL, 0x3FFF};
  g.c.b = X87Value{0x1234ULL, 0x8001};
  g.o.r0 = X87Value{0xFFFFFFFFFFFFFFFFULL, 0x3FFE};
  g.o.r1 = X87Value{0x8000000000000001ULL, 0x3FFE};
  g.o.sw = 0x3A20;
  const std::string line = format_golden(g);
  EXPECT_EQ(line, "FSINCOS up 3FFF:8000000000000000 8001:0000000000001234 3FFE:FFFFFFFFFFFFFFFF 3FFE:8000000000000001 3A20");
  const std::string path = ::testing::TempDir() + "cpsweep-golden-test";
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fprintf(f, "# a comment\n%s\nFADD nearest %s\n", line.c_str(), line.c_str() + 8);
  std::fclose(f);
  std::vector<GoldenEntry> entries;
  int bad = 0;
  EXPECT_FALSE(read_golden(path, entries, bad));
  EXPECT_EQ(bad, 3);  // FADD is not a transcendental
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].c.op, Op::fsincos);
  EXPECT_EQ(entries[0].c.rc, Rc::up);
  EXPECT_EQ(entries[0].o.r1, g.o.r1);
  EXPECT_EQ(entries[0].o.sw, 0x3A20);
  std::remove(path.c_str());
}

// Sweeps the transcendental forms, a few cases each, with a golden table's entries.
SweepResult sweep_with_golden(const Unit& unit, const std::vector<GoldenEntry>& entries) {
  SweepOptions o;
  o.cases = 8;
  o.golden = &entries;
  for (int i = 0; i < op_count; ++i)
    if (info(op_at(i)).group == Group::transcendental) o.ops.push_back(op_at(i));
  return run_sweep(unit, o);
}

// The table shipped with the disk: exactly the cases its seed makes, every
// transcendental under every rounding control, and on an Intel unit bit for bit.
TEST(Golden, TheShippedTableIsReproducibleAndHoldsOnIntelUnits) {
  std::vector<GoldenEntry> entries;
  int bad = 0;
  ASSERT_TRUE(read_golden(QVR_GOLDEN_TABLE, entries, bad)) << bad;
  const std::vector<Case> cases = golden_cases(1, 32);
  ASSERT_EQ(entries.size(), cases.size());
  EXPECT_EQ(cases.size(), 8u * 4u * 32u);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(entries[i].c.op, cases[i].op);
    EXPECT_EQ(entries[i].c.rc, cases[i].rc);
    EXPECT_EQ(entries[i].c.a, cases[i].a);
    EXPECT_EQ(entries[i].c.b, cases[i].b);
  }
  if (cpu_vendor() != "GenuineIntel") GTEST_SKIP() << "recorded on an Intel unit";
  const SweepResult r = sweep_with_golden(X87Unit(), entries);
  for (Op op : r.ops) {
    EXPECT_EQ(r.tallies[static_cast<size_t>(op)].golden_cases, 128u);
    EXPECT_EQ(r.tallies[static_cast<size_t>(op)].golden_agreeing, 128u) << info(op).name;
  }
  // A unit with other transcendental bits departs from it.
  const SweepResult faulty = sweep_with_golden(DoubleOnlyUnit(), entries);
  EXPECT_LT(faulty.tallies[static_cast<size_t>(Op::fsin)].golden_agreeing, 64u);
}

// A table recorded on this unit now, from another seed, holds on it: each case is
// exactly what its line says (no stack, exception or flags left out of the line).
TEST(Golden, ATableRecordedHereHoldsHere) {
  const std::string path = ::testing::TempDir() + "/recorded.golden";
  {
    std::ofstream f(path);
    for (const Case& c : golden_cases(977, 16)) f << format_golden(GoldenEntry{c, X87Unit().run(c)}) << "\n";
  }
  std::vector<GoldenEntry> entries;
  int bad = 0;
  ASSERT_TRUE(read_golden(path, entries, bad)) << bad;
  ASSERT_EQ(entries.size(), 8u * 4u * 16u);
  const SweepResult r = sweep_with_golden(X87Unit(), entries);
  for (Op op : r.ops) {
    EXPECT_EQ(r.tallies[static_cast<size_t>(op)].golden_cases, 64u);
    EXPECT_EQ(r.tallies[static_cast<size_t>(op)].golden_agreeing, 64u) << info(op).name;
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qvr::sweep
