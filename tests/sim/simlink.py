"""What every device simulator here shares: the link it serves and the control channel.

A simulator serves one device on one link, chosen on the command line: a TCP listener on
loopback (any number of connections, each with its own receive buffer), a UDP socket (one request
per datagram, answered to its sender), or one end of a serial pseudo-terminal pair made by socat
(raw mode). It prints "READY tcp <port>", "READY udp <port>" or "READY serial <device>" once it
serves, and then takes commands on standard input, one per line, answering "OK <command>" or
"ERR <reason>". Every simulator knows:

  fault <name> [arg]   keep misbehaving this way until "fault none"
  once <name> [arg]    misbehave this way for the next answer only
  quit                 end (so does the end of standard input, when the test ends)

and adds commands of its own. Timed actions (late answers, frames cut in two) run from one
timer heap in the same loop, so the simulator never sleeps.
"""

import argparse
import heapq
import itertools
import os
import selectors
import socket
import sys
import termios
import time
import tty


def out(line):
    print(line, flush=True)


def link_arguments(doc):
    """The command line every simulator takes; add your own before parse_args()."""
    p = argparse.ArgumentParser(description=doc.split("\n")[0])
    p.add_argument("--link", choices=("tcp", "udp", "serial"), required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--device")
    return p


class LinkServer:
    """Subclasses give FAULTS, the faults they know ("none" among them), and serve bytes:

    on_stream(buf, write) -> rest   TCP (per connection) and serial: buf is what has arrived and
                                    not been used; return what is left for later
    on_datagram(data, write)        UDP: one datagram
    extra_command(words)            their own commands; raise ValueError for an unknown one
    check_fault(name, arg)          refuse a fault the link cannot show (raise ValueError)
    """

    FAULTS = ("none",)

    def __init__(self, args):
        self.args = args
        self.fault = ("none", None)
        self.once = None
        self.sel = selectors.DefaultSelector()
        self.timers = []  # (due, seq, action)
        self.seq = itertools.count()
        self.conns = {}
        self.serial_fd = None
        self.serial_buf = b""
        self.stdin_buf = b""
        self.running = True

    # -- scheduling ------------------------------------------------------------------------
    def later(self, seconds, action):
        heapq.heappush(self.timers, (time.monotonic() + seconds, next(self.seq), action))

    # -- faults ----------------------------------------------------------------------------
    def take_fault(self):
        """The fault for the answer being made now: a pending "once" is used up by it."""
        fault = self.once if self.once else self.fault
        self.once = None
        return fault

    def check_fault(self, name, arg):
        pass

    # -- commands --------------------------------------------------------------------------
    def extra_command(self, words):
        raise ValueError("unknown command")

    def command(self, line):
        words = line.split()
        if not words:
            return
        try:
            cmd = words[0]
            if cmd in ("fault", "once"):
                name = words[1]
                arg = int(words[2]) if len(words) > 2 else None
                if name not in self.FAULTS:
                    raise ValueError("unknown fault " + name)
                self.check_fault(name, arg)
                if cmd == "fault":
                    self.fault = (name, arg)
                else:
                    self.once = (name, arg)
            elif cmd == "quit":
                self.running = False
            else:
                self.extra_command(words)
            out("OK " + line)
        except (ValueError, IndexError, KeyError) as e:
            out("ERR %s" % e)

    # -- bytes in --------------------------------------------------------------------------
    def on_stream(self, buf, write):
        return b""

    def on_datagram(self, data, write):
        pass

    def serial_data(self, data):
        """Bytes read from the serial line; by default they join the stream."""
        self.serial_buf = self.on_stream(self.serial_buf + data, self.serial_write)

    # -- TCP -------------------------------------------------------------------------------
    def tcp_accept(self, srv):
        conn, _ = srv.accept()
        conn.setblocking(False)
        self.conns[conn] = b""
        self.sel.register(conn, selectors.EVENT_READ, self.tcp_read)

    def tcp_read(self, conn):
        try:
            data = conn.recv(4096)
        except ConnectionError:
            data = b""
        if not data:
            self.sel.unregister(conn)
            del self.conns[conn]
            conn.close()
            return

        def write(b, conn=conn):
            # A peer that went away meanwhile (a timed answer after its Stop) gets nothing.
            if conn in self.conns:
                try:
                    conn.sendall(b)
                except OSError:
                    pass

        self.conns[conn] = self.on_stream(self.conns[conn] + data, write)

    # -- UDP -------------------------------------------------------------------------------
    def udp_read(self, sock):
        data, peer = sock.recvfrom(65535)

        def write(b):
            try:
                sock.sendto(b, peer)
            except OSError:
                pass

        self.on_datagram(data, write)

    # -- serial ----------------------------------------------------------------------------
    def serial_read(self, fd):
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b""
        self.serial_data(data)

    def serial_write(self, data):
        os.write(self.serial_fd, data)

    # -- main loop -------------------------------------------------------------------------
    def stdin_read(self, fd):
        data = os.read(fd, 4096)
        if not data:
            self.running = False  # the test ended
            return
        self.stdin_buf += data
        while b"\n" in self.stdin_buf:
            line, self.stdin_buf = self.stdin_buf.split(b"\n", 1)
            self.command(line.decode("latin-1").strip())

    def run(self):
        a = self.args
        if a.link == "tcp":
            srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            srv.bind((a.host, a.port))
            srv.listen(4)
            srv.setblocking(False)
            self.sel.register(srv, selectors.EVENT_READ, self.tcp_accept)
            out("READY tcp %d" % srv.getsockname()[1])
        elif a.link == "udp":
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((a.host, a.port))
            self.sel.register(sock, selectors.EVENT_READ, self.udp_read)
            out("READY udp %d" % sock.getsockname()[1])
        else:
            fd = os.open(a.device, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd)
            attrs = termios.tcgetattr(fd)
            attrs[6][termios.VMIN] = 1
            attrs[6][termios.VTIME] = 0
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            self.serial_fd = fd
            self.sel.register(fd, selectors.EVENT_READ, self.serial_read)
            out("READY serial %s" % a.device)
        self.sel.register(sys.stdin.fileno(), selectors.EVENT_READ, self.stdin_read)
        while self.running:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, _ in self.sel.select(timeout):
                key.data(key.fileobj)
            while self.timers and self.timers[0][0] <= time.monotonic():
                heapq.heappop(self.timers)[2]()
