#!/usr/bin/env python3
"""Geometry of a laid-out page: offsetTop read on 1,000 blocks, and
style.width written on 1,000 blocks followed by one offsetWidth read (the
layout of all the writes happens there), the same on blocks without a style
attribute (each write makes one; the round removes them again), in qvjs --page beside headless
Chromium on the same page.

    dom_geometry_bench.py [--qvjs PATH] [--chromium PATH]
                          [--clock auto|outside|inside] [--rounds N]
                          [--repeat N] [--timeout SECONDS] [CASE ...]

qvjs should be a Release build without sanitizers (a build dir configured
with -DCMAKE_BUILD_TYPE=Release -DQV_FUZZ=OFF -DQV_HEAP_MOVE_DEBUG=OFF
-DQV_BUILD_TESTS=ON, by default build-release/ beside this checkout).

The page is dom_geometry_bench.html with ROWS blocks of a fixed size and
the cases of dom_geometry_bench.js; a round of a case does its work once
(OPERATIONS says how much). Each case loads the page afresh in each engine.

Timing is that of dom_collections_bench.py: Chromium times the rounds
inside the page with Date (one round first, then rounds until at least
INSIDE_MS have passed) and writes its lines into the document, which
--dump-dom gives back. qvjs's clock stands still while a script runs,
which a probe page checks first; then qvjs is timed from outside: the page
runs one round, another copy of it N rounds (more when that takes under
MIN_LOOP_SECONDS beyond the one), and a round costs the difference of
their processor times (user and system, the best of --repeat runs each)
over N - 1, which leaves out start-up, the page's load and its first
layout. With a running clock qvjs times itself inside the page.

Each engine's check (what its last round read) is shown; the two must
agree ("DIFFER" marks a row where they do not), and qvjs's must be the same
in its runs of one round and of N ("UNSTEADY" marks it when it is not). The ratio is qvjs's time
over Chromium's: how many times as slow; the last row is their geometric
mean.
"""
import os
import sys

import dom_page_bench

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, 'dom_geometry_bench.html')
CASES_SCRIPT = os.path.join(HERE, 'dom_geometry_bench.js')
# 1,000 blocks of a fixed size (the page's style sheet), one under another.
ROWS = 1000
ROW = '<div id="g{0}" class="g">{0}</div>\n'
CASES = ('offsettop', 'style-width', 'style-width-first')
# What a round does, for the table (dom_geometry_bench.js).
OPERATIONS = {
    'offsettop': '1,000 reads',
    'style-width': '1,000 writes',
    'style-width-first': '1,000 writes',
}

SUITE = dom_page_bench.Suite(PAGE, CASES_SCRIPT, ROWS, ROW, CASES, OPERATIONS, unsteady_shown=True)


if __name__ == '__main__':
    sys.exit(dom_page_bench.main(SUITE, __doc__))
