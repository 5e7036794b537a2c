"""One headless Chromium that takes screenshots of pages, and dumps their
documents, for a whole test program, driven through its DevTools pipe
(--remote-debugging-pipe).

    chromium_shots.py [CHROMIUM SWITCHES...]

Starting Chromium costs seconds of processor time; a test that compares a
hundred pages with Chromium's pictures spent most of its run starting it.
Here one Chromium loads page after page in one window, and each picture is
what `chromium --headless --window-size=W,H --screenshot` takes of the
page: the window's content is W x H, the page is shot once its load event
has fired, through the same DevTools call. The picture is taken once the
page's fonts have arrived too (document.fonts.ready), so a web font is not
missing from it. The browser's cache is off, so every page and everything
it uses is fetched anew, as with the fresh profile of a new start.

A dump is what `chromium --headless --virtual-time-budget=BUDGET
--dump-dom URL` prints: the page is loaded in a browsing context of its
own (in memory, dropped after the page, as each such run makes one), and
once its load event has fired it runs for BUDGET milliseconds of virtual
time, which stands still while a fetch is pending; then the doctype and
the root element's markup are printed, with a line break at the end. A
BUDGET of 0 dumps the page as soon as its load event has fired, as
`chromium --headless --dump-dom URL` without a budget does.

It prints "READY" at once and answers each line on standard input, then
"END":
    shot<TAB>WIDTH<TAB>HEIGHT<TAB>PNG FILE<TAB>URL   -> "ok", or "failed WHY"
    dom<TAB>BUDGET<TAB>TEXT FILE<TAB>URL             -> "ok", or "failed WHY"
    stop                                             -> "ok"
A line that arrives while a page is still being shot or dumped ends that
page ("failed stopped"; its browsing context is dropped all the same) and
is then answered in turn: a caller that has seen what it waited for (a
page's request at its server) sends "stop" instead of waiting for the
budget to end.
It ends, and ends Chromium, when standard input closes. Chromium's profile
and its temporary files live in a folder of their own under /tmp (its
sockets need a short path), removed at the end.
"""

import base64
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
SWITCHES = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-first-run", "--remote-debugging-pipe"]
# Safeguards against a browser that stalls, not pacing: the longest wait for
# Chromium's start, for one page's picture and for one page's dump (then for
# dropping its browsing context), in seconds.
START_LIMIT = 120
SHOT_LIMIT = 120
DUMP_LIMIT = 120
DISPOSE_LIMIT = 10
BUDGET_LIMIT = 60000       # virtual milliseconds of one dump
MESSAGE_LIMIT = 64 << 20   # bytes of one DevTools message (a picture is far smaller)
LINE_LIMIT = 1 << 20       # bytes of one command line
SIDES_LIMIT = 10000        # pixels of a window's side


# The doctype on a line of its own, then the root element's markup.
DUMP_SCRIPT = ("(document.doctype ? new XMLSerializer().serializeToString(document.doctype) + '\\n' : '')"
               " + document.documentElement.outerHTML")


class Failed(Exception):
    pass


class Lines:
    """The command lines on a descriptor, read without a buffer of Python's
    so that the descriptor can be watched while a page is worked on."""

    def __init__(self, fd):
        self.fd = fd
        self.buffer = b""
        self.ended = False

    def waiting(self):
        """Whether a whole line, or the end of input, has arrived."""
        return b"\n" in self.buffer or self.ended

    def fill(self):
        chunk = os.read(self.fd, 1 << 16)
        self.ended = not chunk or len(self.buffer) > LINE_LIMIT
        self.buffer += chunk

    def next(self):
        """The next line, None at the end of input."""
        while not self.waiting():
            self.fill()
        if b"\n" not in self.buffer:
            return None
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "replace")


