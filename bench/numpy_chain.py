#!/usr/bin/env python3
"""The receiver's block chain written with NumPy, as a yardstick for quillon-analyze.

Runs a 45000 Hz stereo 16-bit WAV recording block by block through the same
steps as the C++ chain (capture conversion, level sum, front end with the IF
mixers and the 23-tap channel filter, fourth-power offset estimate, correction
with AFC on, demodulation with the sync check, meters, history shift), each
step vectorised over the block's samples with tables built once. It writes the
same table as quillon-analyze (so the two can be compared row by row) and
reports its timing as key=value lines on standard output:

    numpy_chain.py [--format iq|qi|if-left|if-right] [--table OUT.tsv] FILE.wav
"""

import argparse
import math
import sys
import time
import wave

import numpy as np

SAMPLE_RATE = 45000
BLOCK = 7200
WINDOW = 14400
IF_LENGTH = 25200
SPECTRUM = 16384
TWO_PI = 6.283185307179586
PI = math.pi

SYNC_WORD1 = [0, 1, 3, 2, 3, 1, 3, 1, 3, 1, 0, 1, 3, 1, 0, 2, 3, 1, 0, 2, 0, 2, 0, 2,
              3, 2, 0, 1, 0, 2, 3, 1, 0, 2, 3, 1, 3, 2, 0, 1, 0, 1, 0, 1, 3, 2, 0, 2]
SYNC_WORD2 = [0, 2, 0, 2, 3, 2, 0, 2, 0, 2, 0, 1, 3, 2, 3, 1, 0, 1, 3, 1, 0, 1, 3, 1,
              0, 2, 0, 1, 0, 1, 3, 2, 3, 1, 3, 1, 3, 2, 3, 2, 3, 1, 3, 1, 3, 2, 3, 2]
# (burst position, constant that moves the known point onto -3pi/4), in processing order.
PILOTS = [(201, PI), (211, PI), (221, PI), (227, PI), (229, PI),
          (205, 0.0), (213, 0.0), (231, 0.0), (235, 0.0), (237, 0.0), (245, 0.0),
          (248, PI / 2), (246, PI / 2), (238, PI / 2), (226, PI / 2), (204, PI / 2),
          (212, -PI / 2), (218, -PI / 2), (228, -PI / 2), (236, -PI / 2), (242, -PI / 2),
          (244, -PI / 2)]
LEVEL_A1, LEVEL_A0 = 995.8346557617188, -559.573974609375
LEVEL_A2, LEVEL_A3 = 591.851318359375, 155.60595703125
FORMATS = {"iq": 0, "qi": 1, "if-left": 2, "if-right": 3, "0": 0, "1": 1, "2": 2, "3": 3}


def dibit_points(word):
    d = np.array(word)
    return np.where(d < 2, 1.0, -1.0) + 1j * np.where(d % 2 == 0, 1.0, -1.0)


