#!/usr/bin/python3
"""Fixture servers for the HTTP input tests, standard library only.

Listens on 127.0.0.1 with an ephemeral port and prints that port as the first line of
standard output. Modes:
  http               the routes below over plain HTTP/1.1
  https CERT KEY     the same routes over TLS
  proxy              a forward proxy that answers every absolute-URI GET itself
  plain-reply        answers whatever arrives with a plain HTTP status line (a TLS
                     client talking to it gets HTTP back)
  silent             accepts connections, reads, and sends nothing (a TLS client hangs in
                     its handshake); gives up after 10 s

Routes:
  /ok                      200 with a small YAML body
  /status/N                status N; an empty body, except for 404 and 401
  /echo                    200, the request headers as "name: value" lines (lower-case names)
  /gzip                    200, a gzip-compressed YAML body
  /hop/N                   302 to /hop/N+1; /count/hop reports how many hops were asked for
  /redirect?to=URL         302 to URL (percent-encoded in the query)
  /badgzip                 200, "Content-Encoding: gzip" over bytes that are not gzip
  /truncated               200 announcing 100 bytes, sending 10, then closing
  /big?size=N[&wait=PATH]  200, N bytes in chunks; with wait, sends the first 64 KiB, then
                           waits (at most 10 s) for PATH to exist before the rest. A body
                           whose rest was sent after a timed-out wait ends in "TIMEOUT".
  /crd                     200, a definition with one version (writes widget_v1.json)
  /stall                   200 announcing 100 bytes, sends 10, then nothing for 10 s
  /stallheaders            a status line, then nothing for 10 s
  /drip?count=N&every=S[&size=B]
                           200, N pieces of B bytes (default 1) of a YAML comment, one
                           every S seconds
  /dripheaders?count=N&every=S
                           a status line, then N header lines of 11 bytes, one every S
                           seconds, then an empty 200 body
  /deflated?mib=N&fill=F   200, gzip of "kind: Deflated\n" and filler up to N MiB: NUL
                           bytes (F=zeros) or comment lines (F=text). Made as it is sent:
                           one compressed MiB repeated, about 1 KiB each.
  /count/stray             how many request lines were not HTTP requests (text written
                           into a connection by mistake)
  /encoded?codings=C[&split=1][&cut=1][&status=N]
                           status N (200), the /gzip text with the codings C (comma-
                           separated, applied in order: gzip, x-gzip, deflate, identity; any other
                           name is only announced) in one Content-Encoding header, or one
                           header per coding with split; cut drops the body's last 8 bytes
  /deflated?mib=N&fill=F&layers=L
                           as /deflated, fill text, in L layers of gzip (one header
                           "gzip, gzip, ..."), the outer ones compressed as it is sent
  /length?value=V...       200, a definition with three properties, one Content-Length
                           header per value as given, where "full" stands for the body's
                           length and "cut" for the length up to the second property;
                           the whole body follows, then the connection closes
"""

import gzip
import http.server
import os
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

YAML_OK = b"kind: Plain\n"
GZIP_TEXT = b"# gzipped\n" + b"kind: Gzipped\n" * 200

CRD = b"""apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgets.example.com
spec:
  group: example.com
  scope: Namespaced
  names:
    kind: Widget
    plural: widgets
  versions:
    - name: v1
      served: true
      storage: true
      schema:
        openAPIV3Schema:
          type: object
"""

THREE_PROPERTIES = CRD + b"""          properties:
            alpha: {type: string}
            beta: {type: string}
            gamma: {type: string}
"""

counts = {"hop": 0, "stray": 0}
counts_lock = threading.Lock()


