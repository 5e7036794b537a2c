"""The documents of pages as `chromium --headless --virtual-time-budget=N
--dump-dom URL` prints them, from one headless Chromium for a whole run
(chromium_shots.Browser) instead of one per page: starting Chromium costs
seconds of processor time, and a tool that dumps a page per case spent most
of its run starting it. Each page still gets a fresh browsing context of
its own, as a new run's page does.

    with chromium_dom.Dumper(chromium_path) as dumper:
        text = dumper.dump(url)        # '' when Chromium dumped nothing

A page whose dump fails is reported on standard error; Chromium is then
ended and a new one serves the next page, so a stalled Chromium costs one
case (each dump is bounded by chromium_shots.DUMP_LIMIT), not the run.
"""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium_shots  # noqa: E402

BUDGET = 10000   # virtual milliseconds, as the tools' --virtual-time-budget=10000


class Dumper:
    def __init__(self, chromium, switches=()):
        self.chromium = chromium
        self.switches = list(switches)
        self.browser = None
        # A run ended by its test's time-out still ends Chromium and removes
        # its folder.
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))

    def dump(self, url, budget=BUDGET):
        if self.browser is None:
            self.browser = chromium_shots.Browser(self.switches, self.chromium)
        try:
            return self.browser.dump_dom(budget, url)
        except (chromium_shots.Failed, OSError, ValueError, KeyError) as e:
            print('Chromium dumped nothing of %s: %s' % (url, e), file=sys.stderr)
            self.close(at_once=True)
            return ''

    def close(self, at_once=False):
        if self.browser is not None:
            self.browser.close(at_once)
            self.browser = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
