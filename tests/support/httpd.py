#!/usr/bin/python3
"""A local HTTP server for the tests: serves a folder on loopback and can be told to
misbehave per request. Prints "PORT <n>" once it listens, then logs every request path and
its Cache-Control header to --log.

Fault paths (the rest of the path names the file under the root):
  /__drop/NAME   announces the full length, sends half of the body, closes the connection
  /__stall/NAME  announces the full length, sends half of the body, then sends nothing
  /__endless/NAME  announces no length, sends the body and then filler without end
  /__trickle/NAME  announces no length, sends one byte every quarter of a second without end
  /__whole/NAME  announces no length, sends the body and ends it by closing the connection
                 (over TLS with close_notify first: the clean end of such a body)
  /__cut/NAME    announces no length, sends half of the body and closes the connection
                 (over TLS without close_notify: what a cut in the path looks like)
  /__chunked/NAME  sends the body in chunks (Transfer-Encoding: chunked), ended by the last chunk

--tls CERT:KEY serves HTTPS with this certificate and key (PEM files) instead of HTTP.
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls", default=None)
    args = ap.parse_args()
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            with open(args.log, "a", encoding="utf-8") as log:
                log.write("%s %s\n" % (self.path, self.headers.get("Cache-Control", "-")))
            path = self.path.split("?", 1)[0]
            fault = None
            for prefix in ("/__drop/", "/__stall/", "/__endless/", "/__trickle/", "/__whole/", "/__cut/", "/__chunked/"):
                if path.startswith(prefix):
                    fault = prefix.strip("/")
                    path = "/" + path[len(prefix):]
            local = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not local.startswith(root + os.sep) or not os.path.isfile(local):
                body = b"not found"
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(local, "rb") as f:
                data = f.read()
            if fault in ("__endless", "__trickle"):
                self.send_endless(data, fault == "__trickle")
                return
            if fault == "__chunked":
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(data), 65536):
                    piece = data[i : i + 65536]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
                return
            if fault in ("__whole", "__cut"):
                self.send_until_close(data if fault == "__whole" else data[: len(data) // 2], fault == "__whole")
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if fault is None:
                self.wfile.write(data)
                return
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            if fault == "__stall":
                time.sleep(30)
            self.close_connection = True

        def send_endless(self, data, trickle):
            # Without a length the body ends only when the connection closes, which
            # this server never does: the client has to give up by itself.
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            try:
                self.wfile.write(data)
                filler = b"0123456789abcdef" * 4096
                while True:
                    if trickle:
                        self.wfile.write(filler[:1])
                        self.wfile.flush()
                        time.sleep(0.25)
                    else:
                        self.wfile.write(filler)
            except OSError:
                pass  # the client closed the connection

        def send_until_close(self, data, clean):
            # No length: the end of the connection ends the body. Python's TLS sockets
            # never send close_notify when they close; unwrap() sends it.
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            if clean and isinstance(self.connection, ssl.SSLSocket):
                try:
                    # close_notify goes out at once; the wait for the client's answer is
                    # cut short (a client may wait for the end of the connection instead).
                    self.connection.settimeout(1)
                    self.connection.unwrap()
                except (OSError, ssl.SSLError):
                    pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server((args.host, args.port), Handler)
    if args.tls:
        cert, key = args.tls.split(":", 1)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake runs in the request's own thread (on the first read), so that
        # a client that fails it never holds up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
