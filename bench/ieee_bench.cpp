// In-process cost of one IEEE test unit: an executor call through the instruction
// slot, then the unit's comparison on the coprocessor.
#include <benchmark/benchmark.h>

#include <string>

#include "ieeetest/ieee_diag.hpp"
#include "ieeetest/ieee_test.hpp"

namespace {

// Times `unit` (an executor call and the check of its result) once the slot is ready.
template <typename Unit>
void time_units(benchmark::State& state, Unit unit) {
  std::string why;
  if (!qvr::ieee::EXEC_PREPARE(why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  long double result = 0;
  for (auto _ : state) {
    unit(result);
    benchmark::DoNotOptimize(qvr::ieee::UNIT_VERDICT(result, 2.0L));
  }
}

void BM_unit_two_operands(benchmark::State& state) {
  time_units(state, [](long double& result) { qvr::ieee::FOP_2OPRS(qvr::ieee::OP_FADD, 1.0L, 1.0L, result); });
}
BENCHMARK(BM_unit_two_operands);

void BM_unit_one_operand(benchmark::State& state) {
  time_units(state, [](long double& result) { qvr::ieee::FOP_1OPR(qvr::ieee::OP_FSQRT, 4.0L, result); });
}
BENCHMARK(BM_unit_one_operand);

}  // namespace

BENCHMARK_MAIN();
