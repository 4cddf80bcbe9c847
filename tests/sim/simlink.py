"""What every device simulator here shares: the link it serves and the control channel.

A simulator serves one device on one link, chosen on the command line: a TCP listener on
loopback (any number of connections, each with its own receive buffer), a UDP socket (one request
per datagram, answered to its sender), or one end of a serial pseudo-terminal pair made by socat
(raw mode). It prints "READY tcp <port>", "READY udp <port>" or "READY serial <device>" once it
serves, and then takes commands on standard input, one per line, answering "OK <command>" or
"ERR <reason>". Every simulator knows:

  fault <name> [arg]   keep misbehaving this way until "fault none"
  once <name> [arg]    misbehave this way for the next answer only
  pace <ms>            on the serial line, every byte written goes out <ms> after the one
                       before it, as on a slow line (0: at once, the default)
  quit                 end (so does the end of standard input, when the test ends)

and adds commands of its own (a device whose own commands are named "fault" or "once" sets
FAULTS to None). Timed actions (late answers, frames cut in two) run from one timer heap in the
same loop (later()), so the simulator goes on serving meanwhile.
"""

import argparse
import heapq
import itertools
import os
import selectors
import socket
import struct
import sys
import termios
import time
import tty


def out(line):
    print(line, flush=True)


def link_arguments(doc, only=None, host="127.0.0.1"):
    """The command line every simulator takes; add your own before parse_args(). The link is
    "--link tcp|udp [--port P]" (port 0: the system picks a free one) or "--link serial --device
    PATH"; a device that has one kind of link only (only="tcp" or "serial") needs no --link."""
    p = argparse.ArgumentParser(description=doc.split("\n")[0])
    if only:
        p.add_argument("--link", choices=(only,), default=only)
    else:
        p.add_argument("--link", choices=("tcp", "udp", "serial"), required=True)
    p.add_argument("--host", default=host)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--device", help="serial device or pseudo-terminal")
    return p


class Peer:
    """One TCP connection. Calling it writes to it; state holds what the device keeps for this
    connection alone (a session, say)."""

    def __init__(self, server, conn):
        self.server = server
        self.conn = conn
        self.buf = b""
        self.state = {}
        self.open = True

    def __call__(self, data):
        # A peer that went away meanwhile (a timed answer after its Stop) gets nothing.
        if self.open:
            try:
                self.conn.sendall(data)
            except OSError:
                pass

    def close(self):
        self.server.tcp_close(self)


