#!/usr/bin/env python3
"""Fetch benchmark: qvfetch beside curl against nginx on loopback.

    bench/fetch_bench.py [QVFETCH] [--runs N]
    bench/fetch_bench.py [QVFETCH] [--runs N] --many [COUNT,COUNT,...]

QVFETCH defaults to build-release/tests/tools/qvfetch. Starts nginx with
its own configuration and prefix in a temporary folder on an ephemeral
127.0.0.1 port (HTTP/1.1, keep-alive, gzip off so both clients move the
same bytes), then times, best of N runs:
  - one 100 MB file;
  - 200 small files (2 to 20 KB) in one invocation (both clients reuse
    their connections).
Each body is checked against the file (sha256) before it counts. Prints
the times and the ratios qvfetch / curl. Needs /usr/sbin/nginx and curl
(and GNU time, /usr/bin/time, for --many).

With --many: for each count (default 1000,10000,100000), that many small
files (100 to 1,000 bytes) fetched by one qvfetch run (the URLs read from a
file) and by one curl run (the URLs in a config file), both over kept-alive
connections. Prints the times, the time per file (flat when the time grows
linearly with the files), the ratio and both clients' peak resident memory.
"""
import hashlib
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_nginx(prefix, root, extra=""):
    for _ in range(3):
        port = free_port()
        conf = os.path.join(prefix, "nginx.conf")
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(conf, "w") as f:
            f.write(user + f"""daemon off; master_process off; worker_processes 1;
pid {prefix}/nginx.pid; error_log {prefix}/error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {prefix}/tmp/b; proxy_temp_path {prefix}/tmp/p;
  fastcgi_temp_path {prefix}/tmp/f; uwsgi_temp_path {prefix}/tmp/u; scgi_temp_path {prefix}/tmp/s;
  sendfile on; keepalive_timeout 30s; keepalive_requests 1000000; {extra}
  default_type application/octet-stream;
  server {{ listen 127.0.0.1:{port}; root {root}; }}
}}
""")
        proc = subprocess.Popen(["/usr/sbin/nginx", "-p", prefix, "-c", conf],
                                stderr=subprocess.DEVNULL)
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return proc, port
            except OSError:
                if proc.poll() is not None:
                    break
                time.sleep(0.05)
        proc.kill()
        proc.wait()
    raise SystemExit("nginx did not start")


def timed(command):
    start = time.perf_counter()
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit("failed: %s (exit %d)" % (command[0], result.returncode))
    return elapsed, hashlib.sha256(result.stdout).hexdigest()


def best(command, expected, runs):
    times = []
    for _ in range(runs):
        elapsed, digest = timed(command)
        if digest != expected:
            raise SystemExit("wrong body from %s" % command[0])
        times.append(elapsed)
    return min(times)


