"""zq renders what zqhost renders, bit for bit: every module, every filter
mode, every kind of pin value, patches. zqhost reads the same samples from a
float WAV file."""

import glob
import json
import os

import numpy as np
import pytest
import zq
from conftest import RATE, noise, same_bits, write_wav

FRAMES = 6000


def modes():
    return zq.Module("zq-lpf-over").choices("Mode")


# (id, module, input channels, zq pins, zqhost settings, extra zqhost and zq options)
CASES = [
    *[(f"filter {mode}", "zq-lpf-over", 1,
       {"Mode": mode, "Cutoff": "sweep:0.1,0.95,0.1", "Res": 0.7},
       [f"Mode={mode}", "Cutoff=sweep:0.1,0.95,0.1", "Res=0.7"], {}) for mode in modes()],
    *[(f"distortion {shape} {over}", "zq-rivu4", 1,
       {"Shape": shape, "over": over, "boost_in": 1, "Boost out": 1, "Level": 1, "Gain": 1,
        "Distortion": "lfo:7,amp=0.5,offset=0.5"},
       [f"Shape={shape}", f"over={over}", "Boost in=1", "Boost out=1", "Level=1", "Gain=1",
        "Distortion=lfo:7,amp=0.5,offset=0.5"], {})
      for shape in ("None", "Sine", "-Exp", "Tanh") for over in ("off", "x2", "x4")],
    ("ring, two inputs", "zq-ring", 2, {"EQ": 0.7}, ["EQ=0.7"], {}),
    ("ring, level in volts", "zq-ring", 2, {"On B": "on", "Level": "5V", "voice": 0.3},
     ["On B=on", "Level=5V", "Voice=0.3"], {}),
    ("panner stereo", "zq-rivid", 2, {"Stereo": "Stereo", "Pan": "sine:3,amp=0.9", "Mul L": 1, "Mul R": 0.5, "Level": 1},
     ["Stereo=Stereo", "Pan=sine:3,amp=0.9", "Mul L=1", "Mul R=0.5", "Level=1"], {}),
    ("panner mono, In R set", "zq-rivid", 1, {"In R": 0, "Pan": -0.3, "Mul_L": 0.8, "Level": 0.7},
     ["In R=0", "Pan=-0.3", "Mul L=0.8", "Level=0.7"], {}),
    ("crossfade", "zq-zuvi", 1, {"Mix": "ramp:-1,1,0.1", "Mul to in": "tri:30"},
     ["Mix=ramp:-1,1,0.1", "Mul to in=tri:30"], {}),
    ("crossfade off, block 100", "zq-zuvi", 1, {"On": 0, "Mix": 0.25}, ["On=0", "Mix=0.25"],
     {"block": 100}),
    # One instance per channel in both, by the engine's one rule.
    ("filter, a stereo file through one In", "zq-lpf-over", 2, {"Mode": "LP18", "Res": 0.6},
     ["Mode=LP18", "Res=0.6"], {}),
    ("distortion, three channels through one In", "zq-rivu4", 3,
     {"Shape": "Sine", "Level": 1, "Gain": 1}, ["Shape=Sine", "Level=1", "Gain=1"], {}),
    ("filter with a tail", "zq-lpf-over", 1, {"Mode": "RsvBp", "Res": 0.9}, ["Mode=RsvBp", "Res=0.9"],
     {"tail": 0.05}),
    ("filter without input", "zq-lpf-over", 0, {"In": "saw:110", "Cutoff": 0.3},
     ["In=saw:110", "Cutoff=0.3"], {"duration": 0.1}),
    ("filter, exact subnormals", "zq-lpf-over", 1, {"Mode": "Hq", "Res": 1},
     ["Mode=Hq", "Res=1"], {"flush_denormals": False}),
]


def zqhost_options(options):
    args = []
    for key, flag in (("block", "-B"), ("tail", "--tail"), ("duration", "-d")):
        if key in options:
            args += [flag, str(options[key])]
    if options.get("flush_denormals") is False:
        args.append("--exact-subnormals")
    return args


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_render_equals_zqhost(case, zqhost, tmp_path):
    _, module, channels, pins, settings, options = case
    args = ["-m", module + ".sem", *settings, *zqhost_options(options)]
    x = None
    if channels:
        x = noise(channels, FRAMES) if channels > 1 else noise(0, FRAMES)
        write_wav(tmp_path / "in.wav", x)
        args += ["-i", str(tmp_path / "in.wav")]
    expected = zqhost(args, tmp_path)
    got = zq.render(module, x, RATE, pins=pins, **options)
    assert same_bits(np.atleast_2d(got), expected)
    assert np.any(expected != 0), "a silent render proves nothing"


