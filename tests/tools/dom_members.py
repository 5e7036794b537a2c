"""Compares the DOM tables' owner sets with the members headless Chromium
finds on each interface's prototype.

For every interface of tools/gen/dom_names/interfaces.txt, the names its
owner sets give it (properties and methods of its group's tables) are set
beside the names Chromium finds on window[Interface].prototype and the
prototypes above it, Object.prototype left out (for Window also the global
object's own names, where Chromium keeps them). toString and valueOf, which
every object inherits from Object.prototype there, count as found on every
interface; "constructor" is left out.

Every difference must be in tests/data/bindings/chromium_differences.txt
with its reason: a line "Interface name side reason", side "ours" (only in
these tables), "* name chromium reason" for a name only Chromium has (on
any interface: one line for all), or "Interface - absent
reason" for an interface Chromium does not know. The run fails on a
difference of our side or an absent interface that is not listed, and on a
listed one that no longer differs; names only Chromium has are compared
too, but a Chromium update adding members only prints them.

    python3 tests/tools/dom_members.py [--chromium PATH] [--write]

--write rewrites the list, keeping the reasons already given and giving
new entries the default reason of their side. Without Chromium the run
says so and exits 77 (skipped).
"""
import argparse
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tools', 'gen'))
sys.path.insert(0, os.path.join(ROOT, 'tools'))
import dom_names  # noqa: E402

LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'chromium_differences.txt')
SKIP = 77
CHROMIUM_SECONDS = 120
INHERITED_FROM_OBJECT = ('toString', 'valueOf')
REASONS = {
    'extension': "this system's own or an old browser's extension, never in the DOM standards",
    'legacy': 'in older DOM or HTML levels, since dropped from the standards and from Chromium',
    'placement': 'Chromium has the name, on another interface or on the instance',
    'newer': 'added to the standards after the DOM this system implements',
    'absent': 'an interface Chromium does not know',
}
DEFAULT_REASON = {'ours': 'legacy', 'chromium': 'newer', 'absent': 'absent'}

PAGE = """<html><body><pre id="out"></pre><script>
var names = %s, out = {};
names.forEach(function (n) {
  var c = window[n];
  if (typeof c !== 'function' || !c.prototype) return;
  var seen = {};
  for (var p = c.prototype; p && p !== Object.prototype; p = Object.getPrototypeOf(p))
    Object.getOwnPropertyNames(p).forEach(function (k) { seen[k] = 1; });
  if (n === 'Window')
    Object.getOwnPropertyNames(window).forEach(function (k) {
      // The global's other interface objects are not members of Window.
      if (!/^[A-Z]/.test(k) || typeof window[k] !== 'function' || names.indexOf(k) >= 0) seen[k] = 1;
    });
  out[n] = Object.keys(seen);
});
document.getElementById('out').textContent = JSON.stringify(out);
</script></body></html>
"""


def our_members():
    """{interface: set of names} from the generator's lists."""
    interfaces = dom_names.read_interfaces()
    sets = dom_names.descendants(interfaces)
    members = {name: set() for name, *_ in interfaces}
    window_bit = 1 << ({r[0]: r[1] for r in interfaces}['Window'] & 0xff)
    for key, spec in dom_names.TABLES.items():
        group = spec[1]
        rows = dom_names.read_names(key, interfaces, sets)
        if key == 'class':
            rows += [(r[0], 0, 0, window_bit) for r in interfaces]
        for row in rows:
            owners = row[-1]
            for name, ident, *_ in interfaces:
                if ident >> 8 == group and owners >> (ident & 0xff) & 1:
                    members[name].add(row[0])
    return [r[0] for r in interfaces], members


def chromium_members(chromium, names):
    with tempfile.TemporaryDirectory() as folder:
        page = os.path.join(folder, 'members.html')
        with open(page, 'w', encoding='ascii') as f:
            f.write(PAGE % json.dumps(names))
        result = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu',
                                 '--user-data-dir=' + os.path.join(folder, 'profile'),
                                 '--dump-dom', 'file://' + page],
                                capture_output=True, text=True, timeout=CHROMIUM_SECONDS,
                                env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, 'profile'),
                                         XDG_CACHE_HOME=os.path.join(folder, 'profile')))
    found = re.search(r'<pre id="out">(.*?)</pre>', result.stdout, re.S)
    if not found or not found.group(1):
        sys.exit('chromium gave no member lists (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    lists = json.loads(html.unescape(found.group(1)))
    return {n: (set(v) - {'constructor'}) | set(INHERITED_FROM_OBJECT) for n, v in lists.items()}


def differences(order, ours, theirs):
    """{(interface, name, side)} of every difference."""
    out = set()
    for name in order:
        if name not in theirs:
            out.add((name, '-', 'absent'))
            continue
        out |= {(name, m, 'ours') for m in ours[name] - theirs[name]}
        # A name only Chromium has is listed once, whichever interfaces have it.
        out |= {('*', m, 'chromium') for m in theirs[name] - ours[name]}
    return out


def read_list():
    listed = {}
    if not os.path.exists(LIST):
        return listed
    with open(LIST, encoding='ascii') as f:
        for number, line in enumerate(f, 1):
            fields = line.split('#', 1)[0].split()
            if not fields:
                continue
            if len(fields) != 4 or fields[3] not in REASONS:
                sys.exit('%s:%d: interface, name, side, reason' % (LIST, number))
            listed[tuple(fields[:3])] = fields[3]
    return listed


def write_list(order, found, listed):
    rank = {name: i for i, name in enumerate(order)}
    rank['*'] = len(order)
    lines = ['# Where the DOM tables and headless Chromium differ (tests/tools/dom_members.py):',
             '# interface ("*": any), name ("-": the interface itself), side, reason. Reasons:']
    lines += ['#   %-10s %s' % item for item in REASONS.items()]
    for key in sorted(found, key=lambda k: (rank[k[0]], k[2] != 'absent', k[2], k[1])):
        reason = listed.get(key, DEFAULT_REASON[key[2]])
        lines.append('%-24s %-28s %-9s %s' % (key[0], key[1], key[2], reason))
    with open(LIST, 'w', encoding='ascii') as f:
        f.write('\n'.join(lines) + '\n')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    parser.add_argument('--write', action='store_true')
    args = parser.parse_args()
    if not args.chromium:
        print('dom_members: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    order, ours = our_members()
    theirs = chromium_members(args.chromium, order)
    found = differences(order, ours, theirs)
    listed = read_list()
    if args.write:
        write_list(order, found, listed)
        print('dom_members: %d differences written to %s' % (len(found), LIST))
        return 0
    strict = lambda keys: {k for k in keys if k[2] != 'chromium'}
    unlisted = sorted(strict(found) - set(listed))
    stale = sorted(strict(set(listed)) - found)
    drift = sorted(k for k in found ^ set(listed) if k[2] == 'chromium')
    for key in unlisted:
        print('not listed: %s %s %s' % key)
    for key in stale:
        print('listed but no longer a difference: %s %s %s' % key)
    if drift:
        print('note: %d names only Chromium has changed since the list was written, e.g. %s'
              % (len(drift), ' '.join('%s.%s' % k[:2] for k in drift[:8])))
    print('dom_members: %d interfaces compared, %d differences, %d unlisted, %d stale'
          % (len(theirs), len(found), len(unlisted), len(stale)))
    return 1 if unlisted or stale else 0


if __name__ == '__main__':
    sys.exit(main())
