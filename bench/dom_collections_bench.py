#!/usr/bin/env python3
"""Live collections over a 10,000-element page: document.all and
getElementsByTagName('*') read item by item, getElementById in a loop,
appending while reading childNodes.length, and innerHTML written in a loop,
in qvjs --page beside headless Chromium on the same page.

    dom_collections_bench.py [--qvjs PATH] [--chromium PATH]
                             [--clock auto|outside|inside] [--rounds N]
                             [--repeat N] [--timeout SECONDS] [CASE ...]

qvjs should be a Release build without sanitizers (a build dir configured
with -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=ON, by default
build-release/ beside this checkout).

The page is dom_collections_bench.html with ROWS rows of five elements
each (a div holding a p with a b and an a, and a span) and the cases of
dom_collections_bench.js; a round of a case does its work once (OPERATIONS
says how much) and leaves the page as it found it. Each case loads the
page afresh in each engine.

Chromium times the rounds inside the page with Date: one round first, then
rounds until at least INSIDE_MS have passed; a round costs the time over
the rounds. It writes its lines into the document, which --dump-dom gives
back. qvjs's clock stands still while a script runs (the test host's
clock), which a probe page checks first; then (--clock auto or outside;
--clock inside refuses) qvjs is timed from outside as run_v8.py does: the
page runs one round, another copy of it N rounds (more when that takes
under MIN_LOOP_SECONDS beyond the one), and a round costs the difference
of their processor times (user and system, the best of --repeat runs
each; a run over LONG_RUN_SECONDS is not repeated) over N - 1, which
leaves out start-up and the page's load. With a running clock qvjs runs
Chromium's page and times itself inside it.

Each engine's check (what its last round read) is shown; the two must
agree ("DIFFER" marks a row where they do not). The ratio is qvjs's time
over Chromium's: how many times as slow; the last row is their geometric
mean.
"""
import os
import sys

import dom_page_bench

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, 'dom_collections_bench.html')
CASES_SCRIPT = os.path.join(HERE, 'dom_collections_bench.js')
# 2,000 rows of five elements: 10,000 elements, and the page's own.
ROWS = 2000
ROW = ('<div id="d{0}"><p id="p{0}">row {0} <b id="b{0}">bold</b> <a id="a{0}" href="#r{0}">link</a></p>'
       '<span id="s{0}">s</span></div>\n')
CASES = ('all-items', 'tagname-items', 'byid', 'append-length', 'append-length-detached', 'innerhtml')
# What a round does, for the table (dom_collections_bench.js).
OPERATIONS = {
    'all-items': '10,007 reads',
    'tagname-items': '10,007 reads',
    'byid': '10,000 calls',
    'append-length': '1,000 appends',
    'append-length-detached': '1,000 appends',
    'innerhtml': '1,000 writes',
}

SUITE = dom_page_bench.Suite(PAGE, CASES_SCRIPT, ROWS, ROW, CASES, OPERATIONS, unsteady_shown=False)


if __name__ == '__main__':
    sys.exit(dom_page_bench.main(SUITE, __doc__))
