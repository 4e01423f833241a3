"""What the Python call of zq costs on top of the engine it drives, and what
four threads gain over one. Run by hand against a build; it prints figures
and judges none:

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_overhead.py

Per chunk size, Processor.process from Python against the same chunks run by
the engine alone (Processor._time_engine: the same instance, the same
engine call, no Python around it), best of several alternating rounds. Then
a batch of renders on one thread and on four.
"""

import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import zq

ROUNDS = 7
SETUPS = [("zq-zuvi", {"Mix": 0.3}), ("zq-lpf-over", {"Mode": "LP12", "Res": 0.5})]


def python_seconds(p, x, repeats):
    start = time.perf_counter()
    for _ in range(repeats):
        p.process(x)
    return time.perf_counter() - start


def overhead():
    print(f"{'module':<12} {'chunk':>6} {'python ns':>11} {'engine ns':>11} {'overhead':>9}")
    for module, pins in SETUPS:
        for size in (64, 512, 4096):
            x = np.random.default_rng(1).uniform(-0.5, 0.5, size).astype(np.float32)
            p = zq.Processor(module, **pins)
            p.process(x)
            repeats = max(100, 4_000_000 // size // 10)
            py, engine = float("inf"), float("inf")
            for _ in range(ROUNDS):
                py = min(py, python_seconds(p, x, repeats) / repeats)
                engine = min(engine, p._time_engine(x, repeats) / repeats)
            print(f"{module:<12} {size:>6} {py * 1e9:>11.0f} {engine * 1e9:>11.0f} "
                  f"{(py - engine) / engine:>8.1%}")


def threads():
    inputs = [np.random.default_rng(seed).uniform(-0.5, 0.5, 96000).astype(np.float32)
              for seed in range(16)]

    def one(x):
        return zq.render("zq-lpf-over", x, Mode="Hq", Res=0.7)

    best = {}
    for _ in range(3):
        for workers in (1, 4):
            start = time.perf_counter()
            with ThreadPoolExecutor(workers) as pool:
                list(pool.map(one, inputs))
            best[workers] = min(best.get(workers, float("inf")), time.perf_counter() - start)
    print(f"16 renders of 2 s: 1 thread {best[1]:.3f} s, 4 threads {best[4]:.3f} s, "
          f"speed-up {best[1] / best[4]:.2f} on {os.cpu_count()} CPUs")


if __name__ == "__main__":
    overhead()
    threads()
