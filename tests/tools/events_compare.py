"""Fires DOM events on a fixture page with click() and reads what the
listeners and handler properties saw, with qvjs --page and with headless
Chromium, and compares the lines both print.

The page is served by nginx on loopback (a configuration of this script's
own in a temporary prefix) to both browsers. Chromium's dump is read with
html5lib when the interpreter has it (else by a pattern over the markup).

Each case has its own elements (O outer div, P paragraph, B a button, C a
checkbox); its script adds listeners, fires events and prints one line
"case result". qvjs runs every case's script on the loaded page (its $id
and print are the tool's own); Chromium runs them as the page's last
script after a prelude giving $id and a print that appends
<pre class="out"> to the document, and --dump-dom gives the lines back.

Every line that differs must be in tests/data/bindings/events_differences.txt
("case reason"); the run fails on an unlisted difference and on a listed
one that no longer differs.

    python3 tests/tools/events_compare.py --qvjs build/tests/tools/qvjs [--chromium PATH]

Without Chromium or nginx the run says so and exits 77 (skipped).
"""
import argparse
import html
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import differences

try:
    import html5lib
except ImportError:
    html5lib = None

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, 'tests', 'data', 'bindings', 'events_differences.txt')
SKIP = 77
# The whole run's bound. The page's scripts run without the browser's
# time limit (--time-limit 0): the comparison judges what they do, and a
# loaded machine would end the longer ones.
RUN_SECONDS = 120

# Each case's script runs with O (outer div), P (paragraph), B (button), C
# (checkbox), ID (the case's name), lg(text) appending to the case's log and
# h(name) making a listener that logs its name, phase, and "!" when
# currentTarget is not this.
HELPERS = "var L = {}; function glg(id, t) { L[id] += t + ' '; }\n"

CASES = [
    ('phases', "O.addEventListener('click', h('oc'), true); O.addEventListener('click', h('ob'), false);"
               " P.addEventListener('click', h('pb'), false); B.addEventListener('click', h('bt'), false);"
               " B.addEventListener('click', h('bc'), true); B.click();"),
    ('stop_at_target', "O.addEventListener('click', h('ob'), false);"
                       " B.addEventListener('click', function (e) { lg('stop'); e.stopPropagation(); }, false);"
                       " B.addEventListener('click', h('after'), false); B.click();"),
    ('stop_in_capture', "O.addEventListener('click', function (e) { lg('cap'); e.stopPropagation(); }, true);"
                        " B.addEventListener('click', h('bt'), false); B.click();"),
    ('cancel_bubble', "O.addEventListener('click', h('ob'), false);"
                      " B.addEventListener('click', function (e) { e.cancelBubble = true; lg('cb'); }, false);"
                      " B.click();"),
    ('duplicates', "var f = h('f'); B.addEventListener('click', f, false); B.addEventListener('click', f, false);"
                   " B.click();"),
    ('capture_at_target', "var f = h('f'); B.addEventListener('click', f, false); B.addEventListener('click', f, true);"
                          " B.click();"),
    ('removed', "var f = h('f'), g = h('g'); B.addEventListener('click', f, false);"
                " B.removeEventListener('click', f, true); P.addEventListener('click', g, false);"
                " P.removeEventListener('click', g, false); P.removeEventListener('click', g, false); B.click();"),
    ('readded_order', "var f = h('f'), g = h('g'); B.addEventListener('click', f, false);"
                      " B.addEventListener('click', g, false); B.removeEventListener('click', f, false);"
                      " B.addEventListener('click', f, false); B.click();"),
    ('event_fields', "B.addEventListener('click', function (e) { lg(e.type + ' ' + e.bubbles + ' ' + e.cancelable"
                     " + ' ' + (e.target === B) + ' ' + (e.srcElement === B) + ' ' + typeof e.timeStamp + ' '"
                     " + e.CAPTURING_PHASE + e.AT_TARGET + e.BUBBLING_PHASE + ' ' + (event === e)); }, false); B.click();"),
    ('custom_type', "B.addEventListener('foo', h('foo'), false); B.addEventListener('click', h('c'), false); B.click();"),
    ('onclick_property', "B.onclick = function (e) { lg('prop' + (this === B) + e.type + (e.eventPhase)); };"
                         " lg(typeof B.onclick); C.onclick = h('c'); C.onclick = 'x'; lg(C.onclick === null);"
                         " B.click(); C.click();"),
    ('onclick_attribute', "var x = $id(ID + '_x'), y = $id(ID + '_y'); lg(typeof x.onclick + (x.onclick === x.onclick));"
                          " y.onclick = 'lg(1)';"
                          " lg(y.onclick === null); x.click(); y.click();"),
    ('handler_scope', "$id(ID + '_in').click();"),
    # Run by the page's script while the page is parsed, right after its elements.
    ('while_parsed', "O.addEventListener('click', h('oc'), true); B.addEventListener('click', h('bt'), false);"
                     " P.onclick = function (e) { lg('p' + e.eventPhase); }; B.click();"),
    # Default actions: each link's "javascript:" address adds its name when it runs.
    ('defaults', "$id(ID + '_pd').addEventListener('click', function (e) { e.preventDefault(); }, false);"
                 " $id(ID + '_lf').addEventListener('click', function (e) { return false; }, false);"
                 " $id(ID + '_rt').onclick = function () { return true; };"
                 " $id(ID + '_sp').addEventListener('click', function (e) { e.stopPropagation(); }, false);"
                 " var names = ['plain', 'hf', 'rv', 'pd', 'lf', 'rt', 'sp', 'rvt'];"
                 " for (var i = 0; i < names.length; i++) $id(ID + '_' + names[i]).click();"),
    ('attach_event', "if (!B.attachEvent) lg('none'); else { B.attachEvent('click', h('bare'));"
                     " B.attachEvent('onclick', h('on')); B.detachEvent('click', h('x')); } B.click();"),
    # A click made by script has page position 0, 0: layerX and layerY
    # measure it from the absolutely placed box around the button.
    ('layer_position', "var b = $id(ID + '_in'); b.addEventListener('click', function (e) { lg(e.pageX + ' ' + e.pageY"
                       " + ' ' + e.layerX + ' ' + e.layerY + ' ' + e.clientX + ' ' + e.button + ' ' + e.which); }, false);"
                       " b.click();"),
    ('self_click', "var n = 0; B.onclick = function () { n++; lg(n); B.click(); }; B.click();"),
    ('load_this', None),
    ('dispatch_custom', None),
    ('dispatch_copy', None),
    ('stop_other', None),
    ('create_unknown', None),
    ('nested_clicks', "function chain(i) { return function () { lg(i); if (i < 14) $id(ID + '_n' + (i + 1)).click(); }; }"
                      " for (var i = 0; i < 15; i++) $id(ID + '_n' + i).addEventListener('click', chain(i), false);"
                      " $id(ID + '_n0').click();"),
]


