#!/usr/bin/env python3
"""Writes done.wav, the completion sound: a soft two-note chime (E6 then A6) with a gentle decay."""
import math
import struct
import sys
import wave

RATE = 22050


def note(freq, start, length, samples):
    for i in range(int(length * RATE)):
        t = i / RATE
        envelope = min(1.0, t / 0.008) * math.exp(-t * 7.0)
        value = envelope * (0.7 * math.sin(2 * math.pi * freq * t) + 0.2 * math.sin(4 * math.pi * freq * t))
        j = int(start * RATE) + i
        samples[j] += value


def main(path):
    total = 0.75
    samples = [0.0] * int(total * RATE)
    note(1318.5, 0.0, 0.45, samples)
    note(1760.0, 0.12, 0.6, samples)
    peak = max(abs(s) for s in samples)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(s / peak * 0.6 * 32767)) for s in samples))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "done.wav")
