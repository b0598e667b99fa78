#!/usr/bin/python3
"""Local FTP server for the tests: pyftpdlib on 127.0.0.1, port 0, one user.

Prints "PORT <n>" once it listens, then serves until killed. Fault options make it
behave like the broken or slow servers the client has to survive:

  --silent CMD            never answer CMD (e.g. PASS: a login that hangs)
  --reply CMD=TEXT        answer CMD with TEXT instead of running it (e.g. STOR=553 No.)
  --delay CMD=SECONDS     answer CMD only after SECONDS
  --throttle BYTES        data connections move at most BYTES per second
  --stall-after BYTES     a download stops sending after BYTES and keeps both connections open
  --drop-after BYTES      a download closes the control and data connections after BYTES
  --drop-store-after BYTES  an upload's data connection is closed with bytes unread (so
                          reset) once BYTES have arrived;
                          the control connection stays and reports the aborted transfer
  --closed-data-port      EPSV is refused and PASV names a port nobody listens on
  --nlst-extra NAME       a wildcard NLST also lists NAME, as given (repeatable): the
                          names a hostile or broken server could send
  --endless NAME          a RETR of a file named NAME sends its bytes and then more,
                          as fast as it can, without end (repeatable)
  --trickle NAME          a RETR of a file named NAME sends one byte every quarter of a
                          second, without end (repeatable)
  --cut-after BYTES       a download's data connection is closed after BYTES as though
                          the file ended there, and the transfer is reported complete
                          (226); under --tls the TLS layer is not closed first (no
                          close_notify), as a cut connection would end
  --nlst-folders-only     NLST of a pattern or of a file path is answered with 550; only
                          a folder (or no argument) is listed, with bare names, as some
                          widely used servers do
  --one-command-at-a-time commands that arrive while a transfer runs wait until its final
                          reply has gone, as servers that read one command after the other
                          do (by default pyftpdlib answers them at once, during the transfer)
  --in-order-transfers N  with --one-command-at-a-time: only during the first N transfers
                          the server receives; later ones are answered at once again (a
                          server whose order cannot be relied on)
  --fault-at CMD:N:ACTION the Nth CMD the server receives (over all sessions) is answered
                          with ACTION instead (a reply text), or, with ACTION "drop", the
                          control connection is closed when it arrives (repeatable)
  --late-226 SECONDS      a transfer's 226 goes out SECONDS after the data connection closed

Explicit TLS (pyftpdlib's TLS handler; of the options above that change the data
connection only --cut-after is then available):

  --tls CERT:KEY          AUTH TLS with this certificate and key (PEM files); TLS is
                          required on the control and the data connections
  --after-234 TEXT        with --tls, TEXT goes out in plain text right after the 234
                          reply to AUTH TLS, before the handshake ("\\xHH" escapes decoded)

Where it listens and who may log in:

  --host ADDRESS          listen on this loopback address (default 127.0.0.1)
  --port N                listen on this port (default 0: one the system chooses)
  --account USER:PASSWORD one more user with the same root (repeatable)

NLST understands shell wildcards in the last path component and then lists matches
with their folder ("data/*.txt" gives "data/a.txt"), as common Unix servers do.
"""
import argparse
import fnmatch
import os
import posixpath
import socket
import struct
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler

try:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # no pyOpenSSL: only --tls needs it
    TLS_DTPHandler = TLS_FTPHandler = None
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="qvn")
    ap.add_argument("--password", default="secret")
    ap.add_argument("--silent", action="append", default=[])
    ap.add_argument("--reply", action="append", default=[])
    ap.add_argument("--delay", action="append", default=[])
    ap.add_argument("--throttle", type=int, default=0)
    ap.add_argument("--stall-after", type=int, default=-1)
    ap.add_argument("--drop-after", type=int, default=-1)
    ap.add_argument("--drop-store-after", type=int, default=-1)
    ap.add_argument("--closed-data-port", action="store_true")
    ap.add_argument("--nlst-extra", action="append", default=[])
    ap.add_argument("--endless", action="append", default=[])
    ap.add_argument("--trickle", action="append", default=[])
    ap.add_argument("--nlst-folders-only", action="store_true")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--account", action="append", default=[])
    ap.add_argument("--banner", default=None)  # greeting text, "\xHH" escapes decoded
    ap.add_argument("--tls", default=None)
    ap.add_argument("--cut-after", type=int, default=-1)
    ap.add_argument("--after-234", default=None)
    ap.add_argument("--one-command-at-a-time", action="store_true")
    ap.add_argument("--fault-at", action="append", default=[])
    ap.add_argument("--late-226", type=float, default=0)
    ap.add_argument("--in-order-transfers", type=int, default=0)
    a = ap.parse_args()
    Base = FTPHandler
    if a.tls:
        if TLS_FTPHandler is None:
            sys.exit("--tls needs pyOpenSSL (python3-openssl)")
        Base = TLS_FTPHandler

    silent = {c.upper() for c in a.silent}
    replies = {}
    for r in a.reply:
        cmd, text = r.split("=", 1)
        replies[cmd.upper()] = text
    delays = {}
    for d in a.delay:
        cmd, secs = d.split("=", 1)
        delays[cmd.upper()] = float(secs)
    counts = {}  # commands received so far, by verb
    faults = {}
    for f in a.fault_at:
        cmd, nth, action = f.split(":", 2)
        faults[(cmd.upper(), int(nth))] = action

    class EndlessProducer:
        """The file's bytes, then filler without end."""

        def __init__(self, head):
            self.head = head

        def more(self):
            if self.head:
                head, self.head = self.head, b""
                return head
            return b"0123456789abcdef" * 4096

    def cut_send(dtp, send, data):
        """Sends up to --cut-after bytes, then ends the data connection as if the file
        were complete; a TLS connection ends without its close_notify."""
        n = send(data[:max(0, a.cut_after - dtp.sent_total)])
        dtp.sent_total += n
        if dtp.sent_total >= a.cut_after and not dtp._closed:
            dtp.transfer_finished = True
            dtp._resp = ("226 Transfer complete.", lambda *_: None)
            if hasattr(dtp, "_ssl_established"):
                dtp._ssl_established = False  # close the socket, skip the TLS shutdown
            dtp.close()
        return n

    class DTP(ThrottledDTPHandler):
        read_limit = a.throttle
        write_limit = a.throttle
        sent_total = 0
        stalled = False

        def handle_read(self):
            super().handle_read()
            if (self.receive and a.drop_store_after >= 0 and not self._closed
                    and self.tot_bytes_received >= a.drop_store_after):
                # An end of stream and at once a reset (bytes are still unread): the
                # sender's next write meets a pipe broken under it.
                self.socket.shutdown(socket.SHUT_WR)
                self._resp = ("426 Connection reset; transfer aborted.", lambda *_: None)
                self.close()

        handle_read_event = handle_read  # the base class binds its own under this name

        def send(self, data):
            if self.stalled:
                return 0
            if a.cut_after >= 0 and not self.receive:
                return cut_send(self, super().send, data)
            if getattr(self.cmd_channel, "trickle", False) and not self.receive:
                n = DTPHandler.send(self, data[:1])
                self.sent_total += n

                def wake():
                    self.add_channel(events=self.ioloop.WRITE)

                self.del_channel()
                self._cancel_throttler()
                self._throttler = self.ioloop.call_later(0.25, wake, _errback=self.handle_error)
                return n
            limit = a.stall_after if a.stall_after >= 0 else a.drop_after
            if limit >= 0 and not self.receive:
                room = limit - self.sent_total
                if room <= 0:
                    if a.drop_after >= 0:
                        self.cmd_channel.close()
                        self.close()
                    else:
                        # Stop writing but keep every socket open.
                        self.stalled = True
                        self.del_channel()
                    return 0
                data = data[:room]
            n = super().send(data)
            self.sent_total += n
            return n

    class Handler(Base):
        dtp_handler = DTP
        banner = "pyftpdlib test server ready."

        def __init__(self, conn, server, ioloop=None):
            Base.__init__(self, conn, server, ioloop)
            self.held = []         # lines waiting for the transfer in progress to end
            self.busy = False      # a transfer runs (--one-command-at-a-time)
            self.late = False      # its 226 is still being held back (--late-226)

        def found_terminator(self):
            if a.one_command_at_a_time and (self.held or self.busy):
                self.held.append(b"".join(self._in_buffer))
                self._in_buffer = []
                self._in_buffer_len = 0
                return
            Base.found_terminator(self)

        def release_held(self):
            while self.held and not self.busy and self.connected:
                line = self.held.pop(0)
                self._in_buffer = [line]
                self._in_buffer_len = len(line)
                Base.found_terminator(self)

        def _on_dtp_close(self):
            Base._on_dtp_close(self)
            if not self.late:
                self.busy = False
                self.ioloop.call_later(0, self.release_held)

        def respond(self, resp, logfun=None):
            if a.late_226 > 0 and resp.startswith("226"):
                self.late = True

                def late():
                    Base.respond(self, resp)
                    self.late = False
                    self.busy = False
                    self.release_held()

                self.ioloop.call_later(a.late_226, late)
                return
            if logfun is None:
                Base.respond(self, resp)
            else:
                Base.respond(self, resp, logfun=logfun)

        def process_command(self, cmd, *args, **kwargs):
            n = counts.get(cmd, 0) + 1
            counts[cmd] = n
            action = faults.get((cmd, n))
            if action == "drop":
                self.close()
                return
            if action is not None:
                self.respond(action)
                return
            self.process_plain(cmd, *args, **kwargs)

        def push_dtp_data(self, *args, **kwargs):
            # A download or listing starts now, or once its data connection is there.
            counts["transfers"] = counts.get("transfers", 0) + 1
            self.busy = a.one_command_at_a_time and (
                a.in_order_transfers <= 0 or counts["transfers"] <= a.in_order_transfers)
            return Base.push_dtp_data(self, *args, **kwargs)

        def process_plain(self, cmd, *args, **kwargs):
            if cmd in silent:
                return
            if cmd in replies:
                self.respond(replies[cmd])
                return
            if cmd in delays:
                self.ioloop.call_later(
                    delays[cmd], lambda: Base.process_command(self, cmd, *args, **kwargs))
                return
            Base.process_command(self, cmd, *args, **kwargs)

        def ftp_RETR(self, file):
            name = os.path.basename(file)
            self.trickle = name in a.trickle
            if name not in a.endless and name not in a.trickle:
                return FTPHandler.ftp_RETR(self, file)
            try:
                with open(file, "rb") as f:
                    head = f.read()
            except OSError:
                head = b""
            self.push_dtp_data(EndlessProducer(head), isproducer=True, cmd="RETR")
            return file

        def ftp_EPSV(self, line):
            if a.closed_data_port:
                self.respond("500 EPSV not understood.")
                return
            return FTPHandler.ftp_EPSV(self, line)

        def ftp_PASV(self, line):
            if a.closed_data_port:
                s = socket.socket()
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
                s.close()  # nobody listens there any more
                self.respond("227 Entering passive mode (127,0,0,1,%d,%d)." % (port // 256, port % 256))
                return
            return FTPHandler.ftp_PASV(self, line)

        def ftp_NLST(self, path):
            base = posixpath.basename(self.fs.fs2ftp(path))
            if a.nlst_folders_only:
                if any(ch in base for ch in "*?[") or not os.path.isdir(path):
                    self.respond("550 No such directory.")
                    return
                return FTPHandler.ftp_NLST(self, path)
            if not any(ch in base for ch in "*?["):
                return FTPHandler.ftp_NLST(self, path)
            folder = os.path.dirname(path)
            rel = posixpath.dirname(self.fs.fs2ftp(path)).lstrip("/")
            try:
                names = sorted(n for n in os.listdir(folder) if fnmatch.fnmatch(n, base))
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return
            listed = [posixpath.join(rel, n) if rel else n for n in names] + a.nlst_extra
            data = "".join(n + "\r\n" for n in listed)
            self.push_dtp_data(data.encode("utf8"), cmd="NLST")
            return path

    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.root, perm="elradfmwMT")
    for account in a.account:
        user, password = account.split(":", 1)
        auth.add_user(user, password, a.root, perm="elradfmwMT")
    Handler.authorizer = auth
    if a.banner is not None:
        Handler.banner = a.banner.encode("latin-1").decode("unicode_escape")
    Handler.passive_ports = None
    if a.tls:
        class TlsDTP(TLS_DTPHandler):
            sent_total = 0

            def send(self, data):
                if a.cut_after >= 0 and not self.receive:
                    return cut_send(self, super().send, data)
                return super().send(data)

        Handler.dtp_handler = TlsDTP
        if a.after_234 is not None:
            extra = a.after_234.encode("latin-1").decode("unicode_escape").encode("latin-1")

            def ftp_AUTH(self, line, _base=Handler.ftp_AUTH):
                # The 234 and the plain bytes leave in one write, before the socket
                # is wrapped for the handshake.
                if line.strip().upper() not in ("TLS", "TLS-C", "SSL"):
                    return _base(self, line)
                self.socket.sendall(b"234 AUTH TLS successful.\r\n" + extra)
                self.secure_connection(self.ssl_context)

            Handler.ftp_AUTH = ftp_AUTH
        Handler.certfile, Handler.keyfile = a.tls.split(":", 1)
        Handler.tls_control_required = True
        Handler.tls_data_required = True
        # Clients resume the control connection's session on data connections; OpenSSL
        # refuses a resumption on a server without a session id context.
        Handler.get_ssl_context().set_session_id(b"qvn-tests")
    server = FTPServer((a.host, a.port), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
