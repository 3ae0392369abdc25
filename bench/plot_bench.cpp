// plot_bench.cpp - PLOT of three curves over the default 8-second run (8,001 logged points
// each), streamed to a host crtPlot that only counts the calls.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "exec/executive.h"
#include "model/genrect_model.h"

namespace {

using torv::Executive;

std::int64_t plotCalls = 0;

int countCall(float*, float*, int*, int*) {
  ++plotCalls;
  return 0;
}

int registerCrtPlotOnly(const char* name, void** slot) {
  if (std::string(name) == "crtPlot") *slot = reinterpret_cast<void*>(&countCall);
  return 1;
}

void command(Executive& exec, const std::string& line) {
  int status = 0;
  exec.execSimCommand(line.data(), static_cast<int>(line.size()), &status);
}

void plotThreeCurves(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "torv-plot-bench";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  auto exec = std::make_unique<Executive>(torv::makeGenrectModel());
  char args[] = "-nC -L bench.log";
  exec->modelInit("plot_bench", args, &registerCrtPlotOnly);
  command(*exec, "PREPARE T WRM VDC1 LAMFDSM");
  command(*exec, "START");
  const std::int64_t points = exec->runLog().sampleIndex;
  plotCalls = 0;
  for (auto _ : state) command(*exec, "PLOT WRM VDC1 LAMFDSM");
  state.counters["points"] = static_cast<double>(points);
  state.counters["calls/plot"] =
      state.iterations() > 0
          ? static_cast<double>(plotCalls) / static_cast<double>(state.iterations())
          : 0.0;
}
BENCHMARK(plotThreeCurves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
