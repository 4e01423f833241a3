"""A saw through a resonant low-pass whose Cutoff follows an array, one value
per sample: a slow sine between 0.1 and 0.9.

    python3 automate_cutoff.py automated.wav
"""
import sys

import numpy as np
import zq

target = sys.argv[1]

rate = 48000
t = np.arange(2 * rate) / rate
saw = 0.5 * (2 * (110 * t % 1) - 1)
cutoff = 0.5 + 0.4 * np.sin(2 * np.pi * 0.5 * t)
y = zq.render("zq-lpf-over", saw, rate, Mode="LP18", Cutoff=cutoff, Res=0.6)
zq.write(target, y, rate)
