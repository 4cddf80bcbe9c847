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
import struct
import sys
import termios
import time
import tty


def out(line):
    print(line, flush=True)


def link_arguments(doc):
    """The command line every simulator takes; add your own before parse_args(). The link is
    "--link tcp|udp [--port P]" or "--link serial --device PATH", or in short "--tcp P",
    "--udp P" or "--serial PATH"; LinkServer reads either form."""
    p = argparse.ArgumentParser(description=doc.split("\n")[0])
    link = p.add_mutually_exclusive_group(required=True)
    link.add_argument("--link", choices=("tcp", "udp", "serial"))
    link.add_argument("--tcp", type=int, metavar="PORT", help="listen on TCP (0: any free port)")
    link.add_argument("--udp", type=int, metavar="PORT", help="listen on UDP (0: any free port)")
    link.add_argument("--serial", metavar="PATH", help="serial device or pseudo-terminal")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--device")
    return p


def normalise_link(args):
    """Turns the short form of the link into --link, --port and --device."""
    if getattr(args, "tcp", None) is not None:
        args.link, args.port = "tcp", args.tcp
    elif getattr(args, "udp", None) is not None:
        args.link, args.port = "udp", args.udp
    elif getattr(args, "serial", None) is not None:
        args.link, args.device = "serial", args.serial
    return args


class LinkServer:
    """Subclasses give FAULTS, the faults they know ("none" among them), and serve bytes:

    on_stream(buf, write) -> rest   TCP (per connection) and serial: buf is what has arrived and
                                    not been used; return what is left for later
    on_datagram(data, write)        UDP: one datagram
    extra_command(words)            their own commands; raise ValueError for an unknown one
    check_fault(name, arg)          refuse a fault the link cannot show (raise ValueError)

    and may set:

    ONE_PEER      a device with one master: a new TCP connection replaces the one before (which
                  is closed), on_connect() is called, and the end of a connection is reported
                  as "DISCONNECTED"
    SERIAL_GAP    seconds of silence on the serial line that end whatever was gathered
                  (drop_gathered() is called before the next bytes are used)

    send(data) writes to the current peer: the newest TCP connection, the sender of the last
    datagram, or the serial line; with no peer yet, the bytes are dropped.
    """

    FAULTS = ("none",)  # None: "fault" and "once" are commands of the simulator's own
    ONE_PEER = False
    SERIAL_GAP = None

    def __init__(self, args):
        self.args = normalise_link(args)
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
        except (ValueError, IndexError, KeyError, struct.error) as e:
            out("ERR %s" % e)

    # -- bytes in and out ------------------------------------------------------------------
    def on_stream(self, buf, write):
        return b""

    def on_datagram(self, data, write):
        pass

    def on_connect(self):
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
            for old in list(self.conns):
                self.tcp_close(old)
        self.conns[conn] = b""
        self.sel.register(conn, selectors.EVENT_READ, self.tcp_read)
        self.peer_write = self.tcp_writer(conn)
        if self.ONE_PEER:
            self.on_connect()

    def tcp_close(self, conn):
        self.sel.unregister(conn)
        del self.conns[conn]
        conn.close()

    def tcp_writer(self, conn):
        def write(b):
            # A peer that went away meanwhile (a timed answer after its Stop) gets nothing.
            if conn in self.conns:
                try:
                    conn.sendall(b)
                except OSError:
                    pass
        return write

    def tcp_read(self, conn):
        if conn not in self.conns:
            return  # replaced by a newer connection in the same turn of the loop
        try:
            data = conn.recv(4096)
        except OSError:
            data = b""
        if not data:
            self.tcp_close(conn)
            if self.ONE_PEER:
                self.peer_write = None
                out("DISCONNECTED")
            return
        write = self.tcp_writer(conn)
        self.peer_write = write
        self.conns[conn] = self.on_stream(self.conns[conn] + data, write)

    # -- UDP -------------------------------------------------------------------------------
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
            self.peer_write = self.serial_write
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
