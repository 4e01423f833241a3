"""Shared helpers of the zq tests: zqhost runs on the same modules, float WAV
files read and written, and a seeded test noise."""

import os
import struct
import subprocess

import numpy as np
import pytest
import zq

RATE = 48000


def noise(channels, frames, seed=1):
    """Uniform noise in -0.8 .. 0.8, float32, (channels, frames) or 1-D."""
    x = np.random.default_rng(seed).uniform(-0.8, 0.8, (channels or 1, frames))
    return x.astype(np.float32)[0] if channels == 0 else x.astype(np.float32)


def write_wav(path, samples, rate=RATE):
    """A 32-bit float WAV of (channels, frames) or 1-D samples."""
    x = np.atleast_2d(np.asarray(samples, np.float32))
    data = np.ascontiguousarray(x.T).astype("<f4").tobytes()
    fmt = struct.pack("<HHIIHHH", 3, x.shape[0], rate, rate * 4 * x.shape[0], 4 * x.shape[0],
                      32, 0)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """A 32-bit float WAV as (channels, frames)."""
    raw = open(path, "rb").read()
    at, channels, data = 12, None, None
    while at + 8 <= len(raw):
        tag, size = raw[at:at + 4], struct.unpack("<I", raw[at + 4:at + 8])[0]
        body = raw[at + 8:at + 8 + size]
        if tag == b"fmt ":
            kind, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            assert (kind, bits) == (3, 32), "zqhost wrote no 32-bit float WAV"
        elif tag == b"data":
            data = np.frombuffer(body, "<f4")
        at += 8 + size + (size & 1)
    return data.reshape(-1, channels).T.astype(np.float32)


@pytest.fixture(scope="session")
def zqhost():
    """zqhost render with arguments; returns the written file's samples as
    (channels, frames)."""
    binary = os.environ.get("ZQHOST", zq._zq.zqhost)

    def render(args, tmp):
        out = os.path.join(tmp, "zqhost-out.wav")
        done = subprocess.run([binary, "render", "-q", *args, "-o", out], capture_output=True,
                              text=True, check=False)
        assert done.returncode == 0, done.stderr
        return read_wav(out)

    return render


def same_bits(a, b):
    """Equal bit for bit (NaNs included), shapes too."""
    a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
