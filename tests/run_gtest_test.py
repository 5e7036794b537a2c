#!/usr/bin/env python3
"""Checks run_gtest.py against a real GoogleTest program (run_gtest_probe):
each fault the probe can make is pinned on its own test, the tests after it
still run, and shards divide the tests without gaps or overlaps.

    run_gtest_test.py PROBE
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ALL = ["Probe.First", "Probe.Crashes", "Probe.Exits", "Probe.Hangs", "Probe.Leaks",
       "Probe.Fails", "Probe.Skips", "Small/ProbeValues.Positive/0",
       "Small/ProbeValues.Positive/1", "Small/ProbeValues.Positive/2"]
LINE = re.compile(r"^(ok|FAILED|skipped) +(\S+) \(\d+ ms\)(?:: (.*))?$")


def runner(probe, fault, *arguments):
    environment = dict(os.environ, QV_PROBE=fault)
    done = subprocess.run([sys.executable, os.path.join(HERE, "run_gtest.py"), probe]
                          + list(arguments), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          env=environment, timeout=300)
    text = done.stdout.decode("utf-8", "replace")
    states = {}
    for line in text.splitlines():
        match = LINE.match(line)
        if match:
            states[match.group(2)] = (match.group(1), match.group(3) or "")
    return done.returncode, states, text


def main():
    probe = sys.argv[1]
    problems = []

    def expect(condition, what, text):
        if not condition:
            problems.append("%s\n%s" % (what, text))

    status, states, text = runner(probe, "none")
    expect(status == 0 and sorted(states) == sorted(ALL), "a clean run passes every test", text)
    expect(states.get("Probe.Skips", ("",))[0] == "skipped", "a skip is reported", text)
    expect("DISABLED" not in text.replace("Probe.DISABLED_Never", ""), "disabled stays out", text)

    # Each fault fails its own test and only it; every other test ran.
    for fault, test, reason in (("crash", "Probe.Crashes", "ended inside the test"),
                                ("orphan", "Probe.Crashes", "ended inside the test"),
                                ("exit", "Probe.Exits", "ended inside the test (exit status 0)"),
                                ("hang", "Probe.Hangs", "timed out after 30 s"),
                                ("leak", "Probe.Leaks", "failed after it"),
                                ("fail", "Probe.Fails", ""),
                                ("param", "Small/ProbeValues.Positive/1", "")):
        # The limit is long enough for a busy machine to start the program.
        # An orphan's minute would pass the limit if the runner waited for it.
        limit = ["--test-timeout", "30"] if fault in ("hang", "orphan") else []
        status, states, text = runner(probe, fault, *limit)
        failed = sorted(name for name, (state, _) in states.items() if state == "FAILED")
        expect(status == 1, "%s: the run fails" % fault, text)
        expect(failed == [test], "%s: only %s fails" % (fault, test), text)
        expect(sorted(states) == sorted(ALL), "%s: every test is reported" % fault, text)
        expect(reason in states.get(test, ("", ""))[1], "%s: the reason is given" % fault, text)
        expect(re.search(r"run_gtest: 10 tests, .* 1 failed: %s$" % re.escape(test), text, re.M),
               "%s: the summary names the test" % fault, text)
        if fault in ("fail", "param"):
            expect(("the probe's failure" if fault == "fail" else "the second value fails")
                   in text, "%s: the failure's own message is kept" % fault, text)

    # Three shards run every test once; a crash in one stays in that shard.
    for fault in ("none", "crash"):
        seen = []
        for index in range(3):
            status, states, text = runner(probe, fault, "--shard", "%d/3" % index)
            seen.extend(states)
            crashed = "Probe.Crashes" in states and fault == "crash"
            expect(status == (1 if crashed else 0), "%s shard %d: status" % (fault, index), text)
        expect(sorted(seen) == sorted(ALL), "%s: the shards divide the tests" % fault,
               "\n".join(seen))

    for problem in problems:
        print("FAILED: " + problem)
    print("run_gtest_test: %d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
