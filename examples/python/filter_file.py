"""Filters an audio file through "ZQ-LPF over" in mode LP12.

    python3 filter_file.py in.wav filtered.wav
"""
import sys

import zq

source, target = sys.argv[1], sys.argv[2]

x, rate = zq.read(source)  # (channels, samples), float32
y = zq.render("zq-lpf-over", x, rate, Mode="LP12", Cutoff=0.6, Res=0.3)
zq.write(target, y, rate)