class LinkServer:
    """Subclasses give FAULTS, the faults they know ("none" among them), and serve bytes:

    on_stream(buf, write) -> rest   TCP (per connection) and serial: buf is what has arrived and
                                    not been used; return what is left for later. Over TCP,
                                    write is the connection's Peer
    on_datagram(data, write)        UDP: one datagram
    extra_command(words)            their own commands; raise ValueError for an unknown one
    check_fault(name, arg)          refuse a fault the link cannot show (raise ValueError)
    on_connect(peer), on_close(peer)
                                    a TCP connection came, or ended (either side closed it)
    on_ready()                      the link serves: open further sockets here

    and may set:

    ONE_PEER      a device with one master: a new TCP connection replaces the one before (which
                  is closed), and the end of a connection from the master's side is reported as
                  "DISCONNECTED"
    SERIAL_GAP    seconds of silence on the serial line that end whatever was gathered
                  (drop_gathered() is called before the next bytes are used)

    send(data) writes to the current peer: the newest TCP connection, the sender of the last
    datagram, or the serial line; with no peer yet, the bytes are dropped.
    """

    FAULTS = ("none",)  # None: "fault" and "once" are commands of the simulator's own
    ONE_PEER = False
    SERIAL_GAP = None

    def __init__(self, args):
        self.args = args
        self.fault = ("none", None)
        self.once = None
        self.sel = selectors.DefaultSelector()
        self.timers = []  # (due, seq, action)
        self.seq = itertools.count()
        self.conns = {}
        self.peer_write = None
        self.serial_fd = None
        self.serial_buf = b""
        self.serial_last = 0.0
        self.stdin_buf = b""
        self.running = True
        self.pace = 0.0  # seconds between bytes written on the serial line
        self.paced_until = 0.0  # when the last paced byte goes out

    # -- scheduling ------------------------------------------------------------------------
    def later(self, seconds, action):
        heapq.heappush(self.timers, (time.monotonic() + seconds, next(self.seq), action))

    # -- faults ----------------------------------------------------------------------------
    def take_fault(self):
        """The fault for the answer being made now: a pending "once" is used up by it."""
        fault = self.once if self.once else self.fault
        self.once = None
        return fault

    def current_fault(self):
        """The name of the fault the next answer is made with, leaving a pending "once"."""
        return (self.once if self.once else self.fault)[0]

    def check_fault(self, name, arg):
        pass

    # -- commands --------------------------------------------------------------------------
    def extra_command(self, words):
        raise ValueError("unknown command")

    def control(self, line):
        words = line.split()
        if not words:
            return
        try:
            cmd = words[0]
            if cmd in ("fault", "once") and self.FAULTS is not None:
                name = words[1]
                arg = int(words[2], 0) if len(words) > 2 else None
                if name not in self.FAULTS:
                    raise ValueError("unknown fault " + name)
                self.check_fault(name, arg)
                if cmd == "fault":
                    self.fault = (name, arg)
                else:
                    self.once = (name, arg)
            elif cmd == "pace":
                ms = int(words[1])
                if ms < 0:
                    raise ValueError("pace must not be negative")
                self.pace = ms / 1000.0
            elif cmd == "quit":
                self.running = False
            else:
                self.extra_command(words)
            out("OK " + line)
        except (ValueError, IndexError, KeyError, struct.error) as e:
            out("ERR %s" % e)

    # -- bytes in and out ------------------------------------------------------------------
    def on_stream(self, buf, write):
        return b""

    def on_datagram(self, data, write):
        pass

    def on_connect(self, peer):
        pass

    def on_close(self, peer):
        pass

    def on_ready(self):
        pass

    def drop_gathered(self):
        self.serial_buf = b""

    def serial_data(self, data):
        """Bytes read from the serial line; by default they join the stream."""
        now = time.monotonic()
        if self.SERIAL_GAP is not None and now - self.serial_last > self.SERIAL_GAP:
            self.drop_gathered()
        self.serial_last = now
        self.serial_buf = self.on_stream(self.serial_buf + data, self.serial_write)

    def send(self, data):
        if data and self.peer_write is not None:
            self.peer_write(data)

    # -- TCP -------------------------------------------------------------------------------
    def tcp_accept(self, srv):
        conn, _ = srv.accept()
        conn.setblocking(False)
        if self.ONE_PEER:
            for old in list(self.conns.values()):
                self.tcp_close(old)
        peer = Peer(self, conn)
        self.conns[conn] = peer
        self.sel.register(conn, selectors.EVENT_READ, self.tcp_read)
        self.peer_write = peer
        self.on_connect(peer)

    def tcp_close(self, peer):
        if not peer.open:
            return
        peer.open = False
        self.sel.unregister(peer.conn)
        del self.conns[peer.conn]
        peer.conn.close()
        self.on_close(peer)

    def tcp_read(self, conn):
        peer = self.conns.get(conn)
        if peer is None:
            return  # closed earlier in the same turn of the loop
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.tcp_close(peer)
            if self.ONE_PEER:
                self.peer_write = None
                out("DISCONNECTED")
            return
        self.peer_write = peer
        peer.buf = self.on_stream(peer.buf + data, peer)

    # -- UDP -------------------------------------------------------------------------------
    def open_udp(self, host, port, handler, reuse=False):
        """A UDP socket bound to (host, port) whose datagrams go to handler(sock)."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if reuse:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        self.sel.register(sock, selectors.EVENT_READ, handler)
        return sock

    def udp_read(self, sock):
        data, peer = sock.recvfrom(65535)

        def write(b):
            try:
                sock.sendto(b, peer)
            except OSError:
                pass

        self.peer_write = write
        self.on_datagram(data, write)

    # -- serial ----------------------------------------------------------------------------
    def serial_read(self, fd):
        try:
            data = os.read(fd, 4096)
        except OSError:
            # The other end of the pseudo-terminal pair is gone: do not spin on the error.
            time.sleep(0.01)
            return
        if data:
            self.serial_data(data)

    def serial_write(self, data):
        if self.pace > 0:
            # Behind whatever is still going out, one byte per pace.
            now = time.monotonic()
            start = max(now, self.paced_until)
            for i, b in enumerate(data):
                self.later(start - now + (i + 1) * self.pace,
                           lambda b=b: self.serial_write_now(bytes([b])))
            self.paced_until = start + len(data) * self.pace
            return
        self.serial_write_now(data)

    def serial_write_now(self, data):
        view = memoryview(data)
        while view:  # a write may take less than all
            view = view[os.write(self.serial_fd, view):]

    # -- main loop -------------------------------------------------------------------------
    def stdin_read(self, fd):
        data = os.read(fd, 4096)
        if not data:
            self.running = False  # the test ended
            return
        self.stdin_buf += data
        while b"\n" in self.stdin_buf:
            line, self.stdin_buf = self.stdin_buf.split(b"\n", 1)
            self.control(line.decode("latin-1").strip())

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
            sock = self.open_udp(a.host, a.port, self.udp_read)
            out("READY udp %d" % sock.getsockname()[1])
        else:
            fd = os.open(a.device, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(fd)
            attrs = termios.tcgetattr(fd)
            attrs[6][termios.VMIN] = 1
            attrs[6][termios.VTIME] = 0
            termios.tcsetattr(fd, termios.TCSANOW, attrs)
            self.serial_fd = fd
            self.peer_write = self.serial_write
            self.sel.register(fd, selectors.EVENT_READ, self.serial_read)
            out("READY serial %s" % a.device)
        self.on_ready()
        self.sel.register(sys.stdin.fileno(), selectors.EVENT_READ, self.stdin_read)
        while self.running:
            timeout = None
            if self.timers:
                timeout = max(0.0, self.timers[0][0] - time.monotonic())
            for key, _ in self.sel.select(timeout):
                key.data(key.fileobj)
            while self.timers and self.timers[0][0] <= time.monotonic():
                heapq.heappop(self.timers)[2]()


class OneMasterDevice(LinkServer):
    """A device with one master whose own frame parser gathers the bytes as they come, on every
    link alike. Subclasses give on_bytes(data), which takes each chunk received, and
    new_parser(), which starts the parser afresh: on each new connection, and after a pause on
    the serial line when SERIAL_GAP is set."""

    ONE_PEER = True

    def on_connect(self, peer):
        self.new_parser()

    def drop_gathered(self):
        self.new_parser()

    def on_stream(self, buf, write):
        self.on_bytes(buf)
        return b""

    def on_datagram(self, data, write):
        self.on_bytes(data)
