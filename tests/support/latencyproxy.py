#!/usr/bin/python3
"""A userspace line simulator for FTP on loopback: every byte that passes it, in either
direction, arrives --delay-ms later (so a round trip takes twice that), and with --rate
each connection moves at most that many bytes a second in each direction.

It listens on 127.0.0.1, port 0 (or --port), prints "PORT <n>" once it listens, and
forwards each control connection to --target-port on --target-host. Passive replies
from the server (227 and 229) are rewritten to name a port of the proxy, which forwards
that one data connection with the same delay and rate; so every transfer of the session
goes over the simulated line. Runs until killed.

With --trace FILE it appends one line per chunk read from a control connection, as it
arrives at the proxy: "<ms> <connection> C|S <lines>" (C from the client, S from the
server; the chunk's lines joined by "|", line ends dropped), and "<ms> <connection> D"
when a data connection of that session is accepted. A chunk from the client is one
flight of commands: commands the client sent together arrive in one chunk, a command
that had to wait for a reply comes in a chunk of its own.

With --cut-after BYTES the first data connection that brings more than BYTES from the
server is cut there, once: the client gets exactly BYTES of it and then a reset, and the
server's side is dropped too (a line that fails in the middle of a transfer).
"""
import argparse
import asyncio
import re
import sys
import time

PASV = re.compile(rb"^227 .*?\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)")
EPSV = re.compile(rb"^229 .*?\(\|\|\|(\d+)\|\)")
CHUNK = 16384
RESET = object()  # queued instead of data: the connection is reset, not closed


class Trace:
    def __init__(self, path):
        self.file = open(path, "a", encoding="latin-1") if path else None
        self.start = time.monotonic()
        self.count = 0

    def new_connection(self):
        self.count += 1
        return self.count

    def write(self, conn, kind, data=b""):
        if not self.file:
            return
        text = data.decode("latin-1").replace("\r\n", "\n").rstrip("\n").replace("\n", "|")
        ms = (time.monotonic() - self.start) * 1000.0
        self.file.write("%.1f %d %s %s\n" % (ms, conn, kind, text) if text else "%.1f %d %s\n" % (ms, conn, kind))
        self.file.flush()


class Line:
    """One direction of one connection: chunks are delivered in order, each no earlier
    than its arrival plus the delay, and no faster than the rate."""

    def __init__(self, writer, delay, rate):
        self.writer = writer
        self.delay = delay
        self.rate = rate
        self.queue = asyncio.Queue()
        self.task = asyncio.ensure_future(self.run())

    def put(self, data):
        self.queue.put_nowait((time.monotonic() + self.delay, data))

    def close(self):
        self.queue.put_nowait((time.monotonic() + self.delay, None))

    async def run(self):
        budget_start = time.monotonic()
        sent = 0
        try:
            while True:
                due, data = await self.queue.get()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    break
                if data is RESET:
                    self.writer.transport.abort()
                    break
                if self.rate > 0:
                    # Pieces small enough that the rate holds within a fraction of a second.
                    piece = max(1, self.rate // 20)
                    for i in range(0, len(data), piece):
                        part = data[i:i + piece]
                        sent += len(part)
                        ahead = sent / self.rate - (time.monotonic() - budget_start)
                        if ahead > 0:
                            await asyncio.sleep(ahead)
                        self.writer.write(part)
                        await self.writer.drain()
                else:
                    self.writer.write(data)
                    await self.writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            try:
                self.writer.close()
            except Exception:
                pass


async def pump(reader, line, transform=None, trace=None, cut=None):
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                break
            if trace:
                trace(data)
            if transform:
                data = await transform(data)
            keep = cut(len(data)) if cut else None
            if keep is not None:
                line.put(data[:keep])
                line.queue.put_nowait((time.monotonic() + line.delay, RESET))
                return "cut"
            line.put(data)
    except (ConnectionError, OSError):
        pass
    line.close()


class Proxy:
    def __init__(self, args):
        self.args = args
        self.delay = args.delay_ms / 1000.0
        self.trace = Trace(args.trace)
        self.cut_done = False

    async def relay(self, client_reader, client_writer, host, port, rewrite, conn=0):
        try:
            server_reader, server_writer = await asyncio.open_connection(host, port)
        except OSError:
            client_writer.close()
            return
        to_server = Line(server_writer, self.delay, self.args.rate)
        to_client = Line(client_writer, self.delay, self.args.rate)
        transform = self.control_lines(conn) if rewrite else None
        from_client = (lambda data: self.trace.write(conn, "C", data)) if rewrite else None
        from_server = (lambda data: self.trace.write(conn, "S", data)) if rewrite else None
        cut = None
        if not rewrite and self.args.cut_after > 0 and not self.cut_done:
            moved = [0]

            def cut(n):
                # How much of the next n bytes may pass before the cut, or None: no cut.
                if self.cut_done or moved[0] + n <= self.args.cut_after:
                    moved[0] += n
                    return None
                return self.args.cut_after - moved[0]

        async def from_server_side():
            r = await pump(server_reader, to_client, transform, from_server, cut)
            if r == "cut":
                self.cut_done = True
                server_writer.transport.abort()
                to_server.close()

        await asyncio.gather(pump(client_reader, to_server, trace=from_client), from_server_side())
        await asyncio.gather(to_server.task, to_client.task)

    def control_lines(self, conn):
        pending = bytearray()

        async def transform(data):
            # Replies are rewritten whole lines at a time; a partial line waits for its end.
            pending.extend(data)
            out = bytearray()
            while True:
                nl = pending.find(b"\n")
                if nl < 0:
                    break
                line = bytes(pending[:nl + 1])
                del pending[:nl + 1]
                out += await self.rewrite(line, conn)
            return bytes(out)

        return transform

    async def rewrite(self, line, conn):
        m = PASV.match(line)
        if m:
            port = int(m.group(5)) * 256 + int(m.group(6))
            local = await self.data_listener(port, conn)
            return b"227 Entering Passive Mode (127,0,0,1,%d,%d).\r\n" % (local // 256, local % 256)
        m = EPSV.match(line)
        if m:
            local = await self.data_listener(int(m.group(1)), conn)
            return b"229 Entering extended passive mode (|||%d|).\r\n" % local
        return line

    async def data_listener(self, server_port, conn):
        holder = {}

        async def accept(reader, writer):
            holder["server"].close()  # one data connection per passive reply
            self.trace.write(conn, "D")
            await self.relay(reader, writer, self.args.target_host, server_port, False)

        server = await asyncio.start_server(accept, "127.0.0.1", 0)
        holder["server"] = server
        return server.sockets[0].getsockname()[1]

    async def main(self):
        async def accept(reader, writer):
            conn = self.trace.new_connection()
            await self.relay(reader, writer, self.args.target_host, self.args.target_port, True, conn)

        server = await asyncio.start_server(accept, "127.0.0.1", self.args.port)
        print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
        async with server:
            await server.serve_forever()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target-host", default="127.0.0.1")
    ap.add_argument("--target-port", type=int, required=True)
    ap.add_argument("--delay-ms", type=float, default=50.0, help="one-way delay")
    ap.add_argument("--rate", type=int, default=0, help="bytes a second each way, 0: no limit")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--trace", default="", help="file to append the control chunks to")
    ap.add_argument("--cut-after", type=int, default=0, help="cut the first data connection after this many bytes")
    args = ap.parse_args()
    try:
        asyncio.run(Proxy(args).main())
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