def page(prelude='', on_load=''):
    # The cases run from the body's load handler, once every element is laid out.
    parts = ['<html><body onload="L.load_this = (this === window) + \' \' + event.type + \' \' + event.bubbles'
             ' + \' \' + (event.target === window); runCases(); ' + on_load + '">', prelude, '<script>' + HELPERS + '</script>\n']
    for name, body in CASES:
        if name in PARSED:
            parts.append(MAKING_WORK)
        parts.append('<div id=%s_o><p id=%s_p><input type=button id=%s_b value=b>'
                     '<input type=checkbox id=%s_c></p></div>\n' % (name, name, name, name))
        if name in PARSED:
            parts.append('<script>' + case_script(name, body) + '</script>\n')
    # Extra markup of some cases.
    parts.append('<input type=button id=onclick_attribute_x onclick="glg(\'onclick_attribute\', this.id + event.type)">'
                 '<input type=button id=onclick_attribute_y onclick="glg(\'onclick_attribute\', \'y\')">\n')
    parts.append('<form id=handler_scope_f action=act.cgi><input type=button id=handler_scope_in value=v'
                 ' onclick="glg(\'handler_scope\', typeof action + typeof title + typeof getElementById + id)"></form>\n')
    # Its handler makes Event objects with the document's createEvent (in its scope).
    parts.append('<input type=button id=grab value=g onclick="dispatchCases(function (n) { return createEvent(n); })">\n')
    parts.append(''.join('<input type=button id=nested_clicks_n%d value=n>' % i for i in range(15)) + '\n')
    parts.append('<div style="position: absolute; left: 100px; top: 40px"><p style="margin: 0">'
                 '<input type=button id=layer_position_in value=l></p></div>\n')
    for name, handler in (('plain', ''), ('hf', 'return false'), ('rv', 'event.returnValue = false'), ('pd', ''),
                          ('lf', ''), ('rt', ''), ('sp', ''), ('rvt', 'event.returnValue = true')):
        parts.append('<a id=defaults_%s href="javascript:glg(\'defaults\', \'%s\')"%s>%s</a>\n'
                     % (name, name, ' onclick="%s"' % handler if handler else '', name))
    return (''.join(parts) + '<script>function runCases() {\n' + script_text() + "$id('grab').click(); }\n" +
            DISPATCH_CASES + '</script></body></html>\n')


