"""The Python side of a render: array shapes and dtypes, the multichannel
rule, pins in every form, and chunked runs equal to one whole run."""

import numpy as np
import pytest
import zq
from conftest import RATE, noise, same_bits

FRAMES = 5000
FILTER = {"Mode": "LP12", "Cutoff": 0.4, "Res": 0.6}


def mono(x, **pins):
    return zq.render("zq-lpf-over", x, RATE, **{**FILTER, **pins})


# (id, input made from float32 noise x of (2, FRAMES), what it must equal).
SHAPE_CASES = [
    ("1-D", lambda x: x[0], lambda x: mono(x[0])),
    ("one row", lambda x: x[:1], lambda x: mono(x[0])[None]),
    ("float64", lambda x: x[0].astype(np.float64), lambda x: mono(x[0])),
    ("int16 full scale", lambda x: (x[0] * 32767).astype(np.int16),
     lambda x: mono((x[0] * 32767).astype(np.int16).astype(np.float32))),
    ("list", lambda x: x[0].tolist(), lambda x: mono(x[0])),
    ("every other sample", lambda x: np.repeat(x[0], 2)[::2], lambda x: mono(x[0])),
    ("Fortran order", lambda x: np.asfortranarray(x), lambda x: np.stack([mono(r) for r in x])),
    ("two channels, one instance each", lambda x: x,
     lambda x: np.stack([mono(x[0]), mono(x[1])])),
    ("a read-only view", lambda x: np.lib.stride_tricks.as_strided(x[0], writeable=False),
     lambda x: mono(x[0])),
]


@pytest.mark.parametrize("case", SHAPE_CASES, ids=[c[0] for c in SHAPE_CASES])
def test_shapes_and_dtypes(case):
    _, make, expect = case
    x = noise(2, FRAMES)
    given = make(x)
    before = np.array(given, copy=True)
    got = zq.render("zq-lpf-over", given, RATE, **FILTER)
    assert got.dtype == np.float32
    assert same_bits(got, expect(x))
    assert np.array_equal(np.asarray(given), before), "the input was written"


def test_a_stereo_module_takes_two_channels_in_one_instance():
    x = noise(2, FRAMES)
    y = zq.render("zq-rivid", x, RATE, Stereo="Stereo", Level=1, Mul_L=1, Mul_R=1)
    assert y.shape == (2, FRAMES)
    assert zq.Processor("zq-rivid").output_names(2) == ["PAN OutL", "PAN OutR"]
    assert zq.Processor("zq-lpf-over").output_names(2) == ["1.Out", "2.Out"]


# Two channels, and five: the filter's copies run side by side in lanes for
# the modes that have them, which must not change a bit of any channel.
@pytest.mark.parametrize("mode,channels", [("LP12", 2), ("HP", 5), ("LP18", 5), ("LP6", 5)])
def test_automation_per_channel_runs_each_instance_with_its_row(mode, channels):
    x, cutoff = noise(channels, FRAMES), noise(channels, FRAMES, seed=2) * 0.5 + 0.5
    pins = {**FILTER, "Mode": mode}
    y = zq.render("zq-lpf-over", x, RATE, **{**pins, "Cutoff": cutoff})
    assert same_bits(y, np.stack([mono(x[c], Mode=mode, Cutoff=cutoff[c])
                                  for c in range(channels)]))
    shared = zq.render("zq-lpf-over", x, RATE, **{**pins, "Cutoff": cutoff[0]})
    assert same_bits(shared, np.stack([mono(x[c], Mode=mode, Cutoff=cutoff[0])
                                       for c in range(channels)]))


# The distortion's copies run in lanes too: a row of "Distortion" per channel
# gives each lane its own control.
@pytest.mark.parametrize("over", ["off", "x2", "x4"])
def test_distortion_copies_with_a_row_each_equal_each_channel_alone(over):
    x, amount = noise(5, FRAMES), noise(5, FRAMES, seed=3) * 0.5 + 0.5
    pins = {"Shape": "Tanh", "over": over, "Level": 1, "Gain": 1}
    y = zq.render("zq-rivu4", x, RATE, **pins, Distortion=amount)
    assert same_bits(y, np.stack([zq.render("zq-rivu4", x[c], RATE, **pins, Distortion=amount[c])
                                  for c in range(5)]))


# Pin values and names in every form: each renders the same bits, and not
# those of the module left at its defaults.
PIN_CASES = [
    ("choice by name, by value, in any case", "zq-lpf-over", {"Mode": "LP12"}, {"Mode": 13},
     {"mode": "lp12"}),
    ("number as text, volts", "zq-lpf-over", {"Cutoff": 0.4}, {"Cutoff": "0.4"},
     {"Cutoff": "4V"}),
    ("Python name for a pin", "zq-rivu4", {"Boost in": 0.4}, {"boost_in": 0.4},
     {"BOOST_IN": 0.4}),
    ("constant array", "zq-lpf-over", {"Cutoff": 0.3}, {"Cutoff": np.full(FRAMES, 0.3)},
     {"Cutoff": 0.3}),
    ("signal text", "zq-lpf-over", {"Cutoff": "ramp:0.2,0.8,0.05"},
     {"Cutoff": "ramp:0.2,0.8,50ms"}, {"cutoff": "ramp:from=0.2,to=0.8,time=2400smp"}),
    # zqhost's names: the catalog's symbol, which is not always the name.
    ("the catalog's symbol", "zq-zuvi", {"Mul to in": 0.4}, {"mul": 0.4}, {"mul_to_in": 0.4}),
    ("the symbol of the second of two pins of one name", "zq-ring", {"In#1": "sine:150"},
     {"in_b": "sine:150"}, {"IN_B": "sine:150"}),
]


