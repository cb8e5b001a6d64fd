#!/usr/bin/env python3
"""Synthesises the five incoming-message tones as short 16-bit mono PCM WAVs.

Run from the repository root: python3 tools/make_notification_tones.py
The output is committed under app/assets/sounds/; rerun only to change a tone.
"""
import math
import struct
import wave
from pathlib import Path

RATE = 44100
OUT = Path(__file__).resolve().parent.parent / "app" / "assets" / "sounds"


def partials(freqs, decay, seconds, attack=0.004):
    """Sum of decaying sine partials: (frequency, relative amplitude) pairs."""
    count = int(RATE * seconds)
    samples = []
    for i in range(count):
        t = i / RATE
        envelope = min(1.0, t / attack) * math.exp(-t * decay)
        samples.append(envelope * sum(a * math.sin(2 * math.pi * f * t) for f, a in freqs))
    return samples


def sequence(*parts):
    out = []
    for offset, samples in parts:
        start = int(RATE * offset)
        out.extend([0.0] * max(0, start + len(samples) - len(out)))
        for i, s in enumerate(samples):
            out[start + i] += s
    return out


def write(name, samples):
    peak = max(abs(s) for s in samples) or 1.0
    frames = b"".join(struct.pack("<h", int(0.7 * 32767 * s / peak)) for s in samples)
    with wave.open(str(OUT / f"{name}.wav"), "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes(frames)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    knock = partials([(180, 1.0), (410, 0.4)], 40, 0.09)
    write("knock", sequence((0.0, knock), (0.14, knock)))
    write("wood_chime", sequence((0.0, partials([(880, 1.0), (2420, 0.3)], 14, 0.3)),
                                 (0.12, partials([(1175, 1.0), (3230, 0.3)], 12, 0.35))))
    write("glass", partials([(1568, 1.0), (3136, 0.35), (4704, 0.15)], 7, 0.6))
    echo = partials([(988, 1.0), (1976, 0.2)], 18, 0.2)
    write("echo", sequence((0.0, echo), (0.18, [0.45 * s for s in echo]), (0.36, [0.2 * s for s in echo])))
    write("warm_bell", partials([(523, 1.0), (1046, 0.5), (1569, 0.25), (2615, 0.1)], 4.5, 0.8))


if __name__ == "__main__":
    main()