PARSED = ('while_parsed',)
# Before the cases run while the page is parsed: a table long enough that
# page making has not reached their elements when their script runs (a
# slice of page making is 150 ms; the script's events must wait for it).
MAKING_WORK = '<table>' + ''.join('<tr><td>%d<td><b>x</b>' % i for i in range(3000)) + '</table>\n'


def case_script(name, body):
    return ("L['%s'] = ''; (function (O, P, B, C, ID) { function lg(t) { L[ID] += t + ' '; }"
            " function h(n) { return function (e) { lg(n + e.eventPhase + (e.currentTarget === this ? '' : '!')); }; }"
            " %s })($id('%s_o'), $id('%s_p'), $id('%s_b'), $id('%s_c'), '%s');\n" % (name, body, name, name, name, name, name))


def script_text():
    out = []
    for name, body in CASES:
        if body is None or name in PARSED:
            continue
        extra = ''
        out.append("L['%s'] = ''; (function (O, P, B, C, ID) { function lg(t) { L[ID] += t + ' '; }"
                   " function h(n) { return function (e) { lg(n + e.eventPhase + (e.currentTarget === this ? '' : '!')); }; }"
                   " lg = lg; %s%s })($id('%s_o'), $id('%s_p'), $id('%s_b'), $id('%s_c'), '%s');\n"
                   % (name, extra, body, name, name, name, name, name))
    return ''.join(out)


# Events made by createEvent and sent with dispatchEvent (make is createEvent).
DISPATCH_CASES = """function dispatchCases(make) {
  var B = $id('dispatch_custom_b');
  L.dispatch_custom = '';
  B.addEventListener('click', function (e) { L.dispatch_custom += 'listener ' + e.type + ' '; }, false);
  B.addEventListener('custom', function (e) { L.dispatch_custom += 'custom ' + e.type + ' '; }, false);
  var e = make('Events'); e.initEvent('click', true, true);
  var u = make('Events'); u.initEvent('custom', true, true); B.dispatchEvent(u);
  var r = B.dispatchEvent(e);
  L.dispatch_custom += 'result ' + r + ' ';
  var C = $id('dispatch_copy_b'), passed = make('MouseEvents');
  L.dispatch_copy = '';
  passed.initEvent('click', true, false); passed.extra = 'x';
  C.addEventListener('click', function (e) { L.dispatch_copy += (e === passed) + ' ' + e.type + ' ' + e.bubbles + ' '
    + e.cancelable + ' ' + e.extra + ' ' + (e.target === C); }, false);
  C.dispatchEvent(passed);
  var S = $id('stop_other_b'), other = make('Events'); other.initEvent('foo', true, true);
  L.stop_other = '';
  S.addEventListener('click', function (e) { other.stopPropagation(); other.cancelBubble = true; }, false);
  $id('stop_other_o').addEventListener('click', function (e) { L.stop_other += 'outer ' + e.eventPhase; }, false);
  S.click();
  L.create_unknown = '';
  try { make('Foo'); L.create_unknown += 'made'; } catch (x) { L.create_unknown += 'code ' + x.code; }
}
"""


def print_text():
    return ''.join("print('%s', L['%s']);\n" % (name, name) for name, _ in CASES)


PRELUDE = ("<script>function $id(t) { return document.getElementById(t); }\n"
           "function print() { var p = document.createElement('pre'); p.className = 'out'; "
           "p.textContent = Array.prototype.join.call(arguments, ' '); document.body.appendChild(p); }</script>")


NGINX = '/usr/sbin/nginx'
NGINX_START_SECONDS = 10

NGINX_CONF = """daemon off;
master_process off;
worker_processes 1;
error_log %(prefix)s/error.log;
pid %(prefix)s/nginx.pid;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path %(prefix)s/tmp;
    proxy_temp_path %(prefix)s/tmp;
    fastcgi_temp_path %(prefix)s/tmp;
    uwsgi_temp_path %(prefix)s/tmp;
    scgi_temp_path %(prefix)s/tmp;
    types { text/html html; }
    server {
        listen 127.0.0.1:%(port)d;
        root %(root)s;
    }
}
"""


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def wrote_pid(prefix, pid):
    """Whether nginx wrote its pid file: it does so only once it holds its
    port, so before that a connection may reach another server that took
    the port first."""
    try:
        with open(os.path.join(prefix, 'nginx.pid'), encoding='ascii') as f:
            return f.read().strip() == str(pid)
    except OSError:
        return False


