#!/usr/bin/python3
"""Compares two WAV files sample by sample: the same format, channel count, sample rate and
length, and every sample within a tolerance. Reads PCM (16, 24, 32-bit) and 32-bit float WAV
by their chunks, with no audio library, so that it shares nothing with the programs whose
output it checks.

Usage: compare_audio.py A.wav B.wav [TOLERANCE]   (default 1e-6)
       compare_audio.py --write-test-input OUT.wav  (a stereo 32-bit float test signal)
"""
import struct
import sys

import numpy as np


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a RIFF WAVE file")
    fmt = None
    samples = None
    position = 12
    while position + 8 <= len(data):
        chunk_id = data[position:position + 4]
        size = struct.unpack_from("<I", data, position + 4)[0]
        body = data[position + 8:position + 8 + size]
        if chunk_id == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", body)
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the real tag starts the sub-format GUID
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif chunk_id == b"data":
            samples = body
        position += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        values = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    elif tag == 1 and bits in (16, 32):
        values = np.frombuffer(samples, dtype=f"<i{bits // 8}").astype(np.float64) / float(1 << (bits - 1))
    elif tag == 1 and bits == 24:
        raw = np.frombuffer(samples, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        ints = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
        ints = np.where(ints >= 1 << 23, ints - (1 << 24), ints)
        values = ints.astype(np.float64) / float(1 << 23)
    else:
        raise SystemExit(f"{path}: format tag {tag} with {bits} bits is not read here")
    return fmt, values.reshape(-1, channels)


def write_test_input(path):
    """Two seconds of a chord with a loud drum-like burst, 48 kHz stereo float."""
    rate = 48000
    t = np.arange(2 * rate) / rate
    left = 0.4 * np.sin(2 * np.pi * 110 * t) + 0.3 * np.sin(2 * np.pi * 1760 * t)
    right = 0.5 * np.sin(2 * np.pi * 220 * t + 0.3) + 0.2 * np.sin(2 * np.pi * 7040 * t)
    burst = np.exp(-((t - 1.0) * 40) ** 2) * 1.5
    frames = np.stack([left + burst, right - burst], axis=1).astype("<f4")
    body = frames.tobytes()
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 3, 2, rate,
                         rate * 8, 8, 32, b"data", len(body))
    with open(path, "wb") as f:
        f.write(header + body)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--write-test-input":
        write_test_input(sys.argv[2])
        return 0
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    tolerance = float(sys.argv[3]) if len(sys.argv) == 4 else 1e-6
    fmt_a, a = read_wav(sys.argv[1])
    fmt_b, b = read_wav(sys.argv[2])
    if fmt_a != fmt_b:
        print(f"formats differ: {fmt_a} against {fmt_b} (tag, channels, rate, bits)")
        return 1
    if a.shape != b.shape:
        print(f"lengths differ: {a.shape[0]} against {b.shape[0]} frames")
        return 1
    worst = float(np.max(np.abs(a - b))) if a.size else 0.0
    print(f"{a.shape[0]} frames of {a.shape[1]} channels, largest difference {worst:.3g}")
    if not np.any(a):
        print("the output is silent")
        return 1
    return 0 if worst <= tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
