#!/usr/bin/env python3
"""Network benchmarks of qvfetch against nginx on loopback, with curl in the same run.

    bench/net_bench.py [--qvfetch PATH] [--runs N] body|nopush|cache|https ...

QVFETCH defaults to build-release/tests/tools/qvfetch. Each mode starts its
own nginx (bench/fetch_bench.py's configuration) in a temporary folder:

  body    one 100 MiB and one 1 GiB file (random bytes); N paired runs
          (qvfetch, then curl) with the body going to /dev/null, timed;
          then one run of each piped through sha256 that must give the
          file's digest. Prints the medians, the ratio qvfetch / curl and
          qvfetch's peak resident memory for each size.
  nopush  nginx with tcp_nopush on; N runs (default 30) of 200 small files
          (2 to 20 KB) in one invocation, each client in turn. The bodies
          are read as they come out; a gap of 30 ms or more between two
          pieces of output counts as a stall. Prints the runs with a stall
          and the median time of each client, also with tcp_nopush off.
  cache   200 files of 50 KB. N paired rounds of: qvfetch without a cache
          (the network run), qvfetch --data into an empty folder (the cold
          run: fetch and store), qvfetch --data again (the hit run), curl.
          A last hit run with nginx stopped must still give every body
          (no connection was needed). Prints the medians and ratios.
  https   one 100 MiB file (random bytes) over TLS 1.2 with
          ECDHE-RSA-AES128-GCM-SHA256 (the only protocol and suite nginx
          offers), a root and a server certificate made for the run (the
          root given to qvfetch as --trust DIR, to curl as --cacert); N
          paired runs, timed; prints the medians in s and MB/s and the
          ratio qvfetch / curl.
Every body is checked against the files (sha256).
"""
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fetch_bench import ROOT, start_nginx  # noqa: E402

STALL_SECONDS = 0.030