def start_nginx(folder):
    """(process, base URL) of nginx serving folder/root, or None."""
    prefix = os.path.join(folder, 'nginx')
    root = os.path.join(folder, 'root')
    os.makedirs(os.path.join(prefix, 'tmp'))
    os.makedirs(root, exist_ok=True)
    for attempt in range(3):
        port = free_port()
        conf = os.path.join(prefix, 'nginx.conf')
        with open(conf, 'w') as f:
            f.write(NGINX_CONF % {'prefix': prefix, 'root': root, 'port': port})
        process = subprocess.Popen([NGINX, '-p', prefix, '-c', conf], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + NGINX_START_SECONDS
        while time.monotonic() < deadline and process.poll() is None:
            try:
                if not wrote_pid(prefix, process.pid):
                    raise OSError('not started yet')
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                return process, 'http://127.0.0.1:%d/' % port
            except OSError:
                time.sleep(0.05)   # polling for the port to accept, bounded by the deadline
        process.kill()
        process.wait()
    return None


def run_qvjs(qvjs, folder, base):
    with open(os.path.join(folder, 'root', 'page.html'), 'w', encoding='ascii') as f:
        f.write(page())
    script = os.path.join(folder, 'print.js')
    with open(script, 'w', encoding='ascii') as f:
        f.write(print_text())
    result = subprocess.run([qvjs, '--timeout', str(RUN_SECONDS), '--time-limit', '0', '--page', base + 'page.html',
                             script], capture_output=True, text=True, timeout=RUN_SECONDS + 30)
    if result.returncode != 0:
        sys.exit('qvjs failed (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(result.stdout.splitlines(), strip=True)


def dumped_lines(markup):
    """The texts of the <pre class="out"> elements of the dumped document."""
    if html5lib is None:
        return [html.unescape(m) for m in re.findall(r'<pre class="out">(.*?)</pre>', markup, re.S)]
    tree = html5lib.parse(markup, namespaceHTMLElements=False)
    return [''.join(p.itertext()) for p in tree.iter('pre') if p.get('class') == 'out']


def run_chromium(chromium, folder, base):
    path = os.path.join(folder, 'root', 'chromium.html')
    with open(path, 'w', encoding='ascii') as f:
        f.write(page(PRELUDE + '<script>function printAll() {\n' + print_text() + '}</script>',
                     'setTimeout(printAll, 0);'))
    # Virtual time lets the page's queued work (the links' addresses, then
    # the printing) run before the document is dumped.
    result = subprocess.run([chromium, '--headless', '--no-sandbox', '--disable-gpu', '--virtual-time-budget=10000',
                             '--user-data-dir=' + os.path.join(folder, 'profile'), '--dump-dom', base + 'chromium.html'],
                            capture_output=True, text=True, timeout=RUN_SECONDS,
                            env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(folder, 'profile'),
                                     XDG_CACHE_HOME=os.path.join(folder, 'profile')))
    lines = dumped_lines(result.stdout)
    if not lines:
        sys.exit('chromium printed nothing (exit %d): %s' % (result.returncode, result.stderr[-2000:]))
    return differences.lines_by_key(lines, strip=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--qvjs', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or shutil.which('chromium-browser'))
    args = parser.parse_args()
    if not args.chromium:
        print('events_compare: chromium is not installed (tools/install-deps installs it): skipped')
        return SKIP
    if not os.access(NGINX, os.X_OK):
        print('events_compare: nginx is not installed: skipped')
        return SKIP
    with tempfile.TemporaryDirectory() as folder:
        started = start_nginx(folder)
        if not started:
            sys.exit('nginx did not start')
        process, base = started
        try:
            ours = run_qvjs(args.qvjs, folder, base)
            theirs = run_chromium(args.chromium, folder, base)
        finally:
            process.terminate()
            process.wait()
    keys = [name for name, _ in CASES]
    _, failures = differences.compare(keys, ours, theirs, differences.read_list(LIST), verbose=True)
    print('%d passed, %d failed' % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
