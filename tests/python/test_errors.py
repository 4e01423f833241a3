"""What goes wrong is a Python exception of the right class, carrying
zqhost's one-line message with its suggestion."""

import json
import warnings

import numpy as np
import pytest
import zq
from conftest import noise

X = noise(0, 1000)

# (id, call, exception class, Python base class, words the message holds)
CASES = [
    ("unknown pin", lambda: zq.render("zq-lpf-over", X, Cutof=0.5), zq.PinError, KeyError,
     'no pin "Cutof"; did you mean "Cutoff"?'),
    ("unknown choice", lambda: zq.render("zq-lpf-over", X, Mode="LP13"), zq.PinError, KeyError,
     'no choice "LP13"; did you mean'),
    ("two pins of one name", lambda: zq.render("zq-ring", None, duration=0.01, In=0.5),
     zq.PinError, KeyError, "write In#0 or In#1"),
    ("not a value", lambda: zq.render("zq-lpf-over", X, Cutoff="loud"), zq.SettingError,
     ValueError, '"loud" is not a number'),
    ("a value beyond float", lambda: zq.render("zq-lpf-over", X, Res=1e39), zq.SettingError,
     ValueError, "float"),
    ("a bad signal", lambda: zq.render("zq-lpf-over", X, Cutoff="sweep:0.1"), zq.SettingError,
     ValueError, "sweep needs to"),
    ("an input file signal", lambda: zq.render("zq-lpf-over", X, Cutoff="in:2"),
     zq.SettingError, ValueError, "give the samples as an array"),
    ("not a value at all", lambda: zq.render("zq-lpf-over", X, Cutoff={}), zq.SettingError,
     ValueError, "a dict is no value"),
    ("samples first", lambda: zq.render("zq-lpf-over", np.zeros((1000, 2))), zq.ChannelError,
     ValueError, "pass its transpose (x.T)"),
    ("three dimensions", lambda: zq.render("zq-lpf-over", np.zeros((1, 2, 100))),
     zq.ChannelError, ValueError, "3 dimensions"),
    ("channels that do not fit", lambda: zq.render("zq-rivid", noise(3, 100)), zq.ChannelError,
     ValueError, "has 3 channel(s) but ZQ RivID takes 2 input(s)"),
    ("automation of the wrong length", lambda: zq.render("zq-lpf-over", X, Cutoff=X[:10]),
     zq.ChannelError, ValueError, "are 10 long, the input 1000"),
    ("automation rows for no instance",
     lambda: zq.render("zq-lpf-over", noise(2, 100), Cutoff=noise(3, 100)), zq.ChannelError,
     ValueError, "have 3 rows; give 1, or 2"),
    ("no such module", lambda: zq.Module("zq-nothing"), zq.ModuleError, FileNotFoundError,
     'module "zq-nothing" not found'),
    ("no module file there", lambda: zq.Module("./nowhere/zq-x.sem"), zq.ModuleError,
     FileNotFoundError, "check the path"),
    ("block size", lambda: zq.render("zq-lpf-over", X, block=0), zq.SettingError, ValueError,
     "block size 0 is outside"),
    ("sample rate", lambda: zq.render("zq-lpf-over", X, 44100.5), zq.SettingError, ValueError,
     "not a whole number of Hz"),
    ("duration", lambda: zq.render("zq-lpf-over", None, duration="2 parsecs"), zq.SettingError,
     ValueError, "duration"),
    ("patch file missing", lambda: zq.Patch("nowhere.json"), zq.InputError, FileNotFoundError,
     '"nowhere.json" does not exist'),
    ("patch without modules", lambda: zq.Patch({"modules": []}), zq.PatchError, ValueError,
     '"modules" must be a list of modules'),
    ("patch wired in a cycle", lambda: zq.Patch({"modules": [
        {"name": "a", "module": "zq-zuvi", "pins": {"In": "b.Out"}},
        {"name": "b", "module": "zq-zuvi", "pins": {"In": "a.Out"}}]}).render(duration=0.01),
     zq.PatchError, ValueError, "cycle"),
    ("patch setting of no module", lambda: zq.Patch(json.loads(
        '{"modules": [{"name": "a", "module": "zq-zuvi"}]}')).render(settings={"b.Mix": 1}),
     zq.Error, Exception, 'no module "b"'),
]


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_errors_carry_zqhosts_message(case):
    _, call, error, base, words = case
    with pytest.raises(error) as caught:
        call()
    assert isinstance(caught.value, base)
    assert words in str(caught.value)
    assert "\n" not in str(caught.value)


# Processor misuse between chunks.
def chunked(first, second):
    p = zq.Processor("zq-lpf-over", Cutoff="lfo:2")
    first(p)
    second(p)


PROCESSOR_CASES = [
    ("a signal pin set to a number",
     lambda p: p.process(X), lambda p: setattr(p, "Cutoff", 0.3), "follows a signal"),
    ("a number pin set to a signal",
     lambda p: p.process(X), lambda p: setattr(p, "Res", "lfo:1"), "to a number or a choice"),
    ("another channel count", lambda p: p.process(X), lambda p: p.process(noise(2, 10)),
     "the first had 1"),
    ("samples missing for a pin", lambda p: p.process(X, Res=X),
     lambda p: p.process(X), "needs them with every chunk"),
    ("samples for a pin late", lambda p: p.process(X), lambda p: p.process(X, Res=X),
     "takes samples only from the first chunk on"),
    ("neither input nor frames", lambda p: None, lambda p: p.process(), "frames=N"),
]


@pytest.mark.parametrize("case", PROCESSOR_CASES, ids=[c[0] for c in PROCESSOR_CASES])
def test_processor_misuse(case):
    _, first, second, words = case
    with pytest.raises(zq.SettingError, match=words.replace("(", r"\(")):
        chunked(first, second)


def test_not_finite_output_warns_as_zqhost_reports_it():
    x = noise(0, 1000)
    x[300] = np.nan
    with pytest.warns(zq.NotFiniteWarning, match="first at frame 300 .* of channel 1 .Out."):
        y = zq.render("zq-zuvi", x, Mix=1)
    assert np.isnan(y[300]) and np.isfinite(y[:300]).all()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zq.render("zq-zuvi", noise(0, 1000), Mix=1)