# Settings under which the pins of PIN_CASES change the output, and what the
# render without them sets instead (the ring's second input takes no channel).
AUDIBLE = {"zq-rivu4": {"Level": 1, "Gain": 1}, "zq-zuvi": {"Mix": 0.5}}
UNSET = {"zq-ring": {"In#1": 0}}


@pytest.mark.parametrize("case", PIN_CASES, ids=[c[0] for c in PIN_CASES])
def test_pin_values_in_every_form(case):
    _, module, *forms = case
    x = noise(0, FRAMES)
    audible = AUDIBLE.get(module, {})
    first, *others = [zq.render(module, x, RATE, pins={**audible, **f}) for f in forms]
    for other in others:
        assert same_bits(other, first)
    unset = {**audible, **UNSET.get(module, {})}
    assert not same_bits(zq.render(module, x, RATE, pins=unset), first), \
        "the setting reached no pin"


def chunks(total, sizes):
    at = 0
    for size in sizes:
        if at >= total:
            return
        yield at, min(size, total - at)
        at += size
    while at < total:
        yield at, min(sizes[-1], total - at)
        at += sizes[-1]


# Chunk sizes, each through a Processor: its outputs joined equal the whole
# render, for a filter with a signal, an array and a list pin, and for a
# stereo module.
CHUNK_SIZES = [[1], [63], [64], [512], [1000], [4096], [5000], [1, 2, 3, 1021, 1025, 7, 4096],
               [3000, 1]]
SETUPS = [
    ("filter", "zq-lpf-over", 0, {"Mode": "SvBP", "Res": 0.8, "Cutoff": "sweep:0.2,0.9,0.08"}),
    ("filter, Cutoff array, mode list", "zq-lpf-over", 0, {"Mode": "Vcs3**", "Res": 0.9,
                                                           "Cutoff": "array"}),
    ("distortion x4", "zq-rivu4", 0, {"Shape": "Tanh", "over": "x4", "Level": 1, "Gain": 1}),
    ("ring, two channels", "zq-ring", 2, {"EQ": "lfo:11"}),
    ("filter, three channels", "zq-lpf-over", 3, {"Mode": "MgL", "Res": 0.5}),
]


@pytest.mark.parametrize("sizes", CHUNK_SIZES, ids=[",".join(map(str, s)) for s in CHUNK_SIZES])
@pytest.mark.parametrize("setup", SETUPS, ids=[s[0] for s in SETUPS])
def test_chunks_equal_one_whole_render(setup, sizes):
    _, module, channels, pins = setup
    x = noise(channels, FRAMES)
    arrays = {k: np.linspace(0.1, 0.9, FRAMES, dtype=np.float32) for k, v in pins.items()
              if v == "array"}
    fixed = {k: v for k, v in pins.items() if k not in arrays}
    whole = zq.render(module, x, RATE, block=256, **fixed, **arrays)
    p = zq.Processor(module, RATE, block=256, **fixed)
    parts = [p.process(x[..., at:at + n], **{k: a[at:at + n] for k, a in arrays.items()})
             for at, n in chunks(FRAMES, sizes)]
    assert same_bits(np.concatenate(parts, axis=-1), whole)


def test_reset_starts_over_and_a_pin_set_between_chunks_steps_there():
    x = noise(0, FRAMES)
    p = zq.Processor("zq-lpf-over", RATE, Mode="LP6", Cutoff=0.3)
    first = p.process(x)
    p.reset()
    assert same_bits(p.process(x), first)
    p.reset()
    head = p.process(x[:2000])
    p.Cutoff = 0.7
    assert p.Cutoff == pytest.approx(0.7)
    tail = p.process(x[2000:])
    assert not hasattr(p, "Cutof")
    stepped = zq.render("zq-lpf-over", x, RATE, Mode="LP6",
                        Cutoff=np.where(np.arange(FRAMES) < 2000, 0.3, 0.7))
    assert same_bits(head, first[:2000])
    assert not same_bits(tail, first[2000:])
    # A held step and a streaming array differ only in the routine a module
    # picks; the output before the step is the same.
    assert same_bits(stepped[:2000], head)


def test_processor_without_input_and_between_chunk_choices():
    p = zq.Processor("zq-lpf-over", RATE, In="saw:220", Mode="LP12")
    a = p.process(frames=1000)
    p.process(frames=0)
    b = p.process(frames=1000, Mode="HP")
    assert p.Mode == "HP"
    whole = zq.render("zq-lpf-over", None, RATE, duration="1000smp", In="saw:220", Mode="LP12")
    assert same_bits(a, whole)
    assert a.shape == b.shape == (1000,)


def test_pins_list_their_properties():
    m = zq.Module("zq-lpf-over")
    pins = {p.name: p for p in m.pins}
    assert (pins["Cutoff"].direction, pins["Cutoff"].kind, pins["Cutoff"].default) == \
        ("in", "audio", 0.5)
    assert pins["Mode"].kind == "list" and len(m.choices("Mode")) == 36
    assert pins["Out"].direction == "out"
    assert "zq-lpf-over" in zq.modules()
