#!/usr/bin/python3
# basic_auth_server.py LOG REALM_HEX [CERT KEY]: an HTTP server on
# 127.0.0.1 (an ephemeral port, printed on a line of its own once it
# listens; over TLS with CERT and KEY) that answers 401 with a Basic challenge of the realm
# (given as hex bytes) to a request without credentials, and a page titled
# "hello USER" to one with; every request's path and Authorization header
# go to LOG, one line each.
import base64, http.server, ssl, sys
log_path, realm = sys.argv[1], bytes.fromhex(sys.argv[2])
tls = sys.argv[3:5]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *a): pass
    def do_GET(self):
        auth = self.headers.get('Authorization')
        with open(log_path, 'a') as log:
            log.write('%s %s\n' % (self.path, auth or '-'))
        if not auth:
            self.send_response(401)
            self.send_header('WWW-Authenticate', 'Basic realm="' + realm.decode('latin-1') + '"')
            body = b'<html><body>no</body></html>'
        else:
            self.send_response(200)
            user = base64.b64decode(auth.split()[1]).split(b':')[0].decode()
            body = ('<html><head><title>hello ' + user + '</title></head><body>in</body></html>').encode()
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
s = http.server.HTTPServer(('127.0.0.1', 0), H)
if tls:
    c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    c.load_cert_chain(tls[0], tls[1])
    s.socket = c.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
s.serve_forever()
