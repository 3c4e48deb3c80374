// Speed of the front end's per-block stages. FFTW runs beside the system's own
// transform as a yardstick only. Both transforms work in place, so every iteration
// first restores the input; BM_FftInputCopy measures that copy alone.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bench/isa_scope.h"
#include "dsp/channel_filter.h"
#include "dsp/constants.h"
#include "dsp/dsp_tables.h"
#include "dsp/frequency_control.h"
#include "dsp/front_end.h"
#include "dsp/meters.h"
#include "dsp/spectrum.h"

namespace {

using namespace quillon;

// Uniform values in [-1, 1). The caller's seed fixes the sequence, so benchmarks that pass equal
// seeds and counts work on equal input.
std::vector<double> RandomSamples(std::size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> samples(count);
  for (double& v : samples) {
    v = uniform(generator);
  }
  return samples;
}

// The tables are built on the first call and shared by reference afterwards. Benchmarks that call
// this inside their timed loop construct an IfWindow first, whose constructor has already
// triggered the build, so the loop pays only for the lookup.
const DspTables& Tables() {
  static const DspTables tables = [] {
    DspTables t;
    BuildDspTables(t);
    return t;
  }();
  return tables;
}

// One IF-format window in the shape the tick leaves it: samples in 0..14399, zero beyond.
struct IfWindow {
  ChannelFilter filter;
  // The work pair serves two stages: RunFrontEnd hands it to FrontEnd, and the offset benchmarks
  // hand it to CorrectOffset. The base pair carries the front end's result to the later stages,
  // and the spec pair with fftOrder are buffers for EstimateOffset.
  std::vector<double> inputI, inputQ, workI, workQ, baseI, baseQ, specRe, specIm;
  std::vector<int32_t> fftOrder;

  IfWindow()
      : inputI(SampleBufferLength, 0.0),
        inputQ(SampleBufferLength, 0.0),
        workI(SampleBufferLength, 0.0),
        workQ(SampleBufferLength, 0.0),
        baseI(SampleBufferLength, 0.0),
        baseQ(SampleBufferLength, 0.0),
        specRe(SampleBufferLength, 0.0),
        specIm(SampleBufferLength, 0.0),
        fftOrder(SampleBufferLength, 0) {
    // The filter has to be designed before RunFrontEnd passes it on.
    DesignChannelFilter(filter);
    const std::vector<double> noise = RandomSamples(2 * WindowSamples, 11);
    std::copy_n(noise.begin(), WindowSamples, inputI.begin());
    std::copy_n(noise.begin() + WindowSamples, WindowSamples, inputQ.begin());
    // One run here fills baseI and baseQ, so benchmarks of later stages can start from a finished
    // baseband without timing the front end.
    RunFrontEnd();
  }

