"""What the simulators' self-tests share: a simulator run as a child process and driven through
its control channel (see simlink.py), and a socat pseudo-terminal pair for the serial line."""

import contextlib
import os
import queue
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))


class Sim:
    """A simulator script of this folder with its arguments. A reader thread collects what it
    writes; ready holds the words of its READY line. Lines that are neither READY nor the answer
    to a command wait in lines until a test looks for them."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1)
        self.queue = queue.Queue()
        self.lines = []

        def reader():
            for ln in self.proc.stdout:
                self.queue.put(ln.rstrip("\n"))
        threading.Thread(target=reader, daemon=True).start()
        ready = self.line()
        assert ready.startswith("READY"), ready
        self.ready = ready.split()

    def line(self, timeout=5.0):
        """The next line the simulator writes."""
        try:
            return self.queue.get(timeout=max(0.0, timeout))
        except queue.Empty:
            raise TimeoutError("no line from the simulator")

    def cmd(self, text):
        """Sends one command and returns its answer, "OK <command>" or "ERR <reason>"."""
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        while True:
            ln = self.line()
            if ln.startswith("OK ") or ln.startswith("ERR"):
                return ln
            self.lines.append(ln)

    def reported(self, prefix, timeout=5.0):
        """The next reported line that starts with prefix (the lines before it are passed over);
        empty when none comes in time."""
        for i, ln in enumerate(self.lines):
            if ln.startswith(prefix):
                del self.lines[:i + 1]
                return ln
        end = time.monotonic() + timeout
        while True:
            try:
                ln = self.line(end - time.monotonic())
            except TimeoutError:
                return ""
            if ln.startswith(prefix):
                return ln
            self.lines.append(ln)

    def wait_for(self, prefix, timeout=5.0):
        """As reported(), but a line that does not come is an error."""
        ln = self.reported(prefix, timeout)
        if not ln:
            raise TimeoutError(prefix)
        return ln

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        self.proc.wait(5)
        self.proc.stdout.close()


def have_socat():
    return shutil.which("socat") is not None


class PtyPair:
    """Two pseudo-terminals joined by socat, a and b (paths), as a null-modem cable would join
    two serial ports. open_raw() opens one end as a master's port would be."""

    def __init__(self):
        self.dir = tempfile.mkdtemp()
        self.a, self.b = os.path.join(self.dir, "a"), os.path.join(self.dir, "b")
        self.socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + self.a,
                                       "pty,raw,echo=0,link=" + self.b],
                                      stderr=subprocess.DEVNULL)
        end = time.monotonic() + 5
        while not (os.path.exists(self.a) and os.path.exists(self.b)) and \
                time.monotonic() < end:
            time.sleep(0.01)

    @staticmethod
    def open_raw(path):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        return fd

    def close(self):
        self.socat.terminate()
        self.socat.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)


@contextlib.contextmanager
def serial_sim(script, *args):
    """The simulator on one end of a pseudo-terminal pair: yields it and the other end, opened
    raw, as the master's serial port."""
    pty = PtyPair()
    try:
        sim = Sim(script, "--link", "serial", "--device", pty.a, *args)
        try:
            fd = pty.open_raw(pty.b)
            try:
                yield sim, fd
            finally:
                os.close(fd)
        finally:
            sim.close()
    finally:
        pty.close()


def serial_sim_for(test, script, *args):
    """serial_sim() for the rest of a unittest test: its cleanup closes everything."""
    stack = contextlib.ExitStack()
    test.addCleanup(stack.close)
    return stack.enter_context(serial_sim(script, *args))


class UdpMaster:
    """A master's UDP socket aimed at the simulator's port."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(3)
        self.addr = ("127.0.0.1", port)

    def send(self, data):
        self.sock.sendto(data, self.addr)

    def ask(self, data):
        """Sends one datagram and returns the one that comes back."""
        self.send(data)
        return self.sock.recv(65535)


@contextlib.contextmanager
def udp_sim(script, *args):
    """The simulator on UDP: yields it and a UdpMaster aimed at it."""
    sim = Sim(script, "--link", "udp", *args)
    try:
        master = UdpMaster(int(sim.ready[2]))
        try:
            yield sim, master
        finally:
            master.sock.close()
    finally:
        sim.close()


def read_reply(read_chunk, want, quiet, patience=5.0):
    """Collects the bytes that arrive: until `want` bytes are in (waiting up to `patience`
    seconds, which a busy machine may need), then until nothing has come for `quiet` seconds, so
    that bytes beyond the expected reply show too."""
    data = b""
    start = last = time.monotonic()
    while True:
        limit = start + patience if len(data) < want else last + quiet
        left = limit - time.monotonic()
        if left <= 0:
            return data
        chunk = read_chunk(min(left, 0.05))
        if chunk:
            data += chunk
            last = time.monotonic()


def socket_chunks(sock):
    """read(timeout) -> the bytes the socket has, or b"" when none came in time."""
    def read(timeout):
        sock.settimeout(max(0.001, timeout))
        try:
            return sock.recv(4096)
        except socket.timeout:
            return b""
    return read


def fd_chunks(fd):
    """read(timeout) -> the bytes the serial line has, or b"" when none came in time."""
    def read(timeout):
        ready, _, _ = select.select([fd], [], [], timeout)
        return os.read(fd, 4096) if ready else b""
    return read


def hex_of(data):
    return data.hex(" ").upper()
