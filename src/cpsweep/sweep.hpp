// The sweep: cases made from a seed and an index (so any case can be made again on
// its own), run on a unit and the reference on every core, tallied per instruction
// and operand class, with the departures kept for the report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cpsweep/operations.hpp"
#include "cpsweep/unit.hpp"

namespace qvr::sweep {

// How many fixed cases an instruction form has: its special st(0) operands under every
// control, each paired with every special value of its second operand where the form
// names one (st(i) or st(1), or a memory operand: a store's too, though it only
// writes there). A load has its special memory sources alone, a constant the four
// roundings alone, a control instruction 64 stacks and images made from the index.
// The sweep runs them before its random cases.
uint64_t grid_size(Op op);
// The case `index` of a form: below grid_size(op) a fixed case (its stack does not
// depend on the seed), from there on a random one made from the seed and the index.
Case make_case(Op op, uint64_t index, uint64_t seed);
// The class that best describes a case: its most unusual operand.
Class case_class(const Case& c);

// The distance bound of the transcendentals in ulps, by rounding control, and where
// it comes from.
double ulp_bound(Rc rc);
extern const char* const ulp_bound_source;
// C1 of a transcendental is judged against the exact value only where the result lies
// farther than this (in ulps) from it: closer, the unit's own less exact value may lie
// on the other side. The bounds allow that value to be 1 ulp off (a result 1.5 ulps
// away rounding to nearest, 2 otherwise); this unit's was measured up to 0.63 off.
constexpr double c1_margin = 1.0;

// A golden table entry: a transcendental case and what the recording unit gave.
struct GoldenEntry {
  Case c;
  Outcome o;
};

struct Departure {
  uint64_t index = 0;  // in the instruction's cases; golden entries count from 1 << 62
  Case c;
  Outcome unit, reference;
  // The transcendentals: the distance from the exact value; another departing value:
  // its distance from the reference's (value_distance); NaN where there is none.
  double ulps = 0;
  int fault = 0;       // the signal the unit raised running the case (then `unit` says nothing)
};

struct OpTally {
  uint64_t cases = 0, agreeing = 0;
  uint64_t class_cases[class_count] = {}, class_departing[class_count] = {};
  double max_ulps = 0;  // transcendentals: the largest distance seen
  double max_ulps_by_rc[4] = {};  // the same by rounding control
  uint64_t golden_cases = 0, golden_agreeing = 0;  // golden entries run, and agreeing
  uint64_t not_implemented = 0, faults = 0;  // cases the unit raised SIGILL, or another signal, on
  std::vector<Departure> departures;  // the first ones, in case order
  uint64_t departing() const { return cases - agreeing + golden_cases - golden_agreeing; }
};

struct SweepOptions {
  uint64_t seed = 1;
  uint64_t cases = 4'000'000;  // shared by the forms (cases_for); golden ones on top
  std::vector<Op> ops;         // empty: all
  int threads = 2;
  size_t departure_cap = 20;   // per instruction; 0 keeps all
  const std::vector<GoldenEntry>* golden = nullptr;  // those of the forms swept run too
  uint32_t shard = 1, shards = 1;  // run the shard-th (from 1) of this many disjoint parts
  // Called from the calling thread every 0.1 s while the workers run, then once with
  // done == total.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

struct SweepResult {
  std::vector<Op> ops;
  std::vector<OpTally> tallies;  // by Op
  uint64_t cases = 0;  // run in this shard, golden entries included
  double seconds = 0;
  bool departed() const;
};

// How many cases an instruction form gets out of a total: the forms of `ops` share it
// (the constants' four cases each taken first, then one for every other form, the
// rest by weight, the remainders to the first forms); exactly the total unless it is
// smaller than those first cases.
uint64_t cases_for(Op op, uint64_t total, const std::vector<Op>& ops);
// The case index of the k-th of `count` cases: the fixed cases first, then random
// ones; when there are fewer than fixed cases, half are fixed ones evenly spread and
// half random.
uint64_t case_index(Op op, uint64_t k, uint64_t count);

SweepResult run_sweep(const Unit& unit, const SweepOptions& options);

// The part [first, last) of `count` cases that shard `shard` (from 1) of `shards` runs.
void shard_range(uint64_t count, uint32_t shard, uint32_t shards, uint64_t& first, uint64_t& last);

// Judges one case: true when the unit agrees with the reference (for the
// transcendentals: within the bound); fills the departure's fields but its index. A
// case the unit faults on departs with `fault` set.
bool judge(const Unit& unit, const Case& c, Departure& d);

}  // namespace qvr::sweep