class Tables:
    def __init__(self):
        # Channel filter: J = 22, odd-length Hann window, windowed band-pass design.
        delta, fe1, fe2 = 0.13333333333333333, 0.4, 0.6666666666666666
        j = int(3.1 / delta + 0.5) - 1
        j += j % 2
        n = np.arange(j + 1)
        window = 0.5 - 0.5 * np.cos(TWO_PI * (n + 0.5) / (j + 1))
        m = np.arange(-(j // 2), j // 2 + 1)
        self.taps = (2 * fe2 * self.sinc(TWO_PI * fe2 * m) - 2 * fe1 * self.sinc(TWO_PI * fe1 * m)) * window
        k = np.arange(IF_LENGTH, dtype=np.float64)
        theta1 = k * (-75398.22368615503) / 45000
        theta2 = k * 150796.44737231007 / 45000
        self.sin1, self.cos1 = np.sin(theta1), np.cos(theta1)
        self.sin2, self.cos2 = np.sin(theta2), np.cos(theta2)
        # Correction: the angle of sample n at f Hz is that of table entry (f * n) mod 45000.
        table = np.arange(SAMPLE_RATE, dtype=np.float64) * (-TWO_PI) / SAMPLE_RATE
        self.corr_sin, self.corr_cos = np.sin(table), np.cos(table)
        self.window_index = np.arange(WINDOW, dtype=np.int64)
        self.search_bins = np.concatenate([np.arange(0, 3000), np.arange(13384, 16384)])
        self.ref1 = np.conj(dibit_points(SYNC_WORD1)[:24])
        self.ref2 = np.conj(dibit_points(SYNC_WORD2)[:24])
        self.check1 = np.array(SYNC_WORD1[:15])
        self.check2 = np.array(SYNC_WORD2[:15])
        self.pilot_positions = np.array([p for p, _ in PILOTS])
        self.pilot_added = np.array([a for _, a in PILOTS])
        b = np.arange(3)[:, None]
        p = np.arange(450)[None, :]
        self.burst_symbol = (249 + 450 * b + p).ravel()  # plus the burst offset

    @staticmethod
    def sinc(x):
        out = np.ones_like(x, dtype=np.float64)
        nz = x != 0
        out[nz] = np.sin(x[nz]) / x[nz]
        return out


class Chain:
    def __init__(self, input_format):
        self.t = Tables()
        self.format = input_format
        self.input_i = np.zeros(IF_LENGTH)
        self.input_q = np.zeros(IF_LENGTH)
        self.sample_phase = 0
        self.prev_result = 0
        self.applied = 0

    def convert(self, frames):
        left = frames[:, 0] / 32768.0
        right = frames[:, 1] / 32768.0
        swap = self.format in (1, 3)
        self.input_i[BLOCK:WINDOW] = right if swap else left
        self.input_q[BLOCK:WINDOW] = left if swap else right

    def front_end(self):
        t = self.t
        if self.format in (2, 3):
            x = self.input_i
            wi = np.convolve(t.sin1 * x, t.taps)[:IF_LENGTH]
            wq = np.convolve(t.cos1 * x, t.taps)[:IF_LENGTH]
            return wi * t.sin2 - wq * t.cos2, wi * t.cos2 + wq * t.sin2
        return self.input_i.copy(), self.input_q.copy()

    def estimate_offset(self, base_i, base_q):
        a, b = base_i[:SPECTRUM], base_q[:SPECTRUM]
        p = a * a - b * b
        q = 2 * a * b
        spectrum = np.fft.fft((p * p - q * q) + 1j * (2 * p * q))
        power = spectrum.real ** 2 + spectrum.imag ** 2
        candidates = power[self.t.search_bins]
        best = int(np.argmax(candidates))
        if candidates[best] <= 0.0:
            bin_ = -1
        else:
            bin_ = int(self.t.search_bins[best])
            if bin_ > 8192:
                bin_ -= 16384
        return int(-bin_ * 0.687)

    def correct(self, f, base_i, base_q):
        t = self.t
        index = (f * t.window_index) % SAMPLE_RATE
        s, c = t.corr_sin[index], t.corr_cos[index]
        i, q = base_i[:WINDOW], base_q[:WINDOW]
        work_i = base_i[:SPECTRUM].copy()  # beyond the window: what the front end left there
        work_q = base_q[:SPECTRUM].copy()
        if self.format not in (2, 3):
            work_i[WINDOW:] = 0.0
            work_q[WINDOW:] = 0.0
        work_i[:WINDOW] = i * s - q * c
        work_q[:WINDOW] = i * c + q * s
        return work_i, work_q

    def demodulate(self, work_i, work_q):
        t = self.t
        energy = (np.abs(work_i[:3600]) + np.abs(work_q[:3600])).reshape(450, 8).sum(axis=0)
        peak = int(np.argmax(energy))
        if energy[peak] <= 0.0:
            peak = 0
        trough = int(np.argmin(energy))
        if (trough + 4) % 8 == peak:
            self.sample_phase = peak
        phase = self.sample_phase
        symbols = work_i[phase::8][:1800] + 1j * work_q[phase::8][:1800]

        windows = np.lib.stride_tricks.sliding_window_view(symbols, 24)[201:1752]
        power = np.maximum(np.abs(windows @ t.ref1) ** 2, np.abs(windows @ t.ref2) ** 2)
        best = int(np.argmax(power))
        start = 201 + best if power[best] > 0.0 else 0
        offset = start % 450

        index = 8 * (offset + t.burst_symbol) + phase
        bursts = (work_i[index] + 1j * work_q[index]).reshape(3, 450)
        angles = np.zeros(22)
        thetas = np.empty(3)
        for b in range(3):
            x = bursts[b, t.pilot_positions]
            usable = (x.real != 0.0) & (x.imag != 0.0)
            angles = np.where(usable, np.arctan2(x.imag, x.real) + t.pilot_added, angles)
            angles = np.unwrap(angles)
            thetas[b] = angles.sum() / 22
        carrier_phase = int(thetas[1] * 100)
        corrected = bursts * np.exp(-1j * (thetas + 3 * PI / 4))[:, None]
        scale = np.abs(corrected[0, 100:200].real).sum() + np.abs(corrected[0, 100:200].imag).sum()
        if scale != 0.0:
            corrected = corrected * 1580000 / scale
        decisions = (2 * (corrected.real < 0) + (corrected.imag < 0)).ravel()
        packed = (decisions[0:1348:4] * 64 + decisions[1:1348:4] * 16
                  + decisions[2:1348:4] * 4 + decisions[3:1348:4])
        count = 0
        for start_index in (201, 651):
            seen = decisions[start_index:start_index + 15]
            if np.array_equal(seen, t.check1) or np.array_equal(seen, t.check2):
                count += 1
        return count, offset, carrier_phase, packed

    @staticmethod
    def level_percent(level_sum):
        y = np.float32(3.0 * level_sum)
        for _ in range(5):
            y = np.float32(np.sqrt(y))
        y = float(y)
        return LEVEL_A1 * y + LEVEL_A0 - LEVEL_A2 * y * y + LEVEL_A3 * y * y * y

    def process(self, frames):
        self.convert(frames)
        level_sum = float(np.abs(self.input_i[:WINDOW]).sum())
        base_i, base_q = self.front_end()
        estimate = self.estimate_offset(base_i, base_q)
        correction = estimate  # AFC on
        work_i, work_q = self.correct(correction, base_i, base_q)
        count, offset, carrier_phase, _ = self.demodulate(work_i, work_q)
        self.applied = correction
        result = min(count, 5)
        quality = (result + self.prev_result) * 25
        level = min(max(int(self.level_percent(level_sum)), 0), 100)
        self.prev_result = result
        self.input_i[:BLOCK] = self.input_i[BLOCK:WINDOW]
        self.input_q[:BLOCK] = self.input_q[BLOCK:WINDOW]
        return (estimate, correction, result, quality, level, self.sample_phase, offset,
                carrier_phase)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--format", default="iq", choices=sorted(FORMATS))
    parser.add_argument("--table", help="write the per-block table here")
    parser.add_argument("file")
    args = parser.parse_args()

    with wave.open(args.file, "rb") as recording:
        if recording.getframerate() != SAMPLE_RATE or recording.getnchannels() != 2 \
                or recording.getsampwidth() != 2:
            sys.exit(f"{args.file}: a 45000 Hz stereo 16-bit WAV recording is needed")
        chain = Chain(FORMATS[args.format])
        rows = []
        block_seconds = 0.0
        while True:
            data = recording.readframes(BLOCK)
            if len(data) < 4 * BLOCK:
                break
            frames = np.frombuffer(data, dtype="<i2").reshape(BLOCK, 2)
            started = time.perf_counter()
            rows.append(chain.process(frames))
            block_seconds += time.perf_counter() - started

    if args.table:
        with open(args.table, "w") as out:
            out.write("block\toffset_estimate_hz\tblock_offset_hz\tsync_count\tquality\t"
                      "signal_level\tsample_phase\tsync_offset\tcarrier_phase\n")
            for number, row in enumerate(rows):
                out.write("\t".join(str(v) for v in (number,) + row) + "\n")
    blocks = len(rows)
    print(f"blocks={blocks}")
    print(f"block_ms={1000.0 * block_seconds / max(blocks, 1):.3f}")
    print(f"chain_seconds={block_seconds:.3f}")


if __name__ == "__main__":
    main()
