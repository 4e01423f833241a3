"""Threads: renders in parallel give what they give one after another, the
GIL is free while audio is computed, and a Processor refuses a second thread."""

import threading

import numpy as np
import zq
from conftest import noise, same_bits

LONG = 480000


def test_two_threads_render_what_they_render_alone():
    inputs = [noise(0, LONG, seed) for seed in (1, 2)]
    settings = [{"Mode": "Hq", "Res": 0.7}, {"Mode": "SvLP", "Cutoff": "lfo:3"}]
    alone = [zq.render("zq-lpf-over", x, **s) for x, s in zip(inputs, settings)]
    together = [None, None]

    def work(i):
        together[i] = zq.render("zq-lpf-over", inputs[i], **settings[i])

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(same_bits(a, b) for a, b in zip(alone, together))


def test_the_gil_is_free_while_a_processor_runs_and_it_refuses_a_second_thread():
    p = zq.Processor("zq-lpf-over", Mode="Vcs3**")
    x = noise(0, LONG)
    started = threading.Event()
    refused = []

    def work():
        started.set()
        for _ in range(20):
            p.process(x)

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    # Python runs here only while the worker is inside process() when
    # process() lets the GIL go; then the Processor is busy.
    while t.is_alive() and not refused:
        try:
            p.reset()
        except zq.SettingError as e:
            refused.append(str(e))
    t.join()
    assert refused and "running on another thread" in refused[0]
