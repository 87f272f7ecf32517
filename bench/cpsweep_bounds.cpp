// Measures this machine's x87 transcendentals against the exact value over as many
// random cases as asked: the largest distance in ulps under each rounding control,
// and how PE, UE and C1 relate to the exact value, to choose and check the bounds
// cpsweep judges them by.
//   cpsweep_bounds CASES_PER_INSTRUCTION [SEED [THREADS [NAME,...]]]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpsweep/reference.hpp"
#include "cpsweep/sweep.hpp"
#include "cpsweep/unit.hpp"

using namespace qvr::sweep;

namespace {

struct Figures {
  uint64_t cases = 0, judged = 0;
  double max_ulps[4] = {};
  uint64_t pe_missing = 0;        // exact value inexact, PE clear
  uint64_t ue_missing = 0;        // exact value tiny and inexact, UE clear
  uint64_t ue_spurious = 0;       // UE set, exact value far from tiny
  uint64_t c1_against[4] = {};    // C1 says the other side of the exact value than the result lies
  double c1_against_max[4] = {};  // the largest distance at which that happened
  uint64_t c1_direction[4] = {};  // directed roundings: C1 other than the direction says
  void add(const Figures& o) {
    cases += o.cases;
    judged += o.judged;
    for (int k = 0; k < 4; ++k) {
      max_ulps[k] = std::max(max_ulps[k], o.max_ulps[k]);
      c1_against[k] += o.c1_against[k];
      c1_against_max[k] = std::max(c1_against_max[k], o.c1_against_max[k]);
      c1_direction[k] += o.c1_direction[k];
    }
    pe_missing += o.pe_missing;
    ue_missing += o.ue_missing;
    ue_spurious += o.ue_spurious;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cpsweep_bounds CASES_PER_INSTRUCTION [SEED [THREADS [NAME,...]]]\n");
    return 2;
  }
  const uint64_t per_op = std::strtoull(argv[1], nullptr, 10);
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
  std::string only = argc > 4 ? argv[4] : "";
  const X87Unit unit;
  std::printf("seed %" PRIu64 ", %" PRIu64 " random cases per instruction, %d threads\n", seed, per_op, threads);
  std::printf("%-8s %12s %7s %7s %7s %7s %6s %6s %6s  %s\n", "", "cases", "nearest", "down", "up", "zero",
              "PE-", "UE-", "UE+", "C1 against the exact value (count/largest ulps) n d u z");
  for (int i = 0; i < op_count; ++i) {
    const Op op = op_at(i);
    if (info(op).group != Group::transcendental) continue;
    if (!only.empty() && ("," + only + ",").find(std::string(",") + info(op).name + ",") == std::string::npos) continue;
    const auto start = std::chrono::steady_clock::now();
    std::vector<Figures> parts(threads);
    const uint64_t grid = grid_size(op);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        Figures& f = parts[t];
        for (uint64_t k = static_cast<uint64_t>(t); k < per_op; k += static_cast<uint64_t>(threads)) {
          const Case c = make_case(op, grid + k, seed);
          const Outcome u = unit.run(c);
          const TranscendentalJudgement j = judge_transcendental(c, u);
          ++f.cases;
          if (j.special) continue;
          ++f.judged;
          const int rc = static_cast<int>(c.rc);
          if (std::isfinite(j.ulps)) f.max_ulps[rc] = std::max(f.max_ulps[rc], j.ulps);
          const uint16_t ref = j.reference.sw;
          if ((ref & sw::pe) && !(u.sw & sw::pe)) ++f.pe_missing;
          if ((ref & sw::ue) && !(u.sw & sw::ue)) ++f.ue_missing;
          if (!(ref & sw::ue) && !j.tiny_region && (u.sw & sw::ue)) ++f.ue_spurious;
          if (c.rc != Rc::nearest && (ref & sw::pe)) {
            const bool negative = c.op == Op::fptan ? u.r1.sign() : u.r0.sign();
            const bool grows = c.rc == Rc::up ? !negative : c.rc == Rc::down ? negative : false;
            if (((u.sw & sw::c1) != 0) != grows) ++f.c1_direction[rc];
          }
          if ((ref & sw::ue) && !(u.sw & sw::ue) && f.ue_missing < 3)
            std::fprintf(stderr, "UE missing: %s %s a=%s b=%s unit %s %s sw=%04X ref %s sw=%04X\n", info(op).name,
                         rc_name(c.rc), c.a.hex().c_str(), c.b.hex().c_str(), u.r0.hex().c_str(), u.r1.hex().c_str(),
                         u.sw, j.reference.r0.hex().c_str(), j.reference.sw);
          if (j.c1_ulps != 0 && ((u.sw & sw::c1) != 0) != (j.c1_ulps > 0)) {
            ++f.c1_against[rc];
            f.c1_against_max[rc] = std::max(f.c1_against_max[rc], std::fabs(j.c1_ulps));
          }
        }
      });
    }
    for (auto& th : pool) th.join();
    Figures all;
    for (auto& p : parts) all.add(p);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-8s %12" PRIu64 " %7.4f %7.4f %7.4f %7.4f %6" PRIu64 " %6" PRIu64 " %6" PRIu64, info(op).name,
                all.cases, all.max_ulps[0], all.max_ulps[1], all.max_ulps[2], all.max_ulps[3], all.pe_missing,
                all.ue_missing, all.ue_spurious);
    for (int k = 0; k < 4; ++k) std::printf("  %" PRIu64 "/%.3f", all.c1_against[k], all.c1_against_max[k]);
    std::printf("  direction %" PRIu64 " %" PRIu64 " %" PRIu64, all.c1_direction[1], all.c1_direction[2],
                all.c1_direction[3]);
    std::printf("  (%.0f s)\n", s);
    std::fflush(stdout);
  }
  return 0;
}
