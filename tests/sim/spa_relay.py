#!/usr/bin/env python3
"""SPA-bus relay (slave) simulator for the master's end-to-end tests.

Standard library only and independent of the program's own codec. It listens on TCP or UDP
(port 0 by default: the system picks a free one) or opens a serial device such as one end of a
socat pseudo-terminal pair, and prints one line when it is ready:

    READY tcp <port> | READY udp <port> | READY serial <path>

It speaks the SPA-bus ASCII protocol as a slave:

    request  ">" address R|W data [":" value] ":" checksum CR
    reply    LF "<" address D|A|N ":" data ":" checksum CR LF

The checksum is the XOR of the bytes from the start character up to and including the ":"
before it, in two upper-case hexadecimal digits. On the serial line and TCP a request runs from
its ">" to CR (bytes outside a request are ignored); over UDP each datagram holds one request.
Requests to other addresses get no reply; the broadcast address 900 is obeyed for writes and
never answered.

The relay answers what a standard SPA-bus relay answers:
  - a request with a wrong checksum: N with code 0; a message it cannot parse (unknown message
    type or data category, a bad channel or data number): code 5; data it does not have: code 6;
    data that cannot be written (or read): code 7; a value it does not accept: code 8.
  - data categories I, O, V, S, M: channel (0 to 999, left out for 0) and data number (1 to 999,
    or a range n1/n2 of at most 16 numbers, whose values are joined by "/"). Every point
    exists with the value channel*1000+number until it is set; I is read-only, O, V, S, M
    writable. The command "del" makes a point absent (code 6).
  - F: the type designation, read-only. A: the alarm word of a channel, read-only.
  - C: the module status (0 normal, 2 event register overflowed); writing 0 resets it.
  - T: seconds and milliseconds of the relay's clock, "ss.sss", read and write.
    D: date and time, "yy-mm-dd hh.mm;ss.sss", read and write.
  - L: the event register. A read returns up to 5 events, oldest first, joined by "/" (an empty
    data part when there are none), each "ss.sss channelEcode"; what it returned leaves the
    register and becomes the backup buffer. B re-reads the backup buffer, as often as asked,
    until the next L read. The register holds 50 events; more set the overflow status.

It is driven by commands on stdin, one per line; each is answered with "OK <command>" (or
"ERR <text>") on stdout once it has taken effect:

    fault NAME [ARG]      how every following request is answered:
                          none | nak CODE (negative acknowledge CODE, any text) | checksum (a
                          wrong checksum) | lower (checksum digits in lower case) | cut [MS]
                          (the reply stops after its first 5 bytes; the rest follows MS later,
                          default 1500) | silence | garbage (noise bytes, then the reply) | slave
                          (the reply carries the next address) | late [MS] (the reply MS after
                          the request, default 1500) | wrap [N] (data longer than N characters,
                          default 10, is continued with "&" CR LF) | ack (a plain acknowledge
                          whatever was asked, as a relay answers that has nothing to return)
    once NAME [ARG]       the same for the next request only, then back to the current fault
    set CAT CH N VALUE    set one point (CAT one of I O V S M)
    del CAT CH N          make a point absent
    event CH CODE         put an event in the register, stamped with the relay's clock
    slave N               own address (default 1)
    quit

What it receives and does is reported on stdout, one line each:

    RX <the request line as received, CR shown as \\r>
    WRITE <category> <channel> <number> <value>
    TIME <yyyy-mm-dd hh:mm:ss.zzz>     (the relay's clock after a time write)
"""

import datetime
import re

from simlink import LinkServer, link_arguments, out

BROADCAST = 900
EVENT_CAPACITY = 50
EVENTS_PER_REPLY = 5
RANGE_LIMIT = 16


def checksum(text):
    x = 0
    for b in text:
        x ^= b
    return b"%02X" % x


