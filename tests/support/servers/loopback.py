"""The shared frame of the test servers: a listener on 127.0.0.1.

run(serve) listens on an ephemeral port of 127.0.0.1, serves each connection
on its own thread with serve(sock), prints "PORT n" and then answers the
test on standard input: the line "log" prints every recorded event and
"END"; "wait N" does the same once N events are recorded (or after a
minute), for a test whose own event loop cannot see the server's progress;
a server's own commands (a name and a function giving the lines)
are answered the same way, and so are commands that take the rest of the
line as an argument ("hold /a.css"). The server ends when standard input closes, or after five minutes
without a line from the test, so that no test leaves it behind (a long test
that keeps asking keeps its server).
"""

import os
import socket
import sys
import threading
import time

lock = threading.Lock()
events = []
_recorded = threading.Condition(lock)   # notified with each event recorded
IDLE_LIMIT = 300                        # seconds without a line from the test before the server ends
WAIT_LIMIT = 60                         # seconds a "wait" answers after at the latest
_connections = [0]


def record(line):
    with lock:
        events.append(line)
        _recorded.notify_all()


def new_connection_id():
    """Numbers the connections 1, 2, ... in the order they are served."""
    with lock:
        _connections[0] += 1
        return _connections[0]


def read_head(sock, limit=65536):
    """The request's head as text (up to the blank line, which is left out),
    or None when the client closed first or the head grew past limit."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk or len(data) + len(chunk) > limit:
            return None
        data += chunk
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def read_path(sock):
    """Reads the request head and records it as "GET PATH"; the path, or
    None when the client closed first."""
    head = read_head(sock)
    if head is None:
        return None
    path = head.split("\r\n", 1)[0].split(" ")[1]
    record("GET " + path)
    return path


class Gate:
    """Held shut until the test sends the command "release" (give
    commands={"release": gate.release} to run); wait() blocks until then,
    or two minutes at the most."""

    def __init__(self):
        self._open = threading.Event()

    def release(self):
        self._open.set()
        return ["released"]

    def wait(self):
        self._open.wait(120)


def close_connection(sock):
    """Shuts the socket down both ways (the client sees the end at once) and
    closes it; a socket the client already closed is no error."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def _accept_loop(listener, serve):
    while True:
        try:
            sock, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(sock,), daemon=True).start()


def run(serve, backlog=16, receive_buffer=None, commands=None, arg_commands=None):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if receive_buffer:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    listener.bind(("127.0.0.1", 0))
    listener.listen(backlog)
    threading.Thread(target=_accept_loop, args=(listener, serve), daemon=True).start()
    last_line = [time.monotonic()]

    def watchdog():
        while time.monotonic() - last_line[0] < IDLE_LIMIT:
            time.sleep(1)
        os._exit(0)

    threading.Thread(target=watchdog, daemon=True).start()
    print("PORT %d" % listener.getsockname()[1], flush=True)
    for line in sys.stdin:
        last_line[0] = time.monotonic()
        command = line.strip()
        name, _, argument = command.partition(" ")
        if command == "log":
            with lock:
                lines = list(events)
        elif name == "wait" and argument.isdigit():
            with lock:
                _recorded.wait_for(lambda: len(events) >= int(argument), WAIT_LIMIT)
                lines = list(events)
        elif commands and command in commands:
            lines = commands[command]()
        elif arg_commands and name in arg_commands:
            lines = arg_commands[name](argument)
        else:
            continue
        for entry in lines:
            print(entry)
        print("END", flush=True)
    os._exit(0)
