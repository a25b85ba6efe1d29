"""A loopback HTTP(S) server that records every request as one JSON line.

usage: recorder.py PORT LOG [--cert PEM --key PEM [--client-ca PEM]]

Each line holds the method, the request target, the headers in arrival order with their
case, the body, the connection number (counts TCP connections, to see reuse) and the
client certificate's subject when one was presented.
Paths: /status/NNN answers NNN; /no-answer never answers and holds the connection until
the client closes it; /redirect/NNN?to=URL answers NNN with Location URL; /big/N sends N
bytes announced by Content-Length, /big/N/unsized the same until it closes the connection,
and each records a second line with method SENT or CUT (the client stopped reading);
anything else 200 with two Set-Cookie headers.
"""
import base64
import http.server
import itertools
import json
import socket
import ssl
import sys
import threading
import urllib.parse

port, log_path = int(sys.argv[1]), sys.argv[2]
opts = dict(zip(sys.argv[3::2], sys.argv[4::2]))
lock = threading.Lock()
connections = itertools.count(1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body leave in separate writes; without this, Nagle and delayed
        # acknowledgements add 40 ms to every answer on a kept-alive connection.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.conn_id = next(connections)

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        peer = None
        if isinstance(self.connection, ssl.SSLSocket):
            cert = self.connection.getpeercert()
            if cert:
                peer = dict(x[0] for x in cert["subject"])
        rec = {
            "method": self.command,
            "target": self.path,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body": base64.b64encode(body).decode(),
            "conn": self.conn_id,
            "client_cert": peer,
        }
        with lock, open(log_path, "a") as f:
            f.write(json.dumps(rec) + "\n")
        if self.path == "/no-answer":
            self.close_connection = True
            try:
                self.rfile.read()
            except OSError:
                pass
            return
        if self.path.startswith("/redirect/"):
            query = urllib.parse.urlsplit(self.path).query
            self.send_response(int(self.path.split("/")[2][:3]))
            self.send_header("Location", urllib.parse.parse_qs(query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/big/"):
            self.send_big(int(self.path.split("/")[2]), self.path.endswith("/unsized"))
            return
        code = 200
        if self.path.startswith("/status/"):
            code = int(self.path.split("/")[2][:3])
        payload = b'{"ok":true}'
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Set-Cookie", "a=1")
        self.send_header("Set-Cookie", "b=2")
        self.send_header("X-Echo-Method", self.command)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(payload)

    def send_big(self, size, unsized):
        self.send_response(200)
        if unsized:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"x" * 65536
        outcome = "SENT"
        try:
            while size > 0:
                self.wfile.write(chunk[:size])
                size -= len(chunk)
            self.wfile.flush()
        except OSError:
            outcome = "CUT"
            self.close_connection = True
        rec = {"method": outcome, "target": self.path, "headers": [], "body": "",
               "conn": self.conn_id, "client_cert": None}
        with lock, open(log_path, "a") as f:
            f.write(json.dumps(rec) + "\n")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
if "--cert" in opts:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts["--cert"], opts["--key"])
    if "--client-ca" in opts:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(opts["--client-ca"])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
