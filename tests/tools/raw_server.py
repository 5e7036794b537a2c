#!/usr/bin/env python3
"""A scripted raw-socket HTTP server on loopback: one scenario per path.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT n". Every
request's head (and its body, by Content-Length) is read; the path of the
target, without its query, picks a scenario of the table in
raw_scenarios.py, whose steps run in order:

  bytes             sent exactly as written
  Repeat(bytes, n)  the bytes sent n times
  Pause(seconds)    nothing sent for a while
  CLOSE             the connection is closed (the end of the answer)
  STALL             nothing more is sent; the connection stays open until
                    the client leaves (a server that stops answering)

After the last step (unless it closed or stalled) the next request on the
same connection is read and answered. An unknown path gets a 404.

Connections are numbered 1, 2, ... in the order they were accepted, and
every request is logged as "request CONN NUMBER METHOD TARGET", so that a
test can tell which requests shared a connection.

Standard input, one command a line, each answered by lines and "END":
  log       every request logged so far
  table     the table, one scenario a line (raw_scenarios.describe)
End of input stops the server, as do 300 seconds whatever happens.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support", "servers"))
import raw_scenarios  # noqa: E402
from http_scenarios import Conn, content_length  # noqa: E402
from loopback import close_connection, new_connection_id, record, run  # noqa: E402



def play(c, steps):
    """Runs the steps; False when the connection ends with them."""
    for step in steps:
        if isinstance(step, bytes):
            c.sock.sendall(step)
        elif isinstance(step, raw_scenarios.Pause):
            time.sleep(step.seconds)
        elif isinstance(step, raw_scenarios.Repeat):
            for _ in range(step.count):
                c.sock.sendall(step.data)
        elif step is raw_scenarios.CLOSE:
            return False
        elif step is raw_scenarios.STALL:
            c.drain(None)
            return False
    return True


def serve(sock):
    conn_id = new_connection_id()
    c = Conn(sock)
    number = 0
    try:
        while True:
            head = c.read_head()
            c.read_body(content_length(head))
            number += 1
            words = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
            method, target = words[0], words[1] if len(words) > 1 else ""
            record("request %d %d %s %s" % (conn_id, number, method, target))
            path = target.split("?", 1)[0]
            scenario = raw_scenarios.SCENARIOS.get(path)
            steps = scenario.steps if scenario else [raw_scenarios.NOT_FOUND]
            if not play(c, steps):
                break
    except (EOFError, OSError):
        pass
    close_connection(sock)


def main():
    run(serve, backlog=32, commands={"table": raw_scenarios.describe})


if __name__ == "__main__":
    main()
