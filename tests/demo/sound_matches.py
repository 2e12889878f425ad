#!/usr/bin/env python3
"""Checks that a recording of the null sink holds one sound file's sound.

    sound_matches.py RECORDING.raw RATE SOUND.wav

RECORDING.raw: mono 16-bit little-endian samples at RATE, as parec writes them.
The stretch from the first to the last sample above the silence threshold must
be as long as the file's own (within 30 ms), at the file's level (RMS and peak
within 1.5 dB), and end before the recording does.
"""
import array
import math
import sys
import wave

THRESHOLD = 300          # about -40 dBFS: above the null sink's silence
MAX_LENGTH_DIFF = 0.030  # s
MAX_LEVEL_DIFF = 1.5     # dB


def stretch(samples, rate):
    loud = [i for i, v in enumerate(samples) if abs(v) > THRESHOLD]
    if not loud:
        return None
    part = samples[loud[0]:loud[-1] + 1]
    rms = math.sqrt(sum(v * v for v in part) / len(part))
    peak = max(abs(v) for v in part)
    return loud[0] / rate, (loud[-1] + 1) / rate, rms, peak


def db(a, b):
    return 20 * math.log10(a / b)


def main():
    raw, rate, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rec = array.array("h")
    with open(raw, "rb") as f:
        data = f.read()
    rec.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder != "little":
        rec.byteswap()
    with wave.open(path) as w:
        if w.getsampwidth() != 2:
            sys.exit(f"{path}: not 16-bit")
        ref_rate, channels = w.getframerate(), w.getnchannels()
        ref = array.array("h", w.readframes(w.getnframes()))
        if sys.byteorder != "little":
            ref.byteswap()
        ref = ref[::channels]

    expected = stretch(ref, ref_rate)
    found = stretch(rec, rate)
    print(f"recording: {len(rec) / rate:.3f} s")
    print(f"{path}: sound {expected[1] - expected[0]:.3f} s, RMS {expected[2]:.0f}, peak {expected[3]}")
    if found is None:
        sys.exit("FAIL: the recording is silent")
    print(f"recorded: sound from {found[0]:.3f} s to {found[1]:.3f} s ({found[1] - found[0]:.3f} s), "
          f"RMS {found[2]:.0f}, peak {found[3]}")
    failures = []
    length_diff = (found[1] - found[0]) - (expected[1] - expected[0])
    if abs(length_diff) > MAX_LENGTH_DIFF:
        failures.append(f"the recorded sound is {length_diff * 1000:+.0f} ms longer than the file's")
    for name, got, want in (("RMS", found[2], expected[2]), ("peak", found[3], expected[3])):
        if abs(db(got, want)) > MAX_LEVEL_DIFF:
            failures.append(f"the recorded {name} is {db(got, want):+.1f} dB off the file's")
    if found[1] > len(rec) / rate - 0.2:
        failures.append("the sound lasts to the end of the recording")
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
