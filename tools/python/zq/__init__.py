"""The ZQ modules from Python: render audio through them with numpy arrays,
bit for bit as ``zqhost render`` does, stream it chunk by chunk, run patches,
and measure responses, static curves and spectra.

Arrays are channels-first, ``(channels, samples)``; a 1-D array is mono.
Results are float32. A pin is set by keyword, named by zqhost's one rule: its
name, the catalog's symbol (``in_b``, ``mul``) or its name with ``_`` for each
space (``boost_in=1`` for "Boost in"); or through ``pins={...}`` for names no
keyword can hold ("In#1"). A pin takes a number (1.0 = full
scale), a list choice by name (``Mode="LP12"``), a signal text as zqhost
takes it (``"sweep:0.2,0.9,2"``) or an array, one value per sample.

    >>> import numpy as np, zq
    >>> y = zq.render("zq-lpf-over", np.random.default_rng(1).uniform(-1, 1, 48000),
    ...               Mode="LP12", Cutoff=0.5, Res=0.3)

Errors are exceptions carrying zqhost's one-line message (``zq.PinError`` is
a ``KeyError``, ``zq.SettingError`` a ``ValueError``, ``zq.ModuleError`` a
``FileNotFoundError``). Audio is computed without the GIL, so threads render
in parallel; the interpreter's floating-point state is the same after every
call.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from dataclasses import dataclass
from typing import Any, Mapping, Sequence

import numpy as np

from . import _zq
from ._zq import (
    ChannelError,
    Error,
    InputError,
    ModuleError,
    NotFiniteWarning,
    PatchError,
    Pin,
    PinError,
    SettingError,
)

__all__ = [
    "ChannelError", "Error", "InputError", "Module", "ModuleError", "NotFiniteWarning",
    "Patch", "PatchError", "Pin", "PinError", "Processor", "Response", "SettingError",
    "Spectrum", "Transfer", "modules", "plot_response", "plot_spectrum", "plot_transfer",
    "read", "render", "response", "spectrum", "transfer", "validate", "write",
]


def modules() -> list[str]:
    """The names of the modules found: in ``$ZQ_MODULE_DIR``, else those
    installed with this package, else the build's."""
    return _zq.modules()


class Module:
    """A module library, loaded once and shared by every render through it.

    ``ref`` is a name (``"zq-lpf-over"``), a file name (``"zq-lpf-over.sem"``)
    or a path with a ``/``. ``pins`` lists its pins (name, index, direction,
    kind, default, choices, hint).
    """

    def __init__(self, ref: str | os.PathLike[str]):
        self._library = ref._library if isinstance(ref, Module) else _zq.Library(os.fspath(ref))

    name = property(lambda self: self._library.name, doc="The module's name.")
    id = property(lambda self: self._library.id, doc="The module's id.")
    about = property(lambda self: self._library.about, doc="What the module does.")
    path = property(lambda self: self._library.path, doc="The .sem file it came from.")
    pins = property(lambda self: list(self._library.pins), doc="Every pin, in pin order.")

    def pin(self, name: str) -> Pin:
        """The pin called ``name`` (any case)."""
        for p in self._library.pins:
            if p.name.lower() == name.lower():
                return p
        raise PinError(f'{self.name} has no pin "{name}" '
                       f'(pins: {", ".join(p.name for p in self._library.pins)})')

    def choices(self, name: str) -> list[str]:
        """The choices of list pin ``name``, in order."""
        return list(self.pin(name).choices)

    def __repr__(self) -> str:
        return f"<zq.Module {self.name!r} from {str(self.path)!r}>"


def _library(module: Module | str | os.PathLike[str]):
    return Module(module)._library


def _pins(pins: Mapping[str, Any] | None, keywords: Mapping[str, Any]) -> dict[str, Any]:
    merged = dict(pins or {})
    merged.update(keywords)
    return merged


