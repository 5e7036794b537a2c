# alert_flood_server.py: a hostile TLS server on loopback for one client.
# Prints "port N", reads the client's first record (its hello), then sends
# warning alerts (user_canceled) without end, up to a million records, in
# batches. When the client hangs up it prints "left after N" (records
# sent) and the records the client sent after its hello, in hex, as
# "client sent HEX"; it then exits.
import socket
import sys

ALERTS = 1000000
BATCH = 1000
RECORD = bytes([21, 3, 3, 0, 2, 1, 90])

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print("port", listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.settimeout(60)


def read_exact(n):
    data = b""
    while len(data) < n:
        more = conn.recv(n - len(data))
        if not more:
            return None
        data += more
    return data


header = read_exact(5)
body = header and read_exact(header[3] << 8 | header[4])
sent = 0
try:
    while sent < ALERTS:
        conn.sendall(RECORD * BATCH)
        sent += BATCH
except OSError:
    pass
print("left after", sent, flush=True)
rest = b""
try:
    conn.settimeout(5)
    while True:
        more = conn.recv(4096)
        if not more:
            break
        rest += more
except OSError:
    pass
print("client sent", rest.hex(), flush=True)