# Arrays on pins against zqhost reading the same samples as file channels.
ARRAY_CASES = [
    ("Cutoff per sample", "zq-lpf-over", ["Mode=LP18", "Cutoff=in:2"], {"Mode": "LP18"},
     "Cutoff", lambda n: np.linspace(0.1, 0.9, n)),
    ("Mode per sample", "zq-lpf-over", ["Mode=in:2", "Res=0.5"], {"Res": 0.5}, "Mode",
     lambda n: np.repeat([13, 4, 30, 13], n // 4)),
    ("held Mix", "zq-zuvi", ["Mix=in:2"], {}, "Mix", lambda n: np.full(n, 0.25)),
]


@pytest.mark.parametrize("case", ARRAY_CASES, ids=[c[0] for c in ARRAY_CASES])
def test_arrays_on_pins_equal_zqhost(case, zqhost, tmp_path):
    _, module, settings, pins, pin, values = case
    x = noise(0, FRAMES)
    control = values(FRAMES).astype(np.float32)
    write_wav(tmp_path / "in.wav", np.stack([x, control]))
    expected = zqhost(["-m", module + ".sem", "In=in:1", *settings, "-i",
                       str(tmp_path / "in.wav")], tmp_path)
    got = zq.render(module, x, RATE, **pins, **{pin: control})
    assert same_bits(np.atleast_2d(got), expected)


PATCHES = [p for p in sorted(glob.glob(os.path.join(os.path.dirname(__file__), "..", "..",
                                                      "examples", "*.json")))
           if "input" not in json.loads("\n".join(
               line for line in open(p) if not line.lstrip().startswith("//")))]


@pytest.mark.parametrize("path", PATCHES, ids=[os.path.basename(p) for p in PATCHES])
def test_patch_equals_zqhost(path, zqhost, tmp_path):
    expected = zqhost([path, "-d", "0.3", "--tail", "0.05"], tmp_path)
    patch = zq.Patch(path)
    assert same_bits(patch.render(duration=0.3, tail=0.05), expected)
    assert len(patch.outputs) == expected.shape[0]


def test_patch_from_a_dict_with_an_input_array(zqhost, tmp_path):
    spec = {"modules": [
        {"name": "lpf", "module": "zq-lpf-over", "pins": {"In": "in:1", "Mode": "MgL"}},
        {"name": "dist", "module": "zq-rivu4",
         "pins": {"In": "lpf.Out", "Shape": "Tanh", "Level": 1, "Gain": 1}}]}
    x = noise(1, FRAMES)
    (tmp_path / "p.json").write_text(json.dumps(spec))
    write_wav(tmp_path / "in.wav", x)
    expected = zqhost([str(tmp_path / "p.json"), "-i", str(tmp_path / "in.wav"), "lpf.Res=0.6"],
                      tmp_path)
    assert same_bits(zq.Patch(spec).render(x, settings={"lpf.Res": 0.6}), expected)


def test_render_of_a_patch_keeps_its_rate_and_block(zqhost, tmp_path):
    path = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "ring.json")
    spec = json.loads("\n".join(line for line in open(path) if not line.lstrip().startswith("//")))
    spec.update(rate=44100, block=77)
    (tmp_path / "p.json").write_text(json.dumps(spec))
    expected = zqhost([str(tmp_path / "p.json"), "-d", "0.2"], tmp_path)
    assert same_bits(zq.render(zq.Patch(spec), duration=0.2), expected)
    assert not same_bits(zq.render(zq.Patch(spec), duration=0.2, sample_rate=48000), expected)


def test_patch_reads_its_own_input_file(zqhost, tmp_path):
    zq.write(tmp_path / "in.wav", noise(1, FRAMES), 44100)
    spec = {"input": "in.wav", "modules": [
        {"name": "f", "module": "zq-lpf-over", "pins": {"In": "in:1", "Mode": "LP6"}}]}
    (tmp_path / "p.json").write_text(json.dumps(spec))
    expected = zqhost([str(tmp_path / "p.json")], tmp_path)
    assert same_bits(zq.Patch(tmp_path / "p.json").render(), expected)