class Browser:
    """Chromium and the pipe to its DevTools: one window, reused for every
    picture, and a browsing context of its own for each dump."""

    def __init__(self, switches, chromium=CHROMIUM):
        self.folder = tempfile.mkdtemp(prefix="qvshots-", dir="/tmp")
        to_chromium, self.command_fd = os.pipe()
        self.reply_fd, from_chromium = os.pipe()

        def pipe_fds():
            # DevTools reads commands on descriptor 3 and writes on 4.
            read_end, write_end = os.dup(to_chromium), os.dup(from_chromium)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        env = dict(os.environ, TMPDIR=self.folder, XDG_CONFIG_HOME=self.folder, XDG_CACHE_HOME=self.folder)
        self.process = subprocess.Popen(
            [chromium] + SWITCHES + ["--user-data-dir=" + self.folder + "/profile"] + switches + ["about:blank"],
            preexec_fn=pipe_fds, close_fds=False, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, env=env)
        os.close(to_chromium)
        os.close(from_chromium)
        self.received = b""
        self.last_id = 0
        self.session = None
        self.started = False
        self.commands = None   # Lines whose next line stops the page at work

    def send(self, method, params=None, session=None):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.command_fd, data):]
        return self.last_id

    def receive(self, deadline):
        """The next message from Chromium, as a dictionary."""
        while b"\0" not in self.received:
            left = deadline - time.monotonic()
            watched = [self.reply_fd]
            if self.commands and not self.commands.waiting():
                watched.append(self.commands.fd)
            ready = select.select(watched, [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                raise Failed("Chromium did not answer in time")
            if self.reply_fd not in ready:
                self.commands.fill()
                if self.commands.waiting():
                    raise Failed("stopped")
                continue
            chunk = os.read(self.reply_fd, 1 << 20)
            if not chunk:
                raise Failed("Chromium ended")
            self.received += chunk
            if len(self.received) > MESSAGE_LIMIT:
                raise Failed("a message from Chromium is too long")
        message, self.received = self.received.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, deadline=None, seen=None):
        """The result of one command; events that come before it are passed
        to seen (when given) and otherwise dropped."""
        deadline = deadline or time.monotonic() + SHOT_LIMIT
        number = self.send(method, params, session)
        while True:
            message = self.receive(deadline)
            if message.get("id") == number:
                if "error" in message:
                    raise Failed("%s: %s" % (method, message["error"].get("message", "")))
                return message.get("result", {})
            if seen and "method" in message:
                seen(message)

    def start(self):
        """Waits for Chromium's first answer."""
        if not self.started:
            self.call("Browser.getVersion", deadline=time.monotonic() + START_LIMIT)
            self.started = True

    def open_window(self):
        """A window of its own browsing context with the cache turned off,
        attached for commands."""
        self.start()
        context = self.call("Target.createBrowserContext", {"disposeOnDetach": True})["browserContextId"]
        target = self.call("Target.createTarget",
                           {"url": "about:blank", "browserContextId": context, "newWindow": True})["targetId"]
        self.window = self.call("Browser.getWindowForTarget", {"targetId": target})["windowId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for method, params in (("Page.enable", {}), ("Page.setLifecycleEventsEnabled", {"enabled": True}),
                               ("Network.enable", {}), ("Network.setCacheDisabled", {"cacheDisabled": True})):
            self.call(method, params, self.session)

    def shoot(self, width, height, png, url):
        if self.session is None:
            self.open_window()
        deadline = time.monotonic() + SHOT_LIMIT
        self.call("Browser.setContentsSize", {"windowId": self.window, "width": width, "height": height},
                  deadline=deadline)
        loaded = set()

        def seen(event):
            params = event.get("params", {})
            if event["method"] == "Page.lifecycleEvent" and params.get("name") == "load":
                loaded.add(params.get("loaderId"))

        navigation = self.call("Page.navigate", {"url": url}, self.session, deadline, seen)
        if navigation.get("errorText"):
            raise Failed("%s: %s" % (url, navigation["errorText"]))
        # A move within the same document has no loader and no load event.
        loader = navigation.get("loaderId")
        while loader and loader not in loaded:
            message = self.receive(deadline)
            if "method" in message:
                seen(message)
        self.call("Runtime.evaluate", {"expression": "document.fonts.ready.then(() => true)", "awaitPromise": True},
                  self.session, deadline)
        picture = self.call("Page.captureScreenshot", {"format": "png"}, self.session, deadline)["data"]
        with open(png, "wb") as f:
            f.write(base64.b64decode(picture))

    def dump_dom(self, budget, url):
        """The document of url as --virtual-time-budget=budget --dump-dom
        prints it."""
        self.start()
        deadline = time.monotonic() + DUMP_LIMIT
        context = self.call("Target.createBrowserContext", {"disposeOnDetach": True},
                            deadline=deadline)["browserContextId"]
        try:
            target = self.call("Target.createTarget", {"url": "about:blank", "browserContextId": context},
                               deadline=deadline)["targetId"]
            session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True},
                                deadline=deadline)["sessionId"]
            happened = {"load": set(), "expired": False}

            def seen(event):
                if event.get("sessionId") != session:
                    return
                params = event.get("params", {})
                if event["method"] == "Page.lifecycleEvent" and params.get("name") == "load":
                    happened["load"].add(params.get("loaderId"))
                    happened["load"].add(params.get("frameId"))
                elif event["method"] == "Emulation.virtualTimeBudgetExpired":
                    happened["expired"] = True
                elif event["method"] == "Inspector.targetCrashed":
                    raise Failed("the page's renderer ended")

            def wait(done):
                while not done():
                    message = self.receive(deadline)
                    if "method" in message:
                        seen(message)

            for method in ("Inspector.enable", "Page.enable"):
                self.call(method, {}, session, deadline, seen)
            self.call("Page.setLifecycleEventsEnabled", {"enabled": True}, session, deadline, seen)
            # The load that counts is the navigation's own: the blank page
            # the context opened with has its load event too.
            navigation = self.call("Page.navigate", {"url": url}, session, deadline, seen)
            loader = navigation.get("loaderId") or navigation.get("frameId")
            wait(lambda: loader in happened["load"])
            if budget > 0:
                # The budget starts once the page has loaded; virtual time
                # moves on after at most that many tasks even while more
                # keep coming.
                self.call("Emulation.setVirtualTimePolicy",
                          {"policy": "pauseIfNetworkFetchesPending", "budget": budget,
                           "maxVirtualTimeTaskStarvationCount": 9999}, session, deadline, seen)
                wait(lambda: happened["expired"])
            result = self.call("Runtime.evaluate", {"expression": DUMP_SCRIPT, "returnByValue": True},
                               session, deadline, seen)
            value = result.get("result", {}).get("value")
            if "exceptionDetails" in result or not isinstance(value, str):
                raise Failed("the page has no document to dump")
            return value + "\n"
        finally:
            # A Chromium that stalled on the page is not waited for long again.
            self.call("Target.disposeBrowserContext", {"browserContextId": context},
                      deadline=max(deadline, time.monotonic() + DISPOSE_LIMIT))

    def close(self, at_once=False):
        """Ends Chromium (when its pipe closes, or killed when at_once or when
        it stays) and removes its folder."""
        try:
            if at_once:
                self.process.kill()
            os.close(self.command_fd)
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def answer(browser, line):
    fields = line.rstrip("\n").split("\t")
    if len(fields) == 4 and fields[0] == "dom":
        return answer_dump(browser, fields)
    if fields == ["stop"]:
        return "ok"
    if len(fields) != 5 or fields[0] != "shot" or not fields[1].isdigit() or not fields[2].isdigit():
        return "failed not a shot, dom or stop line"
    width, height = int(fields[1]), int(fields[2])
    if not 0 < width <= SIDES_LIMIT or not 0 < height <= SIDES_LIMIT:
        return "failed size out of range"
    try:
        browser.shoot(width, height, fields[3], fields[4])
    except (Failed, OSError, ValueError) as e:
        return "failed %s" % e
    return "ok"


def answer_dump(browser, fields):
    if not fields[1].isdigit() or not 0 <= int(fields[1]) <= BUDGET_LIMIT:
        return "failed budget out of range"
    try:
        text = browser.dump_dom(int(fields[1]), fields[3])
        with open(fields[2], "w", encoding="utf-8") as f:
            f.write(text)
    except (Failed, OSError, ValueError, KeyError) as e:
        return "failed %s" % e
    return "ok"


def main():
    browser = Browser(sys.argv[1:])

    def stop(signum, frame):
        # The test's stop waits briefly before it kills this helper too.
        browser.close(at_once=True)
        os._exit(128 + signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, stop)
    print("READY", flush=True)
    browser.commands = Lines(sys.stdin.fileno())
    try:
        while (line := browser.commands.next()) is not None:
            print(answer(browser, line))
            print("END", flush=True)
    finally:
        browser.close()


if __name__ == "__main__":
    main()