class Routes(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_error(self, code, message=None, explain=None):
        with counts_lock:
            counts["stray"] += 1
        super().send_error(code, message, explain)

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        if url.path == "/ok":
            self.send_body(200, YAML_OK)
        elif parts[0] == "status":
            code = int(parts[1])
            body = {404: b"not here\n", 401: b"who are you\n"}.get(code, b"")
            self.send_body(code, body)
        elif url.path == "/echo":
            lines = "".join(f"{k.lower()}: {v}\n" for k, v in self.headers.items())
            self.send_body(200, lines.encode())
        elif url.path == "/gzip":
            self.send_body(200, gzip.compress(GZIP_TEXT), [("Content-Encoding", "gzip")])
        elif parts[0] == "hop":
            with counts_lock:
                counts["hop"] += 1
            self.send_body(302, b"", [("Location", f"/hop/{int(parts[1]) + 1}")])
        elif parts[0] == "count":
            with counts_lock:
                self.send_body(200, str(counts[parts[1]]).encode())
        elif url.path == "/redirect":
            self.send_body(302, b"", [("Location", query["to"][0])])
        elif url.path == "/badgzip":
            self.send_body(200, b"kind: NotGzip\n" * 4, [("Content-Encoding", "gzip")])
        elif url.path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"kind: Cut\n")
            self.wfile.flush()
            self.close_connection = True
        elif url.path == "/big":
            self.send_big(int(query["size"][0]), query.get("wait", [None])[0])
        elif url.path == "/crd":
            self.send_body(200, CRD)
        elif url.path in ("/stall", "/stallheaders"):
            self.send_response(200)
            if url.path == "/stall":
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.write(b"kind: Cut\n")
            self.wfile.flush()
            time.sleep(10)
            self.close_connection = True
        elif url.path == "/drip":
            self.send_drip(int(query["count"][0]), float(query["every"][0]),
                           int(query.get("size", ["1"])[0]))
        elif url.path == "/dripheaders":
            self.send_drip_headers(int(query["count"][0]), float(query["every"][0]))
        elif url.path == "/deflated":
            self.send_deflated(int(query["mib"][0]), query["fill"][0],
                               int(query.get("layers", ["1"])[0]))
        elif url.path == "/encoded":
            self.send_encoded(query["codings"][0].split(","), "split" in query, "cut" in query,
                              int(query.get("status", ["200"])[0]))
        elif url.path == "/length":
            self.send_lengths(query["value"])
        else:
            self.send_body(404, b"no route\n")

    def send_lengths(self, values):
        body = THREE_PROPERTIES
        full, cut = str(len(body)), str(body.index(b"            beta"))
        self.send_response(200)
        for value in values:
            self.send_header("Content-Length", value.replace("full", full).replace("cut", cut))
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def send_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))

    def send_big(self, size, wait_path):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        line = b"# " + b"x" * 61 + b"\n"  # 64 bytes
        block = line * 1024  # 64 KiB
        sent = 0
        first = min(size, len(block)) if wait_path else 0
        if first:
            self.send_chunk(block[:first])
            self.wfile.flush()
            sent = first
            deadline = time.monotonic() + 10
            while not os.path.exists(wait_path) and time.monotonic() < deadline:
                time.sleep(0.005)
            if not os.path.exists(wait_path):
                self.send_chunk(b"TIMEOUT")
                self.wfile.write(b"0\r\n\r\n")
                return
        while sent < size:
            n = min(size - sent, len(block))
            self.send_chunk(block[:n])
            sent += n
        self.wfile.write(b"0\r\n\r\n")


    def send_drip(self, count, every, size):
        body = b"#" * (count * size - 1) + b"\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for i in range(count):
            self.wfile.write(body[i * size:(i + 1) * size])
            self.wfile.flush()
            time.sleep(every)

    def send_drip_headers(self, count, every):
        self.wfile.write(b"HTTP/1.1 200 OK\r\n")
        for _ in range(count):
            self.wfile.write(b"X-Drip: a\r\n")
            self.wfile.flush()
            time.sleep(every)
        self.wfile.write(b"Content-Length: 0\r\n\r\n")
        self.close_connection = True

    def send_encoded(self, codings, split, cut, status):
        body = GZIP_TEXT
        for coding in codings:
            if coding in ("gzip", "x-gzip"):
                body = gzip.compress(body)
            elif coding == "deflate":
                body = zlib.compress(body)
        if cut:
            body = body[:-8]
        headers = [("Content-Encoding", c) for c in codings] if split else [
            ("Content-Encoding", ", ".join(codings))]
        self.send_body(status, body, headers)

    def send_deflated(self, mib, fill, layers):
        # After a full flush the compressor starts afresh, so every further MiB of the
        # same filler compresses to the same bytes: compressed once, sent N - 1 times.
        # The final block and the trailer are written by hand. Each further layer
        # compresses the one inside it as it goes out.
        block = 1 << 20
        filler = bytes(block) if fill == "zeros" else (b"#" + b" " * 62 + b"\n") * (block // 64)
        first = b"kind: Deflated\n" + filler[15:]
        self.send_response(200)
        self.send_header("Content-Encoding", ", ".join(["gzip"] * layers))
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        outer = [zlib.compressobj(9, zlib.DEFLATED, 31) for _ in range(layers - 1)]

        def send(data, last=False):
            for layer in outer:
                data = layer.compress(data) + (layer.flush() if last else b"")
            if data:
                self.send_chunk(data)

        compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
        send(compressor.compress(first) + compressor.flush(zlib.Z_FULL_FLUSH))
        crc = zlib.crc32(first)
        repeated = compressor.compress(filler) + compressor.flush(zlib.Z_FULL_FLUSH)
        for _ in range(mib - 1):
            send(repeated)
            crc = zlib.crc32(filler, crc)
        final_empty_block = b"\x03\x00"
        trailer = struct.pack("<II", crc & 0xFFFFFFFF, (mib * block) & 0xFFFFFFFF)
        send(final_empty_block + trailer, last=True)
        self.wfile.write(b"0\r\n\r\n")


class Proxy(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = b"proxied " + self.path.encode() + b"\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class PlainReply(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.recv(4096)
        self.request.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")


class Silent(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.settimeout(10)
        deadline = time.monotonic() + 10
        try:
            while time.monotonic() < deadline and self.request.recv(4096):
                pass
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


class RawServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    mode = sys.argv[1]
    address = ("127.0.0.1", 0)
    if mode in ("plain-reply", "silent"):
        server = RawServer(address, PlainReply if mode == "plain-reply" else Silent)
    else:
        server = Server(address, Proxy if mode == "proxy" else Routes)
    if mode == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
