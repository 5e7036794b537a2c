#!/usr/bin/env python3
"""Download benchmark: qvfetch --download beside curl -o against nginx on loopback.

    bench/download_bench.py [QVFETCH] [--runs N] [--size MB]

QVFETCH defaults to build-release/tests/tools/qvfetch. Starts nginx (as
fetch_bench.py does) with one file of SIZE MB (default 100), then, best of
N runs (default 3), downloads it to a file with each client: qvfetch's
download queue (the data written as it arrives) and curl -o. Each file is
checked against the source (sha256) before it counts. Prints the times,
the ratio qvfetch / curl and both clients' peak resident memory (GNU time,
/usr/bin/time). Needs /usr/sbin/nginx and curl.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_bench import ROOT, start_nginx  # noqa: E402


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def run_once(command, output):
    """(seconds, peak RSS in MB, sha256 of the output file)."""
    if os.path.exists(output):
        os.unlink(output)
    report = output + ".time"
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit("failed: %s (exit %d)" % (command[0], result.returncode))
    with open(report) as f:
        peak_mb = int(f.read().split()[-1]) / 1024.0
    os.unlink(report)
    return elapsed, peak_mb, sha256_of(output)


def best(command, output, expected, runs):
    results = []
    for _ in range(runs):
        elapsed, peak, digest = run_once(command, output)
        if digest != expected:
            raise SystemExit("wrong file from %s" % command[0])
        results.append((elapsed, peak))
    return min(results)


def main():
    args = sys.argv[1:]
    qvfetch = os.path.join(ROOT, "build-release/tests/tools/qvfetch")
    runs, size_mb = 3, 100
    while args:
        a = args.pop(0)
        if a == "--runs":
            runs = int(args.pop(0))
        elif a == "--size":
            size_mb = int(args.pop(0))
        else:
            qvfetch = a
    curl = shutil.which("curl")
    if not curl or not os.path.exists("/usr/sbin/nginx"):
        raise SystemExit("needs curl and /usr/sbin/nginx")
    prefix = tempfile.mkdtemp(prefix="download_bench.")
    try:
        os.makedirs(os.path.join(prefix, "tmp"))
        root = os.path.join(prefix, "root")
        os.makedirs(root)
        source = os.path.join(root, "big.bin")
        with open(source, "wb") as f:
            for _ in range(size_mb):
                f.write(os.urandom(1 << 20))
        expected = sha256_of(source)
        proc, port = start_nginx(prefix, root)
        try:
            url = "http://127.0.0.1:%d/big.bin" % port
            out = os.path.join(prefix, "out.bin")
            qv = best([qvfetch, "--download", url, out], out, expected, runs)
            cu = best([curl, "-s", "-o", out, url], out, expected, runs)
            print("download of %d MB, best of %d" % (size_mb, runs))
            print("  qvfetch --download  %.3f s  peak %.1f MB" % qv)
            print("  curl -o             %.3f s  peak %.1f MB" % cu)
            print("  ratio qvfetch / curl  %.2f" % (qv[0] / cu[0]))
        finally:
            proc.kill()
            proc.wait()
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    main()