class Processor(_zq.Processor):
    """One module run chunk by chunk, its state kept between calls.

    ``process(chunk)`` returns the chunk's output; the chunks' outputs joined
    equal one whole ``render`` bit for bit, whatever the chunk sizes. Pins
    set between chunks (``p.Cutoff = 0.4``, or ``p.process(chunk, Cutoff=0.4)``)
    step at the next chunk's first sample. A pin given an array takes one with
    every chunk. The first chunk fixes the layout (input channels, pins with
    arrays); ``reset()`` starts over with fresh instances and the current
    settings. A Processor is used by one thread at a time; separate
    Processors are independent.
    """

    def __init__(self, module: Module | str | os.PathLike[str], sample_rate: float = 48000,
                 *, block: int = 1024, flush_denormals: bool = True,
                 pins: Mapping[str, Any] | None = None, **keywords: Any):
        super().__init__(_library(module), float(sample_rate), block, flush_denormals)
        self.set_all(_pins(pins, keywords))

    def __setattr__(self, name: str, value: Any) -> None:
        if name.startswith("_"):
            object.__setattr__(self, name, value)
        else:
            self.set(name, value)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        try:
            return self.get(name)
        except PinError as e:  # hasattr() and friends expect an AttributeError
            raise AttributeError(str(e)) from None


def render(module: Module | str | os.PathLike[str] | "Patch", input: Any = None,
           sample_rate: float | None = None, duration: float | str | None = None,
           tail: float | str | None = None, *, block: int | None = None,
           flush_denormals: bool = True, pins: Mapping[str, Any] | None = None,
           **keywords: Any) -> np.ndarray:
    """Renders ``input`` through a module, as ``zqhost render`` does, bit for bit.

    ``input`` is ``(channels, samples)`` or 1-D (mono); its channels feed the
    module's inputs "In..." in order, and a module with one such input runs
    one instance per channel, each with the same settings. Without input the
    render lasts ``duration`` (seconds, or text such as ``"250ms"`` or
    ``"12000smp"``; default 1 s). ``tail`` adds silence at the end for
    filters to ring out. ``block`` is the host's block size (default 1024).

    Pins as keywords or ``pins``: a number, a choice by name, a signal text
    (``"sweep:0.2,0.9,2"``) or an array of one value per input sample
    (per-sample automation; ``(instances, samples)`` for one row per
    instance). Returns float32 ``(outputs, samples)``, 1-D for a single
    output of a mono or absent input. NaN or infinite output warns with
    ``NotFiniteWarning``. ``sample_rate`` is 48000 when not given (a patch's
    own rate for a ``Patch``, which renders as ``Patch.render`` does).
    """
    if isinstance(module, Patch):
        return module.render(input, sample_rate, duration, tail, block=block,
                             flush_denormals=flush_denormals, settings={**(pins or {}), **keywords})
    rate = 48000.0 if sample_rate is None else float(sample_rate)
    return _zq.render_module(_library(module), input, rate, duration, tail,
                             1024 if block is None else block, flush_denormals,
                             _pins(pins, keywords))


def read(path: str | os.PathLike[str]) -> tuple[np.ndarray, int]:
    """Reads an audio file (WAV, FLAC, AIFF, ... through libsndfile, as
    zqhost reads ``-i``): returns float32 ``(channels, samples)`` and the
    sample rate."""
    return _zq.read_audio(os.fspath(path))


def write(path: str | os.PathLike[str], samples: Any, sample_rate: int, bits: int = 32) -> None:
    """Writes ``(channels, samples)`` or 1-D samples as zqhost writes its
    output: the container from the extension, 32-bit float or 24 or 16-bit
    integer (clipped), complete or not at all (a temporary file renamed)."""
    _zq.write_audio(os.fspath(path), samples, int(sample_rate), bits)