def timed_with_memory(command, output):
    """Runs the command with its output to a file: (seconds, peak RSS in MB, sha256).

    GNU time reports the peak: a child forked from this Python process would
    count Python's own pages in its peak."""
    report = output + ".time"
    with open(output, "wb") as out:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, stdout=out,
                                stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit("failed: %s (exit %d)" % (command[0], result.returncode))
    with open(report) as f:
        peak_mb = int(f.read().split()[-1]) / 1024.0
    os.unlink(report)
    digest = hashlib.sha256()
    with open(output, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return elapsed, peak_mb, digest.hexdigest()


def many_files(qvfetch, curl, prefix, root, base, counts, runs):
    """One run of each client over `count` small files, for each count."""
    rng = random.Random(11)
    made = 0
    whole = hashlib.sha256()
    digests = {}
    for count in sorted(counts):
        while made < count:
            folder = os.path.join(root, "m%03d" % (made // 1000))
            os.makedirs(folder, exist_ok=True)
            data = rng.randbytes(rng.randint(100, 1000))
            with open(os.path.join(folder, "f%06d" % made), "wb") as f:
                f.write(data)
            whole.update(data)
            made += 1
        digests[count] = whole.copy().hexdigest()
    rows = []
    for count in counts:
        urls = [base + "m%03d/f%06d" % (i // 1000, i) for i in range(count)]
        url_file = os.path.join(prefix, "urls.txt")
        with open(url_file, "w") as f:
            f.write("\n".join(urls) + "\n")
        config = os.path.join(prefix, "curl.conf")
        with open(config, "w") as f:
            f.write("".join('url = "%s"\n' % u for u in urls))
        output = os.path.join(prefix, "out.bin")
        results = {}
        for name, command in (("qvfetch", [qvfetch, "-s", "--timeout", "1800", "--urls", url_file]),
                              ("curl", [curl, "-s", "--fail", "-K", config])):
            kept = None
            for _ in range(runs):
                elapsed, rss, digest = timed_with_memory(command, output)
                if digest != digests[count]:
                    raise SystemExit("wrong bodies from %s over %d files" % (name, count))
                if kept is None or elapsed < kept[0]:
                    kept = (elapsed, rss)
            results[name] = kept
        os.unlink(output)
        rows.append((count, results["qvfetch"], results["curl"]))
    print("%8s %12s %10s %10s %12s %10s %10s %7s" % ("files", "qvfetch s", "us/file", "peak MB",
                                                    "curl s", "us/file", "peak MB", "ratio"))
    for count, (q, q_rss), (c, c_rss) in rows:
        print("%8d %12.3f %10.1f %10.1f %12.3f %10.1f %10.1f %7.2f" % (
            count, q, q * 1e6 / count, q_rss, c, c * 1e6 / count, c_rss, q / c))


def main():
    args = [a for a in sys.argv[1:]]
    runs = 3
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    counts = None
    if "--many" in args:
        i = args.index("--many")
        counts = [1000, 10000, 100000]
        if i + 1 < len(args) and args[i + 1][:1].isdigit():
            counts = [int(n) for n in args[i + 1].split(",")]
            del args[i + 1]
        del args[i]
    qvfetch = args[0] if args else os.path.join(ROOT, "build-release/tests/tools/qvfetch")
    curl = shutil.which("curl")
    if not curl:
        raise SystemExit("curl is not installed")
    prefix = tempfile.mkdtemp(prefix="qvfetchbench.")
    root = os.path.join(prefix, "root")
    os.makedirs(root)
    os.makedirs(os.path.join(prefix, "tmp"))
    proc = None
    try:
        if counts:
            proc, port = start_nginx(prefix, root)
            many_files(qvfetch, curl, prefix, root, "http://127.0.0.1:%d/" % port, counts, runs)
            return
        rng = random.Random(7)
        big = os.path.join(root, "big.bin")
        with open(big, "wb") as f:
            for _ in range(100):
                f.write(rng.randbytes(1 << 20))
        with open(big, "rb") as f:
            big_digest = hashlib.sha256(f.read()).hexdigest()
        small = hashlib.sha256()
        for i in range(200):
            data = rng.randbytes(rng.randint(2048, 20480))
            small.update(data)
            with open(os.path.join(root, "s%03d.bin" % i), "wb") as f:
                f.write(data)
        proc, port = start_nginx(prefix, root)
        base = "http://127.0.0.1:%d/" % port
        urls = [base + "s%03d.bin" % i for i in range(200)]
        rows = []
        for name, url_list, digest in (("100 MB file", [base + "big.bin"], big_digest),
                                       ("200 small files", urls, small.hexdigest())):
            q = best([qvfetch, "-s", "--timeout", "300"] + url_list, digest, runs)
            c = best([curl, "-s", "--fail"] + url_list, digest, runs)
            rows.append((name, q, c))
        for name, q, c in rows:
            print("%-16s qvfetch %8.3f s   curl %8.3f s   ratio qvfetch/curl %6.2f" % (name, q, c, q / c))
    finally:
        if proc:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    main()
