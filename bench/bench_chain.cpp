// One capture block through the whole chain, as the tick and the analyzer run
// it: conversion, level sum, front end, offset estimate, correction,
// demodulation and meters, then the history shift. The input is a generated
// recording, so the demodulator works on a real signal. Budget: the block
// period is 160 ms; the analyzer's 600x real time needs below 0.27 ms, and the
// target for the IF block is 0.2 ms.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/receiver_chain.h"
#include "bench/isa_scope.h"
#include "dsp/constants.h"
#include "tools/signal_gen.h"

namespace {

using namespace quillon;

constexpr int RecordedBlocks = 16;  // cycled through, so each block meets a fresh window

struct ChainBench {
  ReceiverChain rx;
  BlockResult result{};
  std::vector<int16_t> recording;

  explicit ChainBench(int format) : recording(std::size_t{RecordedBlocks} * CaptureBlockSamples) {
    BuildReceiverChain(rx, ChainOptions{format, AfcMode::On, 0});
    SignalOptions options;
    options.Format = format;
    options.OffsetHz = 300.0;
    options.PhaseDeg = 70.0;
    options.AddNoise = true;
    options.EsN0Db = 30.0;
    SignalGenerator generator;
    InitSignalGenerator(generator, options);
    GenerateFrames(generator, recording);
  }

  void RunBlock(int block) {
    const std::span<const int16_t> frames(
        recording.data() + std::size_t(block % RecordedBlocks) * CaptureBlockSamples,
        CaptureBlockSamples);
    RunRecordedBlock(rx, block, frames, result);
  }
};

void RunChain(benchmark::State& state, int format) {
  ChainBench bench(format);
  int block = 0;
  int found = 0;
  for (auto _ : state) {
    bench.RunBlock(block++);
    found += bench.rx.Chain.DemodResult;
    benchmark::DoNotOptimize(bench.rx.Chain.DemodResult);
  }
  // Real-time factor of this block alone: 160 ms of signal per iteration.
  state.counters["x_realtime"] = benchmark::Counter(0.160 * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
  state.counters["sync_per_block"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_ChainBlock_IQ(benchmark::State& state) { RunChain(state, 0); }
void BM_ChainBlock_IfLeft(benchmark::State& state) { RunChain(state, 2); }

BENCHMARK(BM_ChainBlock_IQ)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChainBlock_IfLeft)->Unit(benchmark::kMicrosecond);

// The IF block in each build of the vector primitives (bench/isa_scope.h).
void BM_ChainBlock_IfLeftByIsa(benchmark::State& state) {
  const IsaScope isa(state);
  if (isa.Available()) RunChain(state, 2);
}
BENCHMARK(BM_ChainBlock_IfLeftByIsa)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
