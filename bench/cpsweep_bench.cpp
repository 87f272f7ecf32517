// cpsweep's figures: cases per second for the unit alone, for the unit with the
// reference, the reference's share of the time, what each group of forms and each kind
// of case (masked, stack fault, unmasked exception) costs, and a whole default run on
// every core.
//
//   cpsweep_bench [cases]      (default 1000000 for the single-thread figures)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <vector>

#include "cpsweep/reference.hpp"
#include "cpsweep/sweep.hpp"

using namespace qvr::sweep;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  std::vector<Op> ops;
  for (int i = 0; i < op_count; ++i) ops.push_back(op_at(i));

  // The default run's mix of instructions and cases, made once.
  std::vector<Case> cases;
  cases.reserve(total + 1000);
  for (Op op : ops) {
    const uint64_t n = cases_for(op, total, ops);
    for (uint64_t k = 0; k < n; ++k) cases.push_back(make_case(op, case_index(op, k, n), 1));
  }
  const X87Unit unit;
  uint64_t sink = 0;

  auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) sink += unit.run(c).sw;
  const double unit_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  uint64_t agreeing = 0;
  Departure d;
  for (const Case& c : cases) agreeing += judge(unit, c, d);
  const double judged_seconds = seconds_since(start);

  std::printf("cases in the default mix: %zu (one thread)\n", cases.size());
  std::printf("unit alone:          %12.0f cases/s\n", static_cast<double>(cases.size()) / unit_seconds);
  std::printf("unit and reference:  %12.0f cases/s\n", static_cast<double>(cases.size()) / judged_seconds);
  std::printf("reference's share:   %11.1f %% of the time\n", 100.0 * (judged_seconds - unit_seconds) / judged_seconds);
  std::printf("agreeing:            %12llu of %zu\n", static_cast<unsigned long long>(agreeing), cases.size());

  // What each kind of case costs, unit and reference together: the forms by group,
  // and the cases by how they start (a plain masked case, a stack fault, an unmasked
  // exception, which runs the instruction a second time to meet FWAIT's SIGFPE).
  static const char* const group_names[] = {"arithmetic", "unary", "binary", "load", "store",
                                            "compare", "constant", "transcendental", "stack", "control"};
  constexpr int kinds = 3;
  static const char* const kind_names[kinds] = {"masked", "stack fault", "unmasked"};
  double group_seconds[std::size(group_names)] = {}, kind_seconds[kinds] = {};
  uint64_t group_cases[std::size(group_names)] = {}, kind_cases[kinds] = {};
  for (const Case& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    judge(unit, c, d);
    const double t = seconds_since(t0);
    const int g = static_cast<int>(info(c.op).group);
    const int k = c.unmasked ? 2 : stack_fault(c) != StackFault::none ? 1 : 0;
    group_seconds[g] += t;
    ++group_cases[g];
    kind_seconds[k] += t;
    ++kind_cases[k];
  }
  std::printf("cost by group (unit and reference, one thread):\n");
  for (size_t g = 0; g < std::size(group_names); ++g)
    if (group_cases[g])
      std::printf("  %-15s %9llu cases %10.0f cases/s %6.2f us a case\n", group_names[g],
                  static_cast<unsigned long long>(group_cases[g]), group_cases[g] / group_seconds[g],
                  1e6 * group_seconds[g] / group_cases[g]);
  std::printf("cost by start:\n");
  for (int k = 0; k < kinds; ++k)
    if (kind_cases[k])
      std::printf("  %-15s %9llu cases %10.0f cases/s %6.2f us a case\n", kind_names[k],
                  static_cast<unsigned long long>(kind_cases[k]), kind_cases[k] / kind_seconds[k],
                  1e6 * kind_seconds[k] / kind_cases[k]);

  SweepOptions options;
  options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const SweepResult r = run_sweep(unit, options);
  std::printf("default run:         %12llu cases in %.2f s on %d threads: %.0f cases/s (goal: a few million in under 10 s)\n",
              static_cast<unsigned long long>(r.cases), r.seconds, options.threads,
              static_cast<double>(r.cases) / r.seconds);
  return sink == 1 ? 2 : 0;
}
