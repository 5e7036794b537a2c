#!/usr/bin/env python3
"""Runs Python scripts for a test program, one after another, in one process.

    py_runner.py FOLDER

A test program starts this once (tests/support/python_runner.h) and asks it
to run its oracle scripts, instead of starting an interpreter per case:
starting one and importing PIL, lxml or cryptography costs far more than
most oracles' work, and the modules stay imported here between requests.

The channel is the socket on descriptor 3. Every message is a sequence of
fields; a field is its length (8 bytes, little-endian, unsigned) and then
its bytes. A request is a count of fields (8 bytes) and then the fields:

    KIND  "path" (SCRIPT is a file) or "code" (SCRIPT is the program text)
    SCRIPT
    CWD   the folder the script starts in
    STDIN the bytes on its standard input
    ARG…  its arguments (sys.argv[1:])

The reply is three fields: the exit status (decimal text), the standard
output and the standard error, as bytes. The status is what a shell would
see: 0 when the script ends, the SystemExit code modulo 256, 1 after an
uncaught exception (with its traceback on standard error) or a SystemExit
with a text.

Each request runs as __main__ with descriptors 0, 1 and 2 on files in
FOLDER, so what a child process or os.write sends there is captured too.
After it, the working folder, sys.argv, sys.path, the environment and the
standard streams are put back; its namespace is cleared and collected, so
files it left open are closed as at the end of a process. A script must not
end the process (os._exit), install signal handlers or leave threads
running: those are not undone. End of input on the socket ends the runner.
"""

import gc
import os
import socket
import struct
import sys
import traceback
import types

CHANNEL_FD = 3
LENGTH = struct.Struct("<Q")
# Bounds on a request from the test program: it is ours, but a fault on
# that side should end in an error, not in an endless allocation.
MAX_FIELDS = 1 << 16
MAX_FIELD_BYTES = 1 << 32


class ChannelClosed(Exception):
    pass


def read_exact(channel, n):
    chunks = []
    while n > 0:
        chunk = channel.recv(min(n, 1 << 20))
        if not chunk:
            raise ChannelClosed()
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def read_number(channel, limit):
    (n,) = LENGTH.unpack(read_exact(channel, LENGTH.size))
    if n > limit:
        raise ValueError("request field too large: %d" % n)
    return n


def read_request(channel):
    count = read_number(channel, MAX_FIELDS)
    if count < 4:
        raise ValueError("request of %d fields" % count)
    return [read_exact(channel, read_number(channel, MAX_FIELD_BYTES)) for _ in range(count)]


def send_reply(channel, status, out, err):
    parts = []
    for field in (str(status).encode(), out, err):
        parts += [LENGTH.pack(len(field)), field]
    channel.sendall(b"".join(parts))


class Streams:
    """Descriptors 0, 1 and 2 on the request's files, and sys.std* on them
    with the encodings the interpreter chose at start (as a child on pipes
    would have)."""

    NAMES = ("stdin", "stdout", "stderr")

    def __init__(self, folder):
        self.paths = [os.path.join(os.path.abspath(folder), name) for name in self.NAMES]
        self.saved_fds = [os.dup(fd) for fd in range(3)]
        self.saved = [getattr(sys, name) for name in self.NAMES]
        self.opened = []

    def enter(self, stdin):
        with open(self.paths[0], "wb") as f:
            f.write(stdin)
        for fd, path in enumerate(self.paths):
            flags = os.O_RDONLY if fd == 0 else os.O_WRONLY | os.O_CREAT | os.O_TRUNC
            opened = os.open(path, flags, 0o600)
            os.dup2(opened, fd)
            os.close(opened)
        self.opened = []
        for fd, (name, old) in enumerate(zip(self.NAMES, self.saved)):
            stream = open(fd, "r" if fd == 0 else "w", encoding=old.encoding, errors=old.errors,
                          newline="\n", closefd=False, buffering=1 if fd == 2 else -1)
            self.opened.append(stream)
            setattr(sys, name, stream)

    def leave(self):
        # The script may have put streams of its own in sys.std*: flush
        # both those and the ones it was given.
        for stream in [getattr(sys, name) for name in self.NAMES] + self.opened:
            try:
                stream.flush()
            except (AttributeError, OSError, ValueError):
                pass
        for name, old in zip(self.NAMES, self.saved):
            setattr(sys, name, old)
        self.opened = []
        for fd, saved in enumerate(self.saved_fds):
            os.dup2(saved, fd)
        out = []
        for path in self.paths[1:]:
            with open(path, "rb") as f:
                out.append(f.read())
        return out


def exit_status(code):
    if code is None:
        return 0
    if isinstance(code, int):
        return code & 0xFF
    print(code, file=sys.stderr)
    return 1


def run_main(kind, script):
    """Runs the script as __main__ and returns its exit status."""
    module = types.ModuleType("__main__")
    saved_main = sys.modules.get("__main__")
    try:
        if kind == "path":
            module.__file__ = script
            with open(script, "rb") as f:
                script = f.read()
        sys.modules["__main__"] = module
        exec(compile(script, module.__dict__.get("__file__", "<string>"), "exec"), module.__dict__)
        return 0
    except SystemExit as e:
        return exit_status(e.code)
    except BaseException:
        traceback.print_exc()
        return 1
    finally:
        sys.modules["__main__"] = saved_main
        module.__dict__.clear()


def serve(channel, streams):
    base_path = list(sys.path)
    base_environ = dict(os.environ)
    while True:
        try:
            fields = read_request(channel)
        except ChannelClosed:
            return
        kind, script, cwd, stdin = fields[0].decode(), fields[1], fields[2], fields[3]
        args = [os.fsdecode(a) for a in fields[4:]]
        script = os.fsdecode(script) if kind == "path" else script.decode("utf-8")
        os.chdir(cwd)
        sys.argv = [script if kind == "path" else "-c"] + args
        # As "python3 SCRIPT" does: the script's folder first on the path
        # (the working folder for program text).
        sys.path[:] = [os.path.dirname(os.path.abspath(script)) if kind == "path" else ""] + base_path[1:]
        streams.enter(stdin)
        status = run_main(kind, script)
        gc.collect()
        out, err = streams.leave()
        sys.path[:] = base_path
        if dict(os.environ) != base_environ:
            os.environ.clear()
            os.environ.update(base_environ)
        send_reply(channel, status, out, err)


def main():
    folder = sys.argv[1]
    channel = socket.socket(fileno=CHANNEL_FD)
    serve(channel, Streams(folder))


if __name__ == "__main__":
    main()
