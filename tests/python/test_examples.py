"""The Python examples run and write their files, and the README shows them
as they are."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest
import zq
from conftest import noise, same_bits

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
EXAMPLES = os.path.join(ROOT, "examples", "python")


def run(script, *args, cwd):
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *args], cwd=cwd,
                          capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr


def test_filter_file(tmp_path):
    x = noise(2, 12000)
    zq.write(tmp_path / "in.wav", x, 44100)
    run("filter_file.py", "in.wav", "filtered.wav", cwd=tmp_path)
    y, rate = zq.read(tmp_path / "filtered.wav")
    assert rate == 44100
    assert same_bits(y, zq.render("zq-lpf-over", x, 44100, Mode="LP12", Cutoff=0.6, Res=0.3))


def test_automate_cutoff(tmp_path):
    run("automate_cutoff.py", "automated.wav", cwd=tmp_path)
    y, rate = zq.read(tmp_path / "automated.wav")
    assert y.shape == (1, 96000) and rate == 48000
    assert np.isfinite(y).all() and np.abs(y).max() > 0.1


def test_plot_modes(tmp_path):
    run("plot_modes.py", "modes.png", cwd=tmp_path)
    with open(tmp_path / "modes.png", "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"


def python_blocks():
    readme = open(os.path.join(ROOT, "README.md")).read()
    section = readme[readme.index("## Python"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


@pytest.mark.parametrize("index", range(3))
def test_readme_shows_the_examples(index):
    scripts = [open(os.path.join(EXAMPLES, f)).read() for f in sorted(os.listdir(EXAMPLES))]
    block = python_blocks()[index]
    assert any(block in s for s in scripts), "README block %d differs from examples/python" % index