class Patch:
    """Modules wired together, from a dict or a JSON file in zqhost's patch
    format; rendered by zqhost's own rig, so equal to ``zqhost render
    patch.json`` bit for bit."""

    def __init__(self, source: Mapping[str, Any] | str | os.PathLike[str]):
        if isinstance(source, Mapping):
            self._patch = _zq.Patch(json.dumps(source), "the patch", os.getcwd())
        else:
            self._patch = _zq.Patch.read(os.fspath(source))
        self.outputs: list[str] = []

    @property
    def modules(self) -> list[str]:
        """The names of the patch's modules."""
        return self._patch.modules

    def render(self, input: Any = None, sample_rate: float | None = None,
               duration: float | str | None = None, tail: float | str | None = None, *,
               block: int | None = None, flush_denormals: bool = True,
               settings: Mapping[str, Any] | None = None) -> np.ndarray:
        """Renders the patch: ``input`` (or else the patch's own input file)
        feeds its ``in:N`` signals; rate, block, duration and tail default to
        the patch's. ``settings`` as
        ``{"lpf.Cutoff": 0.4}``. Returns ``(outputs, samples)``; the
        ``outputs`` attribute then names each row."""
        texts = [f"{k}={_text(v)}" for k, v in (settings or {}).items()]
        out, self.outputs = self._patch.render(
            input, None if sample_rate is None else float(sample_rate), duration, tail, block,
            flush_denormals, texts)
        return out


def _text(value: Any) -> str:
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, int, float, np.number)):
        return repr(float(value))
    raise SettingError(f"a patch setting takes a number or text, not {type(value).__name__}")


@dataclass
class Response:
    """A complex frequency response per output, on the bins of a real FFT:
    ``hz[k]`` is bin k. Only bins between ``low_hz`` and ``high_hz`` are valid
    (where the test signal had energy)."""
    hz: np.ndarray
    h: np.ndarray
    low_hz: float
    high_hz: float
    outputs: list[str]

    def gain_db(self) -> np.ndarray:
        """``20 log10 |h|`` per output."""
        with np.errstate(divide="ignore"):
            return 20.0 * np.log10(np.abs(self.h))


def response(module: Module | str, *, method: str = "impulse", level: float | None = None,
             sample_rate: float = 48000, into: str | None = None,
             outputs: Sequence[str] | None = None, pins: Mapping[str, Any] | None = None,
             **keywords: Any) -> Response:
    """The frequency response of a module, as ``zqhost plot response``
    measures it: ``method="impulse"`` (level 0.1, small signal) or
    ``"sweep"`` (level 0.5). ``into`` is the driven pin (default the first
    audio input), ``outputs`` the read ones (default the first audio output).
    Pins are numbers, choices or signal texts, not arrays."""
    if method not in ("impulse", "sweep"):
        raise SettingError(f'method "{method}" is neither "impulse" nor "sweep"')
    sweep = method == "sweep"
    hz, h, low, high, names = _zq.response(
        _library(module), sweep, level if level is not None else (0.5 if sweep else 0.1),
        float(sample_rate), into, outputs, _pins(pins, keywords))
    return Response(hz, h, low, high, names)


@dataclass
class Transfer:
    """A static curve: each output's value at the end of each held level."""
    levels: np.ndarray
    out: np.ndarray
    outputs: list[str]


def transfer(module: Module | str, levels: Any = None, *, hold: float = 0.02,
             sample_rate: float = 48000, into: str | None = None,
             outputs: Sequence[str] | None = None, pins: Mapping[str, Any] | None = None,
             **keywords: Any) -> Transfer:
    """The static curve of a module, as ``zqhost plot transfer`` measures
    it: each of ``levels`` (default 201 from -1 to 1) held ``hold`` seconds
    on the driven pin."""
    levels = np.linspace(-1.0, 1.0, 201) if levels is None else np.asarray(levels, float)
    held = max(1, round(hold * sample_rate))
    out, names = _zq.transfer(_library(module), levels.tolist(), held, float(sample_rate), into,
                              outputs, _pins(pins, keywords))
    return Transfer(levels, out, names)


