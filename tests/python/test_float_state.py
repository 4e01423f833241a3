"""The interpreter's floating-point state is the same after every call, and
the modules compute in the default state whatever the caller's is."""

import ctypes
import ctypes.util

import numpy as np
import pytest
import zq
from conftest import noise, same_bits

libm = ctypes.CDLL(ctypes.util.find_library("m"))
FE_UPWARD = 0x800  # x86


@pytest.fixture
def upward():
    if libm.fesetround(FE_UPWARD) != 0:
        pytest.skip("no FE_UPWARD rounding here")
    yield
    libm.fesetround(0)


# Inputs made here, in the default rounding: noise made while rounding up
# would hold other samples.
MONO, STEREO = noise(0, 3000), noise(2, 3000)
CALLS = [
    ("render", lambda: zq.render("zq-lpf-over", MONO, Mode="Hq", Res=0.8)),
    ("processor", lambda: zq.Processor("zq-rivu4", Shape="Tanh", Level=1, Gain=1,
                                       over="x2").process(STEREO)),
    ("patch", lambda: zq.Patch({"modules": [{"name": "z", "module": "zq-zuvi",
                                             "pins": {"In": "noise"}}]}).render(duration=0.05)),
    ("response", lambda: zq.response("zq-lpf-over", Mode="LP6").h),
]


@pytest.mark.parametrize("case", CALLS, ids=[c[0] for c in CALLS])
def test_rounding_and_flush_to_zero_are_the_callers(case, upward):
    _, call = case
    got = call()
    assert libm.fegetround() == FE_UPWARD
    # Subnormal results survive: no flush-to-zero was left behind.
    assert np.float64(1e-310) * np.float64(0.5) != 0.0
    libm.fesetround(0)
    assert same_bits(np.asarray(got).view(np.float32), np.asarray(call()).view(np.float32))
