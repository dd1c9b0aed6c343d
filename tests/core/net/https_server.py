"""HTTP(S) test peer on Python's own ssl and http.server.

Usage: https_server.py CONFIG.json, where the file holds a list of listeners
{"name", "cert", "key", "tls": "default" | "tls1.0" | "plain", "family":
"ipv4" | "ipv6"}. Prints {"name": port, ...} as one JSON line, then serves
until its standard input is closed.
"""
import http.server
import json
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import warnings


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _route(self, body):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        size = int(query.get("n", "0"))
        if url.path == "/hello":
            self._send(200, b"hello, world\n", [("Content-Type", "text/plain")])
        elif url.path == "/echo":
            seen = {
                "method": self.command,
                "path": self.path,
                "host": self.headers.get("Host"),
                "content_type": self.headers.get("Content-Type"),
                "body": body.decode("latin-1"),
            }
            self._send(200, json.dumps(seen, sort_keys=True).encode(),
                       [("Content-Type", "application/json")])
        elif url.path.startswith("/status/"):
            status = int(url.path.rsplit("/", 1)[1])
            self._send(status, b"status %d" % status)
        elif url.path == "/big":
            self._send(200, b"x" * size)
        elif url.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b"hel", b"lo, ", b"x" * size, b"world"):
                if piece:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/close":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"y" * size)
            self.close_connection = True
        elif url.path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"only ten..")
            self.close_connection = True
        elif url.path == "/garbage":
            self.wfile.write(b"SSH-2.0-OpenSSH_9.2\r\n\r\n")
            self.close_connection = True
        elif url.path == "/slow":
            time.sleep(float(query.get("s", "5")))
            self._send(200, b"late")
        else:
            self._send(404, b"no such path")

    def do_GET(self):
        self._route(b"")

    def do_POST(self):
        self._route(self.rfile.read(int(self.headers.get("Content-Length", "0"))))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, family, context):
        self.address_family = family
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.context:
            # The handshake runs in the request's thread, on its first read.
            sock = self.context.wrap_socket(sock, server_side=True,
                                            do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # failed handshakes are what several tests are about


def context(listener):
    if listener["tls"] == "plain":
        return None
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if listener["tls"] == "tls1.0":
        warnings.simplefilter("ignore", DeprecationWarning)
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1
    ctx.load_cert_chain(listener["cert"], listener["key"])
    return ctx


def main():
    with open(sys.argv[1]) as f:
        listeners = json.load(f)
    ports = {}
    for listener in listeners:
        ipv6 = listener.get("family") == "ipv6"
        try:
            server = Server(("::1" if ipv6 else "127.0.0.1", 0),
                            socket.AF_INET6 if ipv6 else socket.AF_INET, context(listener))
        except OSError:
            if not ipv6:
                raise
            ports[listener["name"]] = 0  # a host without IPv6: its tests skip
            continue
        ports[listener["name"]] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