class Server:
    """nginx over a folder of files, started with extra http directives."""

    def __init__(self, extra="", scheme="http"):
        self.prefix = tempfile.mkdtemp(prefix="qvnetbench.")
        self.scheme = scheme
        self.root = os.path.join(self.prefix, "root")
        os.makedirs(self.root)
        os.makedirs(os.path.join(self.prefix, "tmp"))
        self.extra = extra
        self.proc = None
        self.port = 0

    def start(self):
        self.proc, self.port = start_nginx(self.prefix, self.root, self.extra)

    def stop(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def url(self, name):
        return "%s://127.0.0.1:%d/%s" % (self.scheme, self.port, name)

    def close(self):
        self.stop()
        shutil.rmtree(self.prefix, ignore_errors=True)


def write_random(path, size, rng):
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left:
            piece = rng.randbytes(min(left, 1 << 20))
            f.write(piece)
            digest.update(piece)
            left -= len(piece)
    return digest


def run_timed(command):
    """Runs with the output thrown away: (seconds, peak resident KB or 0).
    The peak comes from GNU time, whose own small process is the parent:
    a child forked from Python would report Python's size."""
    gnu_time = "/usr/bin/time"
    with tempfile.NamedTemporaryFile("r") as peak, open(os.devnull, "wb") as sink:
        measured = os.path.exists(gnu_time)
        if measured:
            command = [gnu_time, "-f", "%M", "-o", peak.name] + command
        start = time.perf_counter()
        result = subprocess.run(command, stdout=sink, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            raise SystemExit("failed: %s (exit %d)" % (" ".join(command[:6]), result.returncode))
        text = peak.read().strip() if measured else ""
    return elapsed, int(text.splitlines()[-1]) if text else 0


def run_read(command):
    """Runs reading the output as it comes: (seconds, sha256 hex, longest gap between pieces)."""
    digest = hashlib.sha256()
    start = time.perf_counter()
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=errors)
    last = None
    gap = 0.0
    while True:
        piece = proc.stdout.read1(1 << 20)
        now = time.perf_counter()
        if not piece:
            break
        if last is not None:
            gap = max(gap, now - last)
        last = now
        digest.update(piece)
    proc.wait()
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        errors.seek(0)
        raise SystemExit("failed: %s (exit %d)\n%s" % (" ".join(command[:6]), proc.returncode,
                                                        errors.read(2000).decode(errors="replace")))
    return elapsed, digest.hexdigest(), gap


def qv_command(qvfetch, urls, *options):
    return [qvfetch, "-s", "--timeout", "600", *options] + urls


def curl_command(urls):
    return ["curl", "-s", "--fail"] + urls


def median(values):
    return statistics.median(values)


def mode_body(qvfetch, runs):
    server = Server()
    try:
        rng = random.Random(11)
        sizes = (("100 MiB", "b100.bin", 100 << 20), ("1 GiB", "b1024.bin", 1 << 30))
        digests = {name: write_random(os.path.join(server.root, name), size, rng).hexdigest()
                   for _, name, size in sizes}
        server.start()
        for label, name, _ in sizes:
            urls = [server.url(name)]
            for command in (qv_command(qvfetch, urls), curl_command(urls)):
                if run_read(command)[1] != digests[name]:
                    raise SystemExit("wrong body from %s" % command[0])
            q, c, rss = [], [], []
            for _ in range(runs):
                elapsed, peak = run_timed(qv_command(qvfetch, urls))
                q.append(elapsed)
                rss.append(peak)
                c.append(run_timed(curl_command(urls))[0])
            print("%-8s qvfetch %7.3f s  curl %7.3f s  ratio %5.2f  qvfetch peak RSS %d-%d KB "
                  "(median of %d paired runs)" %
                  (label, median(q), median(c), median(q) / median(c), min(rss), max(rss), runs))
    finally:
        server.close()


def make_pki(folder):
    """A root (folder/trust/root.pem) and a server certificate for
    127.0.0.1 (folder/server.pem, folder/server.key) that it signed."""
    trust = os.path.join(folder, "trust")
    os.makedirs(trust)
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True, "cwd": folder}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key",
                    "-out", "trust/root.pem", "-days", "2", "-subj", "/CN=qv-bench-root",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"],
                   **quiet)
    with open(os.path.join(folder, "ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out",
                    "server.csr", "-subj", "/CN=127.0.0.1"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "trust/root.pem", "-CAkey", "root.key",
                    "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext"], **quiet)
    return trust


def mode_https(qvfetch, runs):
    pki = tempfile.mkdtemp(prefix="qvnetbench-pki.")
    try:
        trust = make_pki(pki)
        extra = ("ssl on; ssl_certificate %s/server.pem; ssl_certificate_key %s/server.key; "
                 "ssl_protocols TLSv1.2; ssl_ciphers ECDHE-RSA-AES128-GCM-SHA256; ssl_session_cache off;"
                 % (pki, pki))
        server = Server(extra, "https")
        try:
            size = 100 << 20
            digest = write_random(os.path.join(server.root, "b100.bin"), size, random.Random(13)).hexdigest()
            server.start()
            urls = [server.url("b100.bin")]
            qv = qv_command(qvfetch, urls, "--trust", trust)
            curl = ["curl", "-s", "--fail", "--cacert", os.path.join(trust, "root.pem")] + urls
            for command in (qv, curl):
                if run_read(command)[1] != digest:
                    raise SystemExit("wrong body from %s" % command[0])
            q, c = [], []
            for _ in range(runs):
                q.append(run_timed(qv)[0])
                c.append(run_timed(curl)[0])
            mb = size / 1e6
            print("https 100 MiB, TLS 1.2 AES-128-GCM: qvfetch %.3f s (%.0f MB/s)  curl %.3f s (%.0f MB/s)  "
                  "ratio %.2f (median of %d paired runs)" %
                  (median(q), mb / median(q), median(c), mb / median(c), median(q) / median(c), runs))
        finally:
            server.close()
    finally:
        shutil.rmtree(pki, ignore_errors=True)


