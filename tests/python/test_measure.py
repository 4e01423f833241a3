"""The measurements equal those of zqhost plot (its CSV holds seven
significant digits), and zq.validate reports zqhost validate's checks."""

import csv
import os
import subprocess

import numpy as np
import pytest
import zq

DISTORTION = {"Shape": "Tanh", "Level": 1, "Gain": 1}


@pytest.fixture
def plot(tmp_path):
    binary = os.environ.get("ZQHOST", zq._zq.zqhost)

    def run(*args):
        out = tmp_path / "plot.csv"
        done = subprocess.run([binary, "plot", *args, "-q", "-o", str(out)], capture_output=True,
                              text=True, check=False)
        assert done.returncode == 0, done.stderr
        with open(out) as f:
            rows = list(csv.reader(f))
        return rows[0], np.array(rows[1:], float).T

    return run


def test_transfer_equals_zqhost_plot(plot):
    header, (x, y) = plot("transfer", "-m", "zq-rivu4", *[f"{k}={v}" for k, v in
                                                         DISTORTION.items()], "--points", "21")
    t = zq.transfer("zq-rivu4", np.linspace(-1, 1, 21), **DISTORTION)
    assert t.outputs == ["Out"]
    np.testing.assert_allclose(t.levels, x, atol=1e-12)
    np.testing.assert_allclose(t.out[0], y, rtol=2e-6, atol=1e-7)


def test_response_equals_zqhost_plot(plot):
    header, (hz, db) = plot("response", "-m", "zq-lpf-over", "Mode=LP12", "Res=0.4")
    r = zq.response("zq-lpf-over", Mode="LP12", Res=0.4)
    # zqhost reads between bins by linear interpolation of the complex bins;
    # the CSV's frequencies, rounded to seven digits, move a point by up to
    # 1e-4 dB where the gain is steep.
    position = hz * (2 * (len(r.hz) - 1)) / 48000
    inside = position < len(r.hz) - 1
    position, db = position[inside], db[inside]
    k = np.floor(position).astype(int)
    h = r.h[0, k] + (r.h[0, k + 1] - r.h[0, k]) * (position - k)
    np.testing.assert_allclose(20 * np.log10(np.abs(h)), db, rtol=0, atol=1e-3)


def test_spectrum_equals_zqhost_plot(plot):
    header, (hz, db) = plot("spectrum", "-m", "zq-rivu4",
                            *[f"{k}={v}" for k, v in DISTORTION.items()], "--freq", "5kHz")
    s = zq.spectrum("zq-rivu4", freq=5000, **DISTORTION)
    np.testing.assert_allclose(s.hz, hz, rtol=1e-6)
    np.testing.assert_allclose(s.db[0], db, rtol=2e-6, atol=1e-4)
    below, at = s.aliases[0]
    assert f"alias {-below:.1f} dB below" in header[1]


def test_validate_returns_the_checks():
    checks = zq.validate("zq-zuvi", only=["load", "pins", "determinism"], seed=7)
    ran = [c for c in checks if c["result"] != "skipped"]
    assert [c["check"] for c in ran] == ["load", "pins", "determinism"]
    assert all(c["result"] == "pass" and c["seed"] == 7 for c in ran)
    assert len(checks) > len(ran)