@dataclass
class Spectrum:
    """A magnitude spectrum per output in dB re a full-scale sine, and per
    output the strongest alias: its level in dB below the fundamental and its
    frequency."""
    hz: np.ndarray
    db: np.ndarray
    aliases: list[tuple[float, float]]
    outputs: list[str]


def spectrum(module: Module | str, *, freq: float = 1000.0, level: float = 0.5,
             fft: int = 16384, sample_rate: float = 48000, into: str | None = None,
             outputs: Sequence[str] | None = None, pins: Mapping[str, Any] | None = None,
             **keywords: Any) -> Spectrum:
    """The spectrum of a module driven by a sine of ``freq`` Hz at ``level``,
    as ``zqhost plot spectrum`` measures it."""
    hz, db, aliases, names = _zq.spectrum(_library(module), float(freq), float(level), fft,
                                          float(sample_rate), into, outputs,
                                          _pins(pins, keywords))
    return Spectrum(hz, db, aliases, names)


def _axes(ax):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt  # only when plotting
    return plt.subplots(figsize=(9, 5.4))[1]


def plot_response(r: Response, label: str | None = None, ax=None):
    """Draws a response's gain in dB over a log frequency axis with
    matplotlib; returns the axes."""
    ax = _axes(ax)
    valid = (r.hz >= max(r.low_hz, 10.0)) & (r.hz <= r.high_hz)
    for name, gain in zip(r.outputs, r.gain_db()):
        ax.semilogx(r.hz[valid], gain[valid], label=label or name)
    ax.set_xlabel("Frequency (Hz)")
    ax.set_ylabel("Gain (dB)")
    return ax


def plot_transfer(t: Transfer, label: str | None = None, ax=None):
    """Draws a static curve with matplotlib; returns the axes."""
    ax = _axes(ax)
    for name, curve in zip(t.outputs, t.out):
        ax.plot(t.levels, curve, label=label or name)
    ax.set_xlabel("In (1.0 = full scale)")
    ax.set_ylabel("Out (1.0 = full scale)")
    return ax


def plot_spectrum(s: Spectrum, label: str | None = None, ax=None):
    """Draws a spectrum in dB with matplotlib; returns the axes."""
    ax = _axes(ax)
    for name, db in zip(s.outputs, s.db):
        ax.plot(s.hz, db, label=label or name)
    ax.set_xlabel("Frequency (Hz)")
    ax.set_ylabel("Level (dB re full-scale sine)")
    return ax


def validate(path: Module | str | os.PathLike[str], level: str = "quick", *,
             only: Sequence[str] | None = None, seed: int | None = None) -> list[dict[str, Any]]:
    """Runs ``zqhost validate`` on a module (Linux): every check in a child
    process. zqhost is ``$ZQHOST``, else the one of the build zq came from,
    else the first on PATH. Returns one record per check, as ``zqhost validate --json``
    gives it: "check", "result" ("pass", "fail" or "skipped"), "detail", and
    for a check that ran its "seed" and "seconds". ``only`` runs only the
    checks named, ``seed`` replays a run."""
    file = Module(path).path
    zqhost = os.environ.get("ZQHOST") or (
        _zq.zqhost if os.path.exists(_zq.zqhost) else shutil.which("zqhost"))
    if not zqhost:
        raise Error("zq.validate runs zqhost, which is not found; "
                    "set ZQHOST to its path or put it on PATH")
    command = [zqhost, "validate", "--json", "--level", level, str(file)]
    if only:
        command += ["--only", ",".join(only)]
    if seed is not None:
        command += ["--seed", str(seed)]
    done = subprocess.run(command, capture_output=True, text=True, check=False)
    if done.returncode not in (0, 20):
        raise Error(done.stderr.strip() or f"zqhost validate exited with {done.returncode}")
    report = json.loads(done.stdout)
    return report["modules"][0]["checks"]
