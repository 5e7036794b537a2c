"""Two WML decks and an image that never ends, for a test that a task
stops what the window still loads.

wml_stop_server.py: /deck.wml shows the image /slow.png and links to
/next.wml. /slow.png sends its head and part of its body, then waits for
the client to close the connection. /next.wml is answered only after the
test sends "release". Each request is recorded as "GET PATH". Built on
loopback.run.
"""

import loopback

DECK = (b'<?xml version="1.0"?>\n<wml><card><p><img src="/slow.png" alt="slow"/>'
        b'<a href="/next.wml">next</a></p></card></wml>\n')
NEXT = b'<?xml version="1.0"?>\n<wml><card><p>next</p></card></wml>\n'
PNG_HEAD = b"\x89PNG\r\n\x1a\n"
gate = loopback.Gate()


def answer(sock, status, kind, body, length=None):
    head = "HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        status, kind, len(body) if length is None else length)
    sock.sendall(head.encode("latin-1") + body)


def serve(sock):
    try:
        path = loopback.read_path(sock)
        if path == "/deck.wml":
            answer(sock, "200 OK", "text/vnd.wap.wml", DECK)
        elif path == "/slow.png":
            answer(sock, "200 OK", "image/png", PNG_HEAD, 100000)
            try:
                while sock.recv(4096):
                    pass
            except OSError:
                pass
        elif path == "/next.wml":
            gate.wait()
            answer(sock, "200 OK", "text/vnd.wap.wml", NEXT)
        elif path is not None:
            answer(sock, "404 Not Found", "text/plain", b"not found\n")
    finally:
        loopback.close_connection(sock)


loopback.run(serve, commands={"release": gate.release})
