// In-process cost of the confidence test run and of single instruction tests.
#include <benchmark/benchmark.h>

#include "cptest/cptest.hpp"

namespace {

void BM_run_confidence_tests(benchmark::State& state) {
  qvr::MemoryPlatform machine;
  int n = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(qvr::run_confidence_tests(machine.platform(), n));
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_run_confidence_tests)->Arg(20)->Arg(23);

void BM_identification(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvr::identify_processor());
    benchmark::DoNotOptimize(qvr::identify_coprocessor());
    benchmark::DoNotOptimize(qvr::identify_qvr_chip());
  }
}
BENCHMARK(BM_identification);

}  // namespace

BENCHMARK_MAIN();