def small_files(server, count, low, high, seed):
    rng = random.Random(seed)
    digest = hashlib.sha256()
    urls = []
    for i in range(count):
        data = rng.randbytes(rng.randint(low, high))
        digest.update(data)
        name = "f%04d.bin" % i
        with open(os.path.join(server.root, name), "wb") as f:
            f.write(data)
        urls.append(server.url(name))
    return urls, digest.hexdigest()


def mode_nopush(qvfetch, runs):
    for extra in ("tcp_nopush on;", ""):
        server = Server(extra)
        try:
            server.start()
            urls, expected = small_files(server, 200, 2048, 20480, 7)
            rows = []
            for name, command in (("qvfetch", qv_command(qvfetch, urls)), ("curl", curl_command(urls))):
                stalls, times, gaps = 0, [], []
                for _ in range(runs):
                    elapsed, digest, gap = run_read(command)
                    if digest != expected:
                        raise SystemExit("wrong bodies from %s" % name)
                    times.append(elapsed)
                    gaps.append(gap)
                    stalls += gap >= STALL_SECONDS
                rows.append("%s: %d/%d runs stalled (longest gap %.1f ms), median %.3f s" %
                            (name, stalls, runs, max(gaps) * 1000, median(times)))
            print("tcp_nopush %-3s  %s" % ("on" if extra else "off", ";  ".join(rows)))
        finally:
            server.close()


def mode_cache(qvfetch, runs):
    server = Server("expires 1h;")   # fresh for an hour: a hit needs no validation
    data_dirs = tempfile.mkdtemp(prefix="qvnetbench-data.")
    try:
        server.start()
        urls, expected = small_files(server, 200, 51200, 51200, 5)
        times = {"network": [], "cold": [], "hit": [], "curl": []}

        def checked(kind, command):
            elapsed, digest, _ = run_read(command)
            if digest != expected:
                raise SystemExit("wrong bodies in the %s run" % kind)
            times[kind].append(elapsed)

        for round_number in range(runs):
            folder = os.path.join(data_dirs, str(round_number))
            os.makedirs(folder)
            checked("network", qv_command(qvfetch, urls))
            checked("cold", qv_command(qvfetch, urls, "--data", folder))
            checked("hit", qv_command(qvfetch, urls, "--data", folder))
            checked("curl", curl_command(urls))
        server.stop()
        _, digest, _ = run_read(qv_command(qvfetch, urls, "--data", folder))
        served = "every body" if digest == expected else "NOT every body"
        m = {kind: median(values) for kind, values in times.items()}
        print("200 x 50 KB, median of %d rounds: network %.3f s, cold cache %.3f s, cache hits %.3f s, "
              "curl %.3f s" % (runs, m["network"], m["cold"], m["hit"], m["curl"]))
        print("ratios: hits / network %.2f, cold / network %.2f, hits / curl %.2f, network / curl %.2f; "
              "with nginx stopped the hit run gave %s" %
              (m["hit"] / m["network"], m["cold"] / m["network"], m["hit"] / m["curl"],
               m["network"] / m["curl"], served))
    finally:
        server.close()
        shutil.rmtree(data_dirs, ignore_errors=True)


def main():
    args = sys.argv[1:]
    qvfetch = os.path.join(ROOT, "build-release/tests/tools/qvfetch")
    runs = None
    modes = []
    while args:
        a = args.pop(0)
        if a == "--qvfetch" and args:
            qvfetch = args.pop(0)
        elif a == "--runs" and args:
            runs = int(args.pop(0))
        elif a in ("body", "nopush", "cache", "https"):
            modes.append(a)
        else:
            raise SystemExit(__doc__)
    if not shutil.which("curl") or not os.path.exists(qvfetch):
        raise SystemExit("needs curl and %s" % qvfetch)
    for mode in modes or ["body", "nopush", "cache", "https"]:
        if mode == "body":
            mode_body(qvfetch, runs or 5)
        elif mode == "nopush":
            mode_nopush(qvfetch, runs or 30)
        elif mode == "https":
            mode_https(qvfetch, runs or 5)
        else:
            mode_cache(qvfetch, runs or 5)


if __name__ == "__main__":
    main()