class Nak(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Relay:
    """The relay's data and the SPA-bus application rules."""

    def __init__(self):
        self.slave = 1
        self.points = {}  # (cat, ch, n) -> value; missing: default; None: absent
        self.events = []
        self.backup = []
        self.status = 0
        self.offset = datetime.timedelta()  # the relay's clock minus the host's

    def now(self):
        return datetime.datetime.now() + self.offset

    def set_clock(self, when):
        self.offset = when - datetime.datetime.now()
        out("TIME " + when.strftime("%Y-%m-%d %H:%M:%S.") + "%03d" % (when.microsecond // 1000))

    def point(self, cat, ch, n):
        key = (cat, ch, n)
        if key in self.points:
            if self.points[key] is None:
                raise Nak(6)
            return self.points[key]
        return str(ch * 1000 + n)

    def add_event(self, ch, code):
        if len(self.events) >= EVENT_CAPACITY:
            self.status |= 2
            return
        t = self.now()
        self.events.append("%06.3f %dE%d" % (t.second + t.microsecond / 1e6, ch, code))

    def answer(self, address, function, data, value):
        """Returns (letter, data text) for one parsed request."""
        m = re.fullmatch(r"(\d{0,3})([A-Z])(.*)", data)
        if not m:
            raise Nak(5)
        ch_text, cat, number = m.groups()
        ch = int(ch_text) if ch_text else 0
        if cat in "IOVSM":
            m = re.fullmatch(r"(\d{1,6})(?:/(\d{1,6}))?", number)
            if not m:
                raise Nak(5)
            first = int(m.group(1))
            last = int(m.group(2)) if m.group(2) else first
            if first < 1 or last < first or last - first >= RANGE_LIMIT:
                raise Nak(5 if last < first or first < 1 else 3)
            if last > 999:
                raise Nak(6)
            if function == "R":
                return "D", "/".join(self.point(cat, ch, n) for n in range(first, last + 1))
            if cat == "I":
                raise Nak(7)
            if first != last:
                raise Nak(3)
            if self.points.get((cat, ch, first), "") is None:
                raise Nak(6)
            self.points[(cat, ch, first)] = value
            out("WRITE %s %d %d %s" % (cat, ch, first, value))
            return "A", ""
        if number:
            raise Nak(5)
        if cat == "F":
            if function == "W":
                raise Nak(7)
            return "D", "SPA-SIM 1"
        if cat == "A":
            if function == "W":
                raise Nak(7)
            return "D", "0"
        if ch != 0:
            raise Nak(6)
        if cat == "C":
            if function == "R":
                return "D", str(self.status)
            if value != "0":
                raise Nak(8)
            self.status = 0
            return "A", ""
        if cat == "T":
            if function == "R":
                t = self.now()
                return "D", "%06.3f" % (t.second + t.microsecond / 1e6)
            m = re.fullmatch(r"(\d\d)\.(\d\d\d)", value)
            if not m or int(m.group(1)) > 59:
                raise Nak(8)
            t = self.now().replace(second=int(m.group(1)), microsecond=int(m.group(2)) * 1000)
            self.set_clock(t)
            return "A", ""
        if cat == "D":
            if function == "R":
                t = self.now()
                return "D", t.strftime("%y-%m-%d %H.%M;%S.") + "%03d" % (t.microsecond // 1000)
            m = re.fullmatch(r"(\d\d)-(\d\d)-(\d\d) (\d\d)\.(\d\d);(\d\d)\.(\d\d\d)", value)
            if not m:
                raise Nak(8)
            y, mo, d, h, mi, s, ms = (int(g) for g in m.groups())
            try:
                t = datetime.datetime(2000 + y, mo, d, h, mi, s, ms * 1000)
            except ValueError:
                raise Nak(8)
            self.set_clock(t)
            return "A", ""
        if cat == "L":
            if function == "W":
                raise Nak(7)
            taken = self.events[:EVENTS_PER_REPLY]
            del self.events[:EVENTS_PER_REPLY]
            self.backup = taken
            return "D", "/".join(taken)
        if cat == "B":
            if function == "W":
                raise Nak(7)
            return "D", "/".join(self.backup)
        raise Nak(5)

    def request(self, line):
        """line: one request from ">" to just before CR. Returns the reply body (from "<" to
        the last ":") or None when no reply is due."""
        if len(line) < 4 or line[:1] != b">" or line[-3:-2] != b":":
            return None
        body, given = line[:-2], line[-2:]
        m = re.fullmatch(rb">(\d{1,3})([RW])(.*)", body[:-1], re.S)
        if not m:
            return None
        address = int(m.group(1))
        if address != self.slave and address != BROADCAST:
            return None
        function = m.group(2).decode()
        rest = m.group(3).decode("latin-1")
        try:
            if checksum(body) != given:
                raise Nak(0)
            if function == "W":
                if ":" not in rest:
                    raise Nak(5)
                data, value = rest.split(":", 1)
            else:
                if ":" in rest:
                    raise Nak(5)
                data, value = rest, ""
            letter, text = self.answer(address, function, data, value)
        except Nak as n:
            letter, text = "N", str(n.code)
        if address == BROADCAST:
            return None
        if letter == "A":
            return ("<%d%s:" % (self.slave, letter)).encode("latin-1")
        return ("<%d%s:%s:" % (self.slave, letter, text)).encode("latin-1")


class Server(LinkServer):
    FAULTS = ("none", "nak", "checksum", "lower", "cut", "silence", "garbage", "slave", "late",
              "wrap", "ack")

    def __init__(self, args):
        super().__init__(args)
        self.relay = Relay()
        self.relay.slave = args.slave

    # -- commands --------------------------------------------------------------------------
    def check_fault(self, name, arg):
        if name == "nak" and arg is None:
            raise ValueError("nak needs a code")

    def extra_command(self, words):
        cmd = words[0]
        if cmd == "set":
            cat = words[1]
            if cat not in ("I", "O", "V", "S", "M"):
                raise ValueError("category " + cat)
            self.relay.points[(cat, int(words[2]), int(words[3]))] = " ".join(words[4:])
        elif cmd == "del":
            self.relay.points[(words[1], int(words[2]), int(words[3]))] = None
        elif cmd == "event":
            self.relay.add_event(int(words[1]), int(words[2]))
        elif cmd == "slave":
            self.relay.slave = int(words[1])
        else:
            raise ValueError("unknown command")

    # -- replies ---------------------------------------------------------------------------
    def reply(self, line, write):
        out("RX " + line.decode("latin-1").replace("\r", "\\r"))
        body = self.relay.request(line[:-1] if line.endswith(b"\r") else line)
        if body is None:
            return
        name, arg = self.take_fault()
        if name == "silence":
            return
        if name == "nak":
            body = b"<%dN:%d:" % (self.relay.slave, arg)
        if name == "ack":
            body = b"<%dA:" % self.relay.slave
        if name == "slave":
            body = b"<%d" % (self.relay.slave + 1) + body[1 + len(str(self.relay.slave)):]
        if name == "wrap" and body.count(b":") >= 2:
            n = arg if arg is not None else 10
            head, colon, tail = body.partition(b":")
            data = tail[:-1]
            pieces = [data[i:i + n] for i in range(0, len(data), n)] or [b""]
            body = head + colon + b"&\r\n".join(pieces) + b":"
        sum_ = checksum(body)
        if name == "checksum":
            sum_ = b"%02X" % (int(sum_, 16) ^ 0x01)
        if name == "lower":
            sum_ = sum_.lower()
        frame = b"\n" + body + sum_ + b"\r\n"
        if name == "cut":
            write(frame[:5])
            self.later((arg if arg is not None else 1500) / 1000.0, lambda: write(frame[5:]))
        elif name == "late":
            self.later((arg if arg is not None else 1500) / 1000.0, lambda: write(frame))
        elif name == "garbage":
            write(b"\xff\x00#<x\r" + frame)
        else:
            write(frame)

    def on_stream(self, buf, write):
        """Serves every complete request in buf; returns what is left."""
        while b"\r" in buf:
            line, buf = buf.split(b"\r", 1)
            start = line.rfind(b">")
            if start >= 0:
                self.reply(line[start:] + b"\r", write)
        return buf[-2048:]

    def on_datagram(self, data, write):
        line = data.split(b"\r", 1)[0]
        start = line.find(b">")
        if start >= 0:
            self.reply(line[start:] + b"\r", write)


def main():
    p = link_arguments(__doc__)
    p.add_argument("--slave", type=int, default=1)
    Server(p.parse_args()).run()


if __name__ == "__main__":
    main()
