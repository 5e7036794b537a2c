#!/usr/bin/env python3
"""Runs every tests/data/script/programs/NAME.js under qvjs and under peer
engines (node, duk, mujs) and compares each peer's output with qvjs's.

Lines that differ must be declared in the folder's deviations.txt:

    FILE <TAB> PEER[,PEER...] or * <TAB> LINE or /REGEX/ <TAB> REASON

A difference is excused when the entry's LINE equals (or REGEX searches)
the qvjs line or the peer line.  Fails on any undeclared difference and on
a declared one that no longer differs for one of its peers that ran.  A peer that is
not installed is skipped (exit 77 when every asked peer is missing).

    program_peers.py QVJS FOLDER [PEER ...]
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Peers are killed after this many seconds; no program needs more than one.
PEER_TIMEOUT_SECONDS = 120
# At most this much output is read from one run.
OUTPUT_LIMIT_BYTES = 4 * 1024 * 1024
SKIP_EXIT = 77

# The print the node runner defines, for the peers that take a prelude.  It
# stays on the program's first line so line numbers do not move.
PRELUDE = ('var print = (function (p) { return function () { var s = "";'
           ' for (var i = 0; i < arguments.length; i++) s += (i ? " " : "") + String(arguments[i]);'
           ' p(s); }; })(print);')


def run(argv, stdin_text=None):
    try:
        done = subprocess.run(argv, input=stdin_text, capture_output=True,
                              timeout=PEER_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    out = done.stdout[:OUTPUT_LIMIT_BYTES].decode("utf-8", "replace")
    err = done.stderr[:OUTPUT_LIMIT_BYTES].decode("utf-8", "replace")
    return out, err


def lines_of(text):
    # "uncaught:" lines carry each engine's own error wording: compared
    # only in that they appear (qvjs writes its own to stderr).
    return [l for l in text.split("\n") if l and not l.startswith("uncaught:")]


def peer_output(peer, js_path, node_runner, scratch):
    if peer == "node":
        out, err = run(["node", node_runner, js_path])
        return out
    with open(js_path, encoding="utf-8") as f:
        source = f.read()
    path = os.path.join(scratch, peer + "-" + os.path.basename(js_path))
    with open(path, "w", encoding="utf-8") as f:
        f.write(PRELUDE + source)
    out, err = run([peer, path])
    return out


def read_deviations(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            raw = raw.rstrip("\n")
            if not raw.strip() or raw.startswith("#"):
                continue
            fields = raw.split("\t")
            if len(fields) != 4 or not fields[3].strip():
                sys.exit("%s:%d: want FILE, PEER, LINE and REASON separated by tabs" % (path, number))
            pattern = fields[2]
            regex = re.compile(pattern[1:-1]) if len(pattern) > 1 and pattern[0] == pattern[-1] == "/" else None
            entries.append({"file": fields[0], "peer": fields[1], "line": pattern, "regex": regex,
                            "where": "%s:%d" % (os.path.basename(path), number), "used": set()})
    return entries


def excuses(entry, text):
    if entry["regex"] is not None:
        return entry["regex"].search(text) is not None
    return entry["line"] == text


def names_peer(entry, peer):
    return entry["peer"] == "*" or peer in entry["peer"].split(",")


def find_excuse(entries, name, peer, texts):
    found = False
    for entry in entries:
        if entry["file"] not in (name + ".js", "*") or not names_peer(entry, peer):
            continue
        if any(excuses(entry, t) for t in texts if t is not None):
            entry["used"].add(peer)
            found = True
    return found


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    qvjs, folder = sys.argv[1], sys.argv[2]
    peers = sys.argv[3:] or ["node", "duk", "mujs"]
    here = os.path.dirname(os.path.abspath(__file__))
    node_runner = os.path.join(here, "node_print_run.js")
    entries = read_deviations(os.path.join(folder, "deviations.txt"))
    names = sorted(n[:-3] for n in os.listdir(folder) if n.endswith(".js"))
    ran = [p for p in peers if shutil.which(p)]
    for p in peers:
        if p not in ran:
            print("skipped: %s is not installed" % p)
    if not ran:
        return SKIP_EXIT
    failures = []
    with tempfile.TemporaryDirectory(prefix="program_peers-") as scratch:
        for name in names:
            js = os.path.join(folder, name + ".js")
            # The run may take the whole timeout: the engine's own limit of a
            # few seconds is for pages, and a sanitizer build on a busy
            # machine may need more for the long loops here.
            mine, err = run([qvjs, "--time-limit", str(PEER_TIMEOUT_SECONDS * 1000), js])
            if mine is None:
                failures.append("%s: qvjs %s" % (name, err))
                continue
            mine_lines = lines_of(mine)
            for peer in ran:
                theirs = peer_output(peer, js, node_runner, scratch)
                if theirs is None:
                    failures.append("%s: %s timed out" % (name, peer))
                    continue
                their_lines = lines_of(theirs)
                matcher = difflib.SequenceMatcher(None, mine_lines, their_lines, autojunk=False)
                for tag, i1, i2, j1, j2 in matcher.get_opcodes():
                    if tag == "equal":
                        continue
                    for k in range(max(i2 - i1, j2 - j1)):
                        q = mine_lines[i1 + k] if i1 + k < i2 else None
                        t = their_lines[j1 + k] if j1 + k < j2 else None
                        if not find_excuse(entries, name, peer, (q, t)):
                            failures.append("%s.js vs %s: qvjs %r, %s %r" % (name, peer, q, peer, t))
    for entry in entries:
        wanted = [p for p in ran if names_peer(entry, p)]
        if not wanted:
            continue
        if entry["file"] != "*" and entry["file"][:-3] not in names:
            failures.append("%s: no program %s" % (entry["where"], entry["file"]))
        elif set(wanted) - entry["used"]:
            failures.append("%s: declared difference no longer differs (%s, %s)"
                            % (entry["where"], entry["peer"], entry["line"]))
    for f in failures:
        print("FAIL " + f)
    print("%d programs, peers %s: %d failures" % (len(names), " ".join(ran), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
