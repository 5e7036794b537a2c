#!/usr/bin/python3
"""Pages at scale: writes generated pages (a documentation-like article, a
table of 20 columns, plain paragraphs, many class rules on 2,000 elements,
deeply nested spans and divs, many floats, nested tables, buttons outside
forms), each at two sizes
(the larger 8 times the smaller), and runs on each, one after another in the
same run:

  qvparse            the tree built and printed (to /dev/null)
  qvparse --computed every element's computed values (to /dev/null)
  qvrender --no-png  load, layout and the first 240 x 320 view painted
  dillo              240 x 320 window on its own Xvfb (bench/dillo_render.py,
                     tried up to three times)
  w3m -dump, lynx -dump

It prints the CPU seconds (user + system) of each run, the ratios project ÷
peer (qvrender's first view and qvparse --computed against each peer's whole
run), and the growth factor of each program (seconds at the larger size ÷
seconds at the smaller). A peer that is not installed is said so and left
out. It measures; it judges nothing.

    page_bench.py [--tools DIR] [--keep DIR] [CASE...]

DIR holds qvparse and qvrender (default: build-release/tests/tools of this
tree); --keep writes the pages into DIR and leaves them there. CASE names
limit the run to those cases (default: all).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_LIMIT_S = 1800   # one run longer than this is stopped and reported
GROWTH = 8           # the larger size of every case is this many times the smaller


# ---- the pages -------------------------------------------------------------

ARTICLE_STYLE = """<style>
body { font-family: sans-serif; margin: 8px; }
h1, h2, h3 { color: #224; } .note { border: 1px solid #88a; padding: 4px; }
pre, code { font-family: monospace; background: #eee; } table.params td { padding: 2px 6px; }
</style>"""

ARTICLE_SECTION = """<h2 id="s{i}">{i}. The <code>Widget_Set{i}</code> call</h2>
<p>Sets the widget's value number {i}. The call takes the widget, a <em>handle</em> returned by
<a href="#s{p}">Widget_Create</a>, and the new value; it returns <strong>1</strong> when the value
changed, 0 when it was already set, and a negative status on error. See also
<a href="ref.html#w{i}">the reference</a> and <a href="#top">the contents</a>.</p>
<ul><li>The value is copied; the caller keeps its own.</li>
<li>A widget that is being destroyed refuses new values with <code>ST_BUSY</code>.</li>
<li>Setting the same value twice costs nothing &mdash; the second call returns 0.</li></ul>
<pre>int32_t status = Widget_Set{i}(widget, &amp;value);
if (status &lt; 0)
    return status;</pre>
<table class="params"><tr><th>parameter</th><th>meaning</th></tr>
<tr><td>widget</td><td>the widget's handle</td></tr><tr><td>value</td><td>the new value, 0 to 65535</td></tr></table>
<p class="note">Note: values above the widget's range are clipped, and the clipped value is the one
reported by <code>Widget_Get{i}</code>. Section {i} of the guide explains ranges in more detail.</p>
"""


def article(size):
    parts = ["<!DOCTYPE html><html><head><title>Widget guide</title>", ARTICLE_STYLE,
             "</head><body><h1 id=\"top\">Widget guide</h1>\n"]
    total, i = sum(map(len, parts)), 0
    while total < size:
        section = ARTICLE_SECTION.format(i=i, p=max(i - 1, 0))
        parts.append(section)
        total += len(section)
        i += 1
    parts.append("</body></html>\n")
    return "".join(parts)


def table(rows):
    parts = ["<!DOCTYPE html><html><head><title>Table</title></head><body><table border=1>\n"]
    for r in range(rows):
        parts.append("<tr>" + "".join(f"<td>r{r} c{c}</td>" for c in range(20)) + "</tr>\n")
    parts.append("</table></body></html>\n")
    return "".join(parts)


def paragraphs(count):
    parts = ["<!DOCTYPE html><html><head><title>Paragraphs</title></head><body>\n"]
    for i in range(count):
        parts.append(f"<p>Paragraph {i} of plain text that runs on for a while, with a few words "
                     f"<b>in bold</b> and <a href=\"#p{i}\">a link</a>, so that it wraps over lines.</p>\n")
    parts.append("</body></html>\n")
    return "".join(parts)


RULE_ELEMENTS = 2000


def rules(count):
    """count rules of four shapes (class, tag and class, id, descendant),
    on RULE_ELEMENTS divs that each carry two classes and an id, so that
    every element matches a few rules and most rules match nothing."""
    shapes = [".c{k} {{ color: #{c:06x}; }}", "div.c{k} {{ margin-left: {m}px; }}",
              "#e{k} {{ background-color: #{c:06x}; }}", "body .c{k} span {{ font-weight: bold; }}"]
    parts = ["<!DOCTYPE html><html><head><title>Rules</title><style>\n"]
    for k in range(count):
        parts.append(shapes[k % 4].format(k=k, c=(k * 2654435761) & 0xffffff, m=k % 20) + "\n")
    parts.append("</style></head><body>\n")
    for e in range(RULE_ELEMENTS):
        a, b = (e * 7) % count, (e * 13 + 1) % count
        parts.append(f"<div id=\"e{e}\" class=\"c{a} c{b}\">Element {e} <span>inner</span></div>\n")
    parts.append("</body></html>\n")
    return "".join(parts)


def nested(tag, depth):
    head = f"<!DOCTYPE html><html><head><title>Nested {tag}</title></head><body>\n"
    return head + f"<{tag}>" * depth + "deepest" + f"</{tag}>" * depth + "\n</body></html>\n"


def floats(count):
    parts = ["<!DOCTYPE html><html><head><title>Floats</title><style>\n",
             ".l { float: left; width: 30px; height: 12px; } .r { float: right; width: 20px; height: 8px; }\n",
             "</style></head><body>\n"]
    for i in range(count):
        parts.append(f"<div class=\"{'lr'[i % 2]}\">{i}</div>")
        if i % 10 == 9:
            parts.append(f"text between the floats {i}\n")
    parts.append("</body></html>\n")
    return "".join(parts)


def controls(count):
    """count buttons outside any form, each after a paragraph (as a
    documentation page's copy buttons are)."""
    parts = ["<!DOCTYPE html><html><head><title>Controls</title></head><body>\n"]
    for i in range(count):
        parts.append(f"<p>Paragraph {i} of text before its button.</p><button>copy {i}</button>\n")
    parts.append("</body></html>\n")
    return "".join(parts)


def nested_tables(depth):
    head = "<!DOCTYPE html><html><head><title>Nested tables</title></head><body>\n"
    return head + "<table><tr><td>" * depth + "deepest" + "</td></tr></table>" * depth + "\n</body></html>\n"


KIB = 1024
# name, what the sizes count, the smaller size, the page maker
CASES = [
    ("article", "bytes", 512 * KIB, article),
    ("table", "rows of 20", 1000, table),
    ("paragraphs", "paragraphs", 1250, paragraphs),
    ("rules", f"rules on {RULE_ELEMENTS} elements", 625, rules),
    ("spans", "nested spans", 2000, lambda n: nested("span", n)),
    ("divs", "nested divs", 3125, lambda n: nested("div", n)),
    ("floats", "floats", 1250, floats),
    ("tables", "nested tables", 250, nested_tables),
    ("controls", "buttons outside forms", 500, controls),
]


# ---- the programs ----------------------------------------------------------

def cpu_run(command, env=None):
    """Runs the command (output dropped); its CPU seconds, or a string that
    says why there are none."""
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    deadline = time.monotonic() + RUN_LIMIT_S
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            break
        if time.monotonic() > deadline:
            proc.kill()
            proc.wait()
            return f"over {RUN_LIMIT_S} s"
        time.sleep(0.005)
    if proc.returncode < 0:
        return f"signal {-proc.returncode}"
    if proc.returncode > 0:
        return f"status {proc.returncode}"
    return usage.ru_utime + usage.ru_stime


DILLO_TRIES = 3   # Dillo now and then ends or stalls at start on a busy machine


def dillo_run(page):
    """Dillo's CPU seconds (bench/dillo_render.py), or why there are none."""
    why = "no answer"
    for _ in range(DILLO_TRIES):
        out = subprocess.run([os.path.join(HERE, "dillo_render.py"), page], capture_output=True, text=True)
        try:
            return float(out.stdout.split()[0])
        except (IndexError, ValueError):
            lines = out.stderr.strip().splitlines()
            why = lines[-1] if lines else f"no answer (status {out.returncode})"
    return why


def programs(tools, home):
    """(name, is the project's, runner or the reason it cannot run)."""
    peer_env = dict(os.environ, HOME=home)
    listed = [
        ("qvparse", True, lambda p: cpu_run([f"{tools}/qvparse", p])),
        ("computed", True, lambda p: cpu_run([f"{tools}/qvparse", "--computed", p])),
        ("qvrender", True, lambda p: cpu_run([f"{tools}/qvrender", "--timeout", str(RUN_LIMIT_S), "--no-png", p])),
        ("dillo", False, dillo_run),
        ("w3m", False, lambda p: cpu_run(["w3m", "-dump", "-T", "text/html", p], peer_env)),
        ("lynx", False, lambda p: cpu_run(["lynx", "-dump", "-force_html", p], peer_env)),
    ]
    unbuilt = [t for t in ("qvparse", "qvrender") if not shutil.which(f"{tools}/{t}")]
    if unbuilt:
        sys.exit(f"page_bench: no {' or '.join(unbuilt)} in {tools}: build the release build's tools first")
    needs = {"dillo": ["dillo", "Xvfb"], "w3m": ["w3m"], "lynx": ["lynx"]}
    result = []
    for name, ours, run in listed:
        missing = [n for n in needs.get(name, []) if not shutil.which(n)]
        result.append((name, ours, "not installed: " + ", ".join(missing) if missing else run))
    return result


# ---- the report ------------------------------------------------------------

def text(value):
    """Seconds or a ratio with three decimals, a reason as it is, "-" for none."""
    return f"{value:.3f}" if isinstance(value, float) else value or "-"


def cell(value, width=10):
    return " " + text(value).rjust(width - 1)


def ratio(a, b):
    if isinstance(a, float) and isinstance(b, float) and b > 0:
        return a / b
    return None


def report(cases, progs, times):
    names = [p[0] for p in progs]
    print("\nCPU seconds (user + system), one run each")
    print(f"{'case':<12}{'size':>9}{'bytes':>10}" + "".join(cell(n) for n in names))
    for name, unit, small, _ in cases:
        for size in (small, small * GROWTH):
            row = times[(name, size)]
            print(f"{name:<12}{size:>9}{row['bytes']:>10}" + "".join(cell(row.get(n)) for n in names))
    peers = [p[0] for p in progs if not p[1]]
    ours = ["qvrender", "computed"]
    pairs = [(o, p) for o in ours for p in peers]
    print("\nproject ÷ peer (qvrender: load, layout, first view; computed: qvparse --computed)")
    print(f"{'case':<12}{'size':>9}" + "".join(cell(f'{o}/{p}', 16) for o, p in pairs))
    for name, unit, small, _ in cases:
        for size in (small, small * GROWTH):
            row = times[(name, size)]
            print(f"{name:<12}{size:>9}" + "".join(cell(ratio(row.get(o), row.get(p)), 16) for o, p in pairs))
    print(f"\ngrowth: seconds at the larger size ÷ seconds at the smaller (size × {GROWTH}; linear is {GROWTH})")
    print(f"{'case':<12}{'counts':<30}" + "".join(cell(n) for n in names))
    for name, unit, small, _ in cases:
        a, b = times[(name, small)], times[(name, small * GROWTH)]
        print(f"{name:<12}{unit:<30}" + "".join(cell(ratio(b.get(n), a.get(n))) for n in names))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tools", default=os.path.join(HERE, "..", "build-release", "tests", "tools"))
    parser.add_argument("--keep")
    parser.add_argument("cases", nargs="*")
    args = parser.parse_args()
    known = [c[0] for c in CASES]
    unknown = [c for c in args.cases if c not in known]
    if unknown:
        sys.exit(f"page_bench: unknown case {', '.join(unknown)} (known: {', '.join(known)})")
    cases = [c for c in CASES if not args.cases or c[0] in args.cases]
    work = tempfile.mkdtemp(prefix="qv_page_bench_")
    pages = args.keep or work
    os.makedirs(pages, exist_ok=True)
    try:
        progs = programs(os.path.abspath(args.tools), work)
        print("page_bench: load average", " ".join(f"{x:.2f}" for x in os.getloadavg()), "at the start")
        for name, _, run in progs:
            if isinstance(run, str):
                print(f"page_bench: {name}: {run}")
        times = {}
        for name, unit, small, make in cases:
            for size in (small, small * GROWTH):
                page = os.path.join(pages, f"{name}-{size}.html")
                with open(page, "w", encoding="utf-8") as f:
                    f.write(make(size))
                row = times[(name, size)] = {"bytes": os.path.getsize(page)}
                for prog, _, run in progs:
                    if not isinstance(run, str):
                        row[prog] = run(page)
                print(f"page_bench: {name} {size} ({unit}):" +
                      "".join(f" {p}={text(row.get(p))}" for p, _, r in progs if not isinstance(r, str)),
                      flush=True)
        report(cases, progs, times)
        print("page_bench: load average", " ".join(f"{x:.2f}" for x in os.getloadavg()), "at the end")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