  void RunFrontEnd() {
    FrontEnd(FormatIfLeft, filter, Tables(), inputI, inputQ, workI, workQ, baseI, baseQ);
  }
};

void BM_FftInputCopy(benchmark::State& state) {
  // Seeds 1 and 2 recur in the transform benchmarks, so this copy moves the same data as theirs
  // and its time can be set against them.
  const std::vector<double> sourceRe = RandomSamples(SpectrumLength, 1);
  const std::vector<double> sourceIm = RandomSamples(SpectrumLength, 2);
  std::vector<double> re(SpectrumLength), im(SpectrumLength);
  for (auto _ : state) {
    std::copy(sourceRe.begin(), sourceRe.end(), re.begin());
    std::copy(sourceIm.begin(), sourceIm.end(), im.begin());
    // The arrays are never read again, so the compiler could drop the copies; exposing the
    // pointers and then clobbering memory makes the stores count as used.
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftInputCopy);

void BM_Fft16384(benchmark::State& state) {
  const std::vector<double> sourceRe = RandomSamples(SpectrumLength, 1);
  const std::vector<double> sourceIm = RandomSamples(SpectrumLength, 2);
  std::vector<double> re(SpectrumLength), im(SpectrumLength);
  std::vector<int32_t> order(SpectrumLength, 0);
  // Binding the reference before the loop keeps a first-call table build out of the timing.
  const DspTables& tables = Tables();
  for (auto _ : state) {
    std::copy(sourceRe.begin(), sourceRe.end(), re.begin());
    std::copy(sourceIm.begin(), sourceIm.end(), im.begin());
    Fft(re, im, SpectrumLength, order, tables);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Fft16384);

void BM_Fft16384ByIsa(benchmark::State& state) {
  // Declared first so that the cap on the primitives holds for everything below; its destructor
  // lifts the cap when the function returns.
  const IsaScope isa(state);
  const std::vector<double> sourceRe = RandomSamples(SpectrumLength, 1);
  const std::vector<double> sourceIm = RandomSamples(SpectrumLength, 2);
  std::vector<double> re(SpectrumLength), im(SpectrumLength);
  std::vector<int32_t> order(SpectrumLength, 0);
  const DspTables& tables = Tables();
  for (auto _ : state) {
    std::copy(sourceRe.begin(), sourceRe.end(), re.begin());
    std::copy(sourceIm.begin(), sourceIm.end(), im.begin());
    Fft(re, im, SpectrumLength, order, tables);
    benchmark::DoNotOptimize(re.data());
    benchmark::DoNotOptimize(im.data());
    benchmark::ClobberMemory();
  }
}
// Registers four runs with arguments 0, 1, 2 and 3, which IsaScope reads through state.range(0).
BENCHMARK(BM_Fft16384ByIsa)->DenseRange(0, 3);

// Shared body of the two FFTW benchmarks, which differ only in planning effort. Planning happens
// before the loop and is not timed.
void FftwComplex16384(benchmark::State& state, unsigned planFlags) {
  const std::vector<double> sourceRe = RandomSamples(SpectrumLength, 1);
  const std::vector<double> sourceIm = RandomSamples(SpectrumLength, 2);
  fftw_complex* data = fftw_alloc_complex(SpectrumLength);
  // Passing data twice makes the transform in place. The plan is made before the array is filled
  // because planning with FFTW_MEASURE overwrites it.
  fftw_plan plan = fftw_plan_dft_1d(SpectrumLength, data, data, FFTW_FORWARD, planFlags);
  for (auto _ : state) {
    // The copy moves as many bytes as the two-array copy of BM_Fft16384.
    for (int k = 0; k < SpectrumLength; ++k) {
      // FFTW wants real and imaginary parts interleaved, so the two source arrays are merged here.
      data[k][0] = sourceRe[k];
      data[k][1] = sourceIm[k];
    }
    fftw_execute(plan);
    benchmark::DoNotOptimize(data);
    benchmark::ClobberMemory();
  }
  fftw_destroy_plan(plan);
  // Memory from fftw_alloc_complex must be released with fftw_free, not with free or delete.
  fftw_free(data);
}

// FFTW_MEASURE times several candidate algorithms while planning and keeps the fastest.
void BM_Fftw16384Measure(benchmark::State& state) { FftwComplex16384(state, FFTW_MEASURE); }
BENCHMARK(BM_Fftw16384Measure);

// FFTW_ESTIMATE picks a plan by heuristic without running any, so the plan may be slower.
void BM_Fftw16384Estimate(benchmark::State& state) { FftwComplex16384(state, FFTW_ESTIMATE); }
BENCHMARK(BM_Fftw16384Estimate);

void BM_FrontEndIf(benchmark::State& state) {
  IfWindow window;
  for (auto _ : state) {
    window.RunFrontEnd();
    benchmark::DoNotOptimize(window.baseI.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrontEndIf);

void BM_FrontEndIfByIsa(benchmark::State& state) {
  const IsaScope isa(state);
  // Constructed after the scope, so the constructor's own front-end run already uses the selected
  // build.
  IfWindow window;
  for (auto _ : state) {
    window.RunFrontEnd();
    benchmark::DoNotOptimize(window.baseI.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrontEndIfByIsa)->DenseRange(0, 3);

void BM_FrontEndPassThrough(benchmark::State& state) {
  IfWindow window;
  for (auto _ : state) {
    // RunFrontEnd is tied to FormatIfLeft, so FrontEnd is called directly here, with FormatIQ on
    // the same noise.
    FrontEnd(FormatIQ, window.filter, Tables(), window.inputI, window.inputQ, window.workI,
             window.workQ, window.baseI, window.baseQ);
    benchmark::DoNotOptimize(window.baseI.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrontEndPassThrough);

// The spectrum window's stage for one block (six transforms of 2048 points, the powers
// and their dB figures), on the IF window's baseband.
void BM_SpectrumStep(benchmark::State& state) {
  IfWindow window;
  auto spectrum = std::make_unique<SpectrumState>();
  // Needs the filter that the IfWindow constructor designed, so the window must exist first. The
  // prepared state then carries over from one iteration to the next.
  PrepareSpectrum(*spectrum, window.filter);
  auto result = std::make_unique<SpectrumResult>();
  for (auto _ : state) {
    SpectrumStep(*spectrum, Tables(), window.baseI, window.baseQ, FormatIfLeft, 0, 0, *result);
    benchmark::DoNotOptimize(result->RowDb.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpectrumStep)->Unit(benchmark::kMicrosecond);

void BM_EstimateOffset(benchmark::State& state) {
  IfWindow window;
  for (auto _ : state) {
    // The returned estimate is the value kept alive here; the baseband comes from the single
    // front-end run in the constructor.
    benchmark::DoNotOptimize(EstimateOffset(window.baseI, window.baseQ, window.specRe,
                                            window.specIm, window.fftOrder, Tables()));
  }
}
BENCHMARK(BM_EstimateOffset);

void BM_CorrectOffset(benchmark::State& state) {
  IfWindow window;
  // The offset in hertz comes from the registered argument: none, a negative and a positive one,
  // each reported as its own run.
  const int offsetHz = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CorrectOffset(offsetHz, window.baseI, window.baseQ, window.workI, window.workQ, Tables());
    benchmark::DoNotOptimize(window.workI.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CorrectOffset)->Arg(0)->Arg(-1234)->Arg(2061);

// A captured window: whole multiples of 2^-15 in 0..14399, zero beyond.
void BM_SumLevel(benchmark::State& state) {
  std::vector<double> inputI = RandomSamples(SampleBufferLength, 5);
  for (std::size_t n = 0; n < inputI.size(); ++n) {
    // Rounding to a whole number before dividing gives 16-bit steps: 0.25 becomes 8191.75, rounds
    // to 8192 and ends as 0.25 exactly. Results stay within plus or minus 32767/32768.
    inputI[n] = n < WindowSamples ? std::round(inputI[n] * 32767.0) / 32768.0 : 0.0;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(SumLevel(inputI));
  }
}
BENCHMARK(BM_SumLevel);

// The front end's share of one IF-format block, as the tick runs it.
void BM_IfBlockFrontEndToCorrection(benchmark::State& state) {
  IfWindow window;
  for (auto _ : state) {
    window.RunFrontEnd();
    // The estimate from this iteration's baseband feeds the correction below, so the three stages
    // run as a dependent chain and must keep this order.
    const int offsetHz = EstimateOffset(window.baseI, window.baseQ, window.specRe, window.specIm,
                                        window.fftOrder, Tables());
    CorrectOffset(offsetHz, window.baseI, window.baseQ, window.workI, window.workQ, Tables());
    benchmark::DoNotOptimize(window.workI.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_IfBlockFrontEndToCorrection);

}  // namespace
