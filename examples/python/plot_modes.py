"""The frequency responses of all 36 filter modes, one panel each, in one PNG.

    python3 plot_modes.py modes.png
"""
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import zq

target = sys.argv[1]

modes = zq.Module("zq-lpf-over").choices("Mode")
fig, axes = plt.subplots(6, 6, figsize=(18, 14), sharex=True, sharey=True)
for ax, mode in zip(axes.flat, modes):
    zq.plot_response(zq.response("zq-lpf-over", Mode=mode, Cutoff=0.5, Res=0.5), ax=ax)
    ax.set_title(mode)
    ax.set_ylim(-60, 30)
fig.tight_layout()
fig.savefig(target)
