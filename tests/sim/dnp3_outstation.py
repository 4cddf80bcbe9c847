#!/usr/bin/env python3
"""DNP3 outstation simulator for the master's end-to-end tests.

Standard library only and independent of the program's own codec. It listens on TCP or UDP
(port 0 by default: the system picks a free one) or opens a serial device such as one end of a
socat pseudo-terminal pair, and prints one line when it is ready:

    READY tcp <port> | READY udp <port> | READY serial <path>

It behaves as a standard outstation (IEEE 1815) does, not as the master expects: it answers
reads of single points and class 0 (static data), class 1-3 polls with events of every kind
(asking for an application confirm, and keeping every event until its confirm comes), time
writes (group 50 variation 1), the write that clears its restart indication (IIN1.7, set from
start until then), select/operate and direct operate of control relay output blocks, and
confirms. Commands are taken only in the forms the subset tables give for group 12 variation 1
(qualifiers 0x17 and 0x28); any other form is refused with IIN2.2 and not run. An operate runs
only when it repeats the objects of the select right before it, with the next sequence number,
within the select timeout and with no other request in between; otherwise it is echoed with
status 2 (no select). A response larger than the fragment size goes out as several fragments,
each but the last with CON, and each waits for its confirm before the next goes; a fragment not
confirmed in time ends the response. An unconfirmed unsolicited response is sent again.
It can send unsolicited responses and link services of its own, split a response into several
link frames written at once, drop one of them, go silent, delay its answers or write stray bytes.

It is driven by commands on stdin, one per line; each is answered with "OK <command>" (or
"ERR <text>") on stdout once it has taken effect:

    set TYPE IDX VALUE          static value (TYPE: bi dbi bo counter ai frozen fai ao; octet
                                takes HEX)
    points TYPE N               number of static points of a type
    var TYPE V                  variation used for static data or events (TYPE also bievt,
                                dbievt, boevt, bocmdevt, cntevt, frzevt, aievt, faievt, aoevt,
                                aocmdevt; 3 for bievt/dbievt: relative time behind group 51)
    event TYPE IDX VALUE [class=C] [t=MS]
                                queue an event (TYPE: bi dbi bo bocmd counter frozen ai fai ao
                                aocmd octet vt; octet and vt, virtual terminal event data (group
                                113), take HEX); t is its 48-bit time
    append HEX                  objects put into the next read response behind its first event
                                header (an object of a kind the master may not know)
    fragsize N                  largest application fragment (default 2048)
    conftimeout MS              how long a fragment waits for its confirm (default 2000)
    restart on|off              set or clear IIN1.7
    clock on|off                off: the outstation's clock cannot be set; a time write is
                                refused with IIN2.0 (function not supported) and not run
    overflow on|off             set or clear IIN2.3 (events were lost: the event buffer
                                overflowed) in every response
    evtqual 17|28               index prefix qualifier of event headers
    unsol                       send the queued events (or none) as an unsolicited response
    loseconf N                  lose the next N application confirms of unsolicited responses,
                                as if the line had dropped them
    cmdstatus N                 status echoed in control relay output blocks (default 0)
    seg N                       largest transport segment payload (1-249, default 249)
    writes single|frame         all link frames of a response in one write, or one write each
    drop K                      drop the K-th link frame (1 = first) of the next response
    silent on|off               ignore every request
    delay MS                    wait MS before answering
    unsbit on|off               set the UNS bit in solicited responses
    tail HEX                    after the next response, send a transport segment without FIR
                                (the next sequence number, FIN set) carrying HEX
    raw HEX                     write HEX to the link now
    prefix HEX                  write HEX right before the next response, in the same write
    link reset|test|retest|status|data HEX
                                send a primary link frame of its own: reset link states, test
                                link states (next FCB), the previous test frame again, request
                                link status, or confirmed user data (next FCB) carrying HEX
    confirmed on|off            send responses as confirmed user data (FCB alternating)
    addr N / master N           own link address / the master's link address
    quit

What it receives and does is reported on stdout, one line each, for the tests to check:

    RXLINK prm=P fcb=B fcv=V func=F dest=D src=S len=N
    RXAPP ctrl=CC func=F seq=S objs=HEX
    TIME ms=N
    SELECT|OPERATE|DIRECT idx=I code=CC count=N status=S
    REFUSED func=F qual=QQ      a command in a form the outstation does not take (IIN2.2)
    CONFIRM seq=S uns=U
    LOSTCONFIRM seq=S uns=U     a confirm lost on purpose (loseconf)
    FRAGMENT seq=S con=C fin=F  a fragment of a response sent
    ABANDONED seq=S             a fragment's confirm did not come: the response ends there
    UNSOLRETRY seq=S            an unconfirmed unsolicited response sent again
    RESTART cleared
    TX frames=N bytes=N
"""

import struct
import time

from simlink import OneMasterDevice, link_arguments
from simlink import out as say


# --------------------------------------------------------------------------------------------
# CRC-16/DNP (IEEE 1815 clause 9.2.4.2): reflected polynomial 0xA6BC, initial 0, inverted.

def _crc_table():
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0xA6BC if c & 1 else c >> 1
        table.append(c)
    return table


CRC_TABLE = _crc_table()


def crc16(data):
    c = 0
    for b in data:
        c = CRC_TABLE[(c ^ b) & 0xFF] ^ (c >> 8)
    return (~c) & 0xFFFF


def link_frame(ctrl, dest, src, user=b""):
    hdr = bytes([0x05, 0x64, len(user) + 5, ctrl]) + struct.pack("<HH", dest, src)
    out = bytearray(hdr + struct.pack("<H", crc16(hdr)))
    for i in range(0, len(user), 16):
        blk = user[i:i + 16]
        out += blk + struct.pack("<H", crc16(blk))
    return bytes(out)


class LinkParser:
    """Cuts a byte stream into sound link frames; bytes that cannot start one are skipped."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data
        frames = []
        while True:
            start = self.buf.find(b"\x05\x64")
            if start < 0:
                # keep a trailing 0x05 that may begin the next frame
                self.buf = self.buf[-1:] if self.buf[-1:] == b"\x05" else bytearray()
                return frames
            del self.buf[:start]
            if len(self.buf) < 10:
                return frames
            if crc16(self.buf[:8]) != struct.unpack_from("<H", self.buf, 8)[0] or self.buf[2] < 5:
                del self.buf[:1]
                continue
            n = self.buf[2] - 5
            total = 10 + n + 2 * ((n + 15) // 16)
            if len(self.buf) < total:
                return frames
            user = bytearray()
            ok = True
            p = 10
            while p < total:
                k = min(16, total - p - 2)
                blk = self.buf[p:p + k]
                if crc16(blk) != struct.unpack_from("<H", self.buf, p + k)[0]:
                    ok = False
                    break
                user += blk
                p += k + 2
            if not ok:
                del self.buf[:1]
                continue
            ctrl = self.buf[3]
            dest, src = struct.unpack_from("<HH", self.buf, 4)
            frames.append((ctrl, dest, src, bytes(user)))
            del self.buf[:total]


# --------------------------------------------------------------------------------------------
# Object encoding (IEEE 1815 clause A: object library)

DEFAULT_VAR = {"bi": 2, "dbi": 2, "bo": 2, "counter": 1, "ai": 1, "frozen": 1, "fai": 1, "ao": 1,
               "bievt": 2, "dbievt": 2, "boevt": 2, "bocmdevt": 2, "cntevt": 1, "frzevt": 1,
               "aievt": 3, "faievt": 1, "aoevt": 1, "aocmdevt": 1}
GROUP = {"bi": 1, "dbi": 3, "bo": 10, "counter": 20, "frozen": 21, "ai": 30, "fai": 31, "ao": 40}
# event kinds in the order a response lists them
EVT_GROUP = {"bi": 2, "dbi": 4, "bo": 11, "bocmd": 13, "counter": 22, "frozen": 23, "ai": 32,
             "fai": 33, "ao": 42, "aocmd": 43, "octet": 111, "vt": 113}
EVT_VAR_KEY = {"bi": "bievt", "dbi": "dbievt", "bo": "boevt", "bocmd": "bocmdevt",
               "counter": "cntevt", "frozen": "frzevt", "ai": "aievt", "fai": "faievt",
               "ao": "aoevt", "aocmd": "aocmdevt"}
RELATIVE = {(2, 3), (4, 3)}  # stamped relative to the common time of occurrence (group 51)
PACKED = {(1, 1): 1, (10, 1): 1, (3, 1): 2}  # bits per point


def time48(ms):
    return struct.pack("<Q", ms & 0xFFFFFFFFFFFF)[:6]


def static_object(group, var, value):
    """Bytes of one unpacked static point, or None when the variation is not simulated."""
    online = 0x01
    if group in (1, 10) and var == 2:
        return bytes([online | (0x80 if value else 0)])
    if group == 3 and var == 2:
        return bytes([online | ((value & 3) << 6)])
    if group == 20:
        return {1: lambda: bytes([online]) + struct.pack("<I", value & 0xFFFFFFFF),
                2: lambda: bytes([online]) + struct.pack("<H", value & 0xFFFF),
                5: lambda: struct.pack("<I", value & 0xFFFFFFFF),
                6: lambda: struct.pack("<H", value & 0xFFFF)}.get(var, lambda: None)()
    if group == 21:  # frozen counters: 5 and 6 carry a time, 9 and 10 no flag
        return {1: lambda: bytes([online]) + struct.pack("<I", value & 0xFFFFFFFF),
                2: lambda: bytes([online]) + struct.pack("<H", value & 0xFFFF),
                5: lambda: bytes([online]) + struct.pack("<I", value & 0xFFFFFFFF) + time48(0),
                6: lambda: bytes([online]) + struct.pack("<H", value & 0xFFFF) + time48(0),
                9: lambda: struct.pack("<I", value & 0xFFFFFFFF),
                10: lambda: struct.pack("<H", value & 0xFFFF)}.get(var, lambda: None)()
    if group == 30:
        return {1: lambda: bytes([online]) + struct.pack("<i", value),
                2: lambda: bytes([online]) + struct.pack("<h", max(-32768, min(32767, value))),
                3: lambda: struct.pack("<i", value),
                4: lambda: struct.pack("<h", max(-32768, min(32767, value))),
                5: lambda: bytes([online]) + struct.pack("<f", value),
                6: lambda: bytes([online]) + struct.pack("<d", value)}.get(var, lambda: None)()
    if group == 40:
        return {1: lambda: bytes([online]) + struct.pack("<i", value),
                2: lambda: bytes([online]) + struct.pack("<h", max(-32768, min(32767, value))),
                3: lambda: bytes([online]) + struct.pack("<f", value),
                4: lambda: bytes([online]) + struct.pack("<d", value)}.get(var, lambda: None)()
    if group == 31:  # frozen analogs: 3 and 4 carry a time, 5 and 6 no flag
        return {1: lambda: bytes([online]) + struct.pack("<i", value),
                2: lambda: bytes([online]) + struct.pack("<h", max(-32768, min(32767, value))),
                3: lambda: bytes([online]) + struct.pack("<i", value) + time48(0),
                4: lambda: bytes([online]) + struct.pack("<h", max(-32768, min(32767, value)))
                + time48(0),
                5: lambda: struct.pack("<i", value),
                6: lambda: struct.pack("<h", max(-32768, min(32767, value))),
                7: lambda: bytes([online]) + struct.pack("<f", value),
                8: lambda: bytes([online]) + struct.pack("<d", value)}.get(var, lambda: None)()
    return None


def event_object(group, var, value, ms, rel=0):
    """One event object (IEEE 1815 annex A), or None when the variation is not simulated. rel is
    the offset from the common time of occurrence for the relative-time variations."""
    online = 0x01
    if group in (111, 113):  # octet strings: the variation is the length
        return bytes(value) if var == len(value) else None
    if group in (2, 11, 13) and var in (1, 2, 3):
        state = 0x80 if value else 0
        # a command event carries the command status where the others carry their flags
        flag = bytes([state if group == 13 else online | state])
        if var == 3:
            return flag + struct.pack("<H", rel) if group == 2 else None
        return flag + (time48(ms) if var == 2 else b"")
    if group == 4 and var in (1, 2, 3):
        flag = bytes([online | ((value & 3) << 6)])
        return flag + {1: b"", 2: time48(ms), 3: struct.pack("<H", rel)}[var]
    if group in (22, 23) and var in (1, 2, 5, 6):
        body = struct.pack("<I", value & 0xFFFFFFFF) if var in (1, 5) else \
            struct.pack("<H", value & 0xFFFF)
        return bytes([online]) + body + (time48(ms) if var in (5, 6) else b"")
    if group in (32, 33, 42, 43) and 1 <= var <= 8:
        body = {1: "<i", 2: "<h", 3: "<i", 4: "<h", 5: "<f", 6: "<d", 7: "<f", 8: "<d"}[var]
        v = value if var in (5, 6, 7, 8) else int(value)
        if body == "<h":
            v = max(-32768, min(32767, v))
        first = 0x00 if group == 43 else online  # g43: command status "success"
        return bytes([first]) + struct.pack(body, v) + (time48(ms) if var in (3, 4, 7, 8)
                                                        else b"")
    return None


def range_header(group, var, start, stop):
    if stop <= 0xFF:
        return bytes([group, var, 0x00, start, stop])
    return bytes([group, var, 0x01]) + struct.pack("<HH", start, stop)


def static_block(group, var, values, start, stop):
    """One object header and its points start..stop, or b'' if the variation is unknown."""
    bits = PACKED.get((group, var))
    if bits:
        out = bytearray(range_header(group, var, start, stop))
        acc, nbits = 0, 0
        for i in range(start, stop + 1):
            acc |= (values[i] & ((1 << bits) - 1)) << nbits
            nbits += bits
            if nbits == 8:
                out.append(acc)
                acc, nbits = 0, 0
        if nbits:
            out.append(acc)
        return bytes(out)
    objs = [static_object(group, var, values[i]) for i in range(start, stop + 1)]
    if any(o is None for o in objs):
        return b""
    return range_header(group, var, start, stop) + b"".join(objs)


def static_chunks(group, var, values, start, stop, room):
    """The points start..stop as object headers of at most room bytes each, so that a response
    can be cut into fragments between whole objects."""
    block = static_block(group, var, values, start, stop)
    if len(block) <= room or start == stop or not block:
        return [block] if block else []
    mid = (start + stop) // 2
    return (static_chunks(group, var, values, start, mid, room)
            + static_chunks(group, var, values, mid + 1, stop, room))


def octet_block(values, start, stop):
    """Octet strings start..stop (group 110), each its own header: the variation is the length."""
    out = bytearray()
    for i in range(start, stop + 1):
        v = values[i]
        if v:
            out += bytes([110, len(v), 0x00, i, i]) + bytes(v)
    return bytes(out)


# --------------------------------------------------------------------------------------------

class Outstation(OneMasterDevice):
    FAULTS = None  # its misbehaviour has commands of its own

    def __init__(self, args):
        super().__init__(args)
        self.addr = args.addr
        self.master = args.master
        self.points = {"bi": [1 if i % 3 == 0 else 0 for i in range(10)],
                       "dbi": [(i % 4) for i in range(4)],
                       "bo": [i % 2 for i in range(4)],
                       "counter": [1000 + i for i in range(4)],
                       "ai": [i * 100 - 5 for i in range(4)],
                       "frozen": [], "fai": [], "ao": [], "octet": []}
        self.var = dict(DEFAULT_VAR)
        self.events = []          # dicts: type, idx, value, cls, ms
        self.evt_qual = 0x28
        self.cmd_status = 0
        self.seg_size = 249
        self.writes = "single"
        self.drop_next = 0
        self.silent = False
        self.delay_ms = 0
        self.uns_bit = False
        self.tail = None
        self.prefix = b""
        self.confirmed = False
        self.fcb = True           # FCB of the next primary frame that uses it
        self.last_test = None
        self.tx_seq = 0           # transport sequence of the next segment sent
        self.rx_frag = None       # (seq, bytes) of the request being reassembled
        self.unsol_seq = 0
        self.pending_confirm = {}  # (seq, uns) -> events awaiting their confirm
        self.select = None         # (seq, objects, monotonic time)
        self.restart = True        # IIN1.7 from start until the master clears it
        self.clock_settable = True
        self.overflow = False      # IIN2.3
        self.frag_size = 2048
        self.append = b""
        self.conf_timeout = 2.0
        self.tx_resp = None        # the multi-fragment response under way
        self.unsol_sent = None     # (seq, fragment bytes, retries left) awaiting its confirm
        self.lose_confirms = 0     # confirms of unsolicited responses still to be lost
        self.token = 0             # invalidates the timers of a response that has ended
        self.clock_base = None     # (ms written, monotonic at write)
        self.new_parser()

    # ---- output
    def now_ms(self):
        if self.clock_base:
            ms, at = self.clock_base
            return ms + int((time.monotonic() - at) * 1000)
        return int(time.time() * 1000)

    def send_frames(self, frames):
        if self.drop_next:
            k = self.drop_next
            self.drop_next = 0
            if 1 <= k <= len(frames):
                frames = frames[:k - 1] + frames[k:]
        data = [bytes(self.prefix)] if self.prefix else []
        self.prefix = b""
        if self.writes == "single":
            self.send(b"".join(data + frames))
        else:
            if data:
                self.send(data[0])
            for f in frames:
                self.send(f)
        say("TX frames=%d bytes=%d" % (len(frames), sum(len(f) for f in frames)))

    def primary_ctrl(self, func):
        if func == 3 or func == 2:
            c = 0x40 | 0x10 | (0x20 if self.fcb else 0) | func
            self.fcb = not self.fcb
            return c
        return 0x40 | func

    def fragment_frames(self, frag):
        frames = []
        off = 0
        while True:
            chunk = frag[off:off + self.seg_size]
            th = self.tx_seq & 0x3F
            if off == 0:
                th |= 0x40
            off += len(chunk)
            if off >= len(frag):
                th |= 0x80
            self.tx_seq = (self.tx_seq + 1) & 0x3F
            func = 3 if self.confirmed else 4
            frames.append(link_frame(self.primary_ctrl(func), self.master, self.addr,
                                     bytes([th]) + chunk))
            if off >= len(frag):
                break
        return frames

    def iin(self):
        iin1 = 0x80 if self.restart else 0
        for e in self.events:
            iin1 |= {1: 0x02, 2: 0x04, 3: 0x08}.get(e["cls"], 0)
        return iin1

    def respond(self, ctrl, func, objs, iin2=0):
        """One fragment: control, function, IIN and the object bytes."""
        frag = bytes([ctrl, func, self.iin(), iin2 | (0x08 if self.overflow else 0)]) + objs
        frames = self.fragment_frames(frag)
        if self.tail is not None:
            th = 0x80 | (self.tx_seq & 0x3F)
            self.tx_seq = (self.tx_seq + 1) & 0x3F
            frames.append(link_frame(self.primary_ctrl(4), self.master, self.addr,
                                     bytes([th]) + self.tail))
            self.tail = None
        if self.delay_ms:
            self.later(self.delay_ms / 1000.0, lambda: self.send_frames(frames))
        else:
            self.send_frames(frames)

    def respond_chunks(self, seq, chunks, iin2=0):
        """A solicited response of object chunks (bytes, events in it), cut between chunks into
        fragments of at most frag_size bytes (IEEE 1815 clause 4.2.2.4.3)."""
        room = max(1, self.frag_size - 4)
        frags = [[bytearray(), []]]
        for data, evs in chunks:
            if frags[-1][0] and len(frags[-1][0]) + len(data) > room:
                frags.append([bytearray(), []])
            frags[-1][0] += data
            frags[-1][1] += evs
        self.token += 1
        self.tx_resp = {"frags": frags, "next": 0, "seq": seq, "iin2": iin2, "await": None}
        self.send_next_fragment()

    def send_next_fragment(self):
        r = self.tx_resp
        i = r["next"]
        data, evs = r["frags"][i]
        last = i == len(r["frags"]) - 1
        seq = (r["seq"] + i) & 0x0F
        # every fragment but the last asks for a confirm, and so does one that carries events
        con = not last or bool(evs)
        ctrl = (0x80 if i == 0 else 0) | (0x40 if last else 0) | (0x20 if con else 0) | seq
        ctrl |= 0x10 if self.uns_bit else 0
        say("FRAGMENT seq=%d con=%d fin=%d" % (seq, 1 if con else 0, 1 if last else 0))
        if con:
            r["await"] = seq
            self.pending_confirm[(seq, 0)] = evs
            token = self.token

            def expire():
                if self.token == token and self.tx_resp is r and r["await"] == seq:
                    say("ABANDONED seq=%d" % seq)
                    self.pending_confirm.pop((seq, 0), None)
                    self.tx_resp = None
            self.later(self.conf_timeout + self.delay_ms / 1000.0, expire)
        else:
            self.tx_resp = None
        self.respond(ctrl, 0x81, bytes(data), r["iin2"])

    def on_confirm(self, seq, uns):
        sent = self.pending_confirm.pop((seq, uns), None)
        if sent:
            self.events = [e for e in self.events if not any(e is x for x in sent)]
        if uns:
            if self.unsol_sent and self.unsol_sent[0] == seq:
                self.unsol_sent = None
            return
        r = self.tx_resp
        if r is not None and r["await"] == seq:
            r["await"] = None
            r["next"] += 1
            if r["next"] < len(r["frags"]):
                self.send_next_fragment()
            else:
                self.tx_resp = None

    # ---- link layer: one parser for the one master
    def new_parser(self):
        self.link = LinkParser()

    def on_bytes(self, data):
        for ctrl, dest, src, user in self.link.feed(data):
            prm = (ctrl >> 6) & 1
            func = ctrl & 0x0F
            say("RXLINK prm=%d fcb=%d fcv=%d func=%d dest=%d src=%d len=%d" % (
                prm, (ctrl >> 5) & 1, (ctrl >> 4) & 1, func, dest, src, len(user)))
            if dest != self.addr:
                continue
            if not prm:
                continue  # the master's answers to our own link services are only reported
            if self.silent:
                continue
            if func in (3, 4) and user:
                if func == 3:
                    self.send(link_frame(0x00, src, self.addr))
                self.on_segment(src, user)
            elif func == 0 or func == 2 or func == 1:
                self.send(link_frame(0x00, src, self.addr))
            elif func == 9:
                self.send(link_frame(0x0B, src, self.addr))

    def on_segment(self, src, seg):
        th, body = seg[0], seg[1:]
        seq = th & 0x3F
        if th & 0x40:
            self.rx_frag = (seq, bytearray(body))
        elif self.rx_frag and seq == (self.rx_frag[0] + 1) & 0x3F:
            self.rx_frag = (seq, self.rx_frag[1] + body)
        else:
            self.rx_frag = None
            return
        if th & 0x80:
            frag = bytes(self.rx_frag[1])
            self.rx_frag = None
            if src == self.master:
                self.on_request(frag)

    # ---- application layer
    def on_request(self, frag):
        if len(frag) < 2:
            return
        ctrl, func, objs = frag[0], frag[1], frag[2:]
        seq = ctrl & 0x0F
        say("RXAPP ctrl=%02X func=%d seq=%d objs=%s" % (ctrl, func, seq, objs.hex().upper()))
        if func == 0:
            uns = 1 if ctrl & 0x10 else 0
            if uns and self.lose_confirms > 0:
                self.lose_confirms -= 1
                say("LOSTCONFIRM seq=%d uns=%d" % (seq, uns))
                return
            say("CONFIRM seq=%d uns=%d" % (seq, uns))
            self.on_confirm(seq, uns)
            return
        # A new request ends a response under way, and any request but the operate that
        # follows it ends a select (IEEE 1815 clause 4.4.3).
        if self.tx_resp is not None:
            self.pending_confirm.pop((self.tx_resp["await"], 0), None)
            self.tx_resp = None
        if func != 4:
            selected, self.select = self.select, None
        else:
            selected = self.select
        rctrl = 0xC0 | seq | (0x10 if self.uns_bit else 0)
        try:
            headers = parse_headers(objs)
        except ValueError:
            self.respond(rctrl, 0x81, b"", 0x04)  # IIN2.2 parameter error
            return
        if func == 1:
            self.on_read(rctrl, seq, headers)
        elif func == 2:
            self.on_write(rctrl, headers)
        elif func in (3, 4, 5):
            self.on_command(rctrl, func, seq, headers, objs, selected)
        else:
            self.respond(rctrl, 0x81, b"", 0x01)  # IIN2.0 function not supported

    def class0(self):
        chunks = []
        room = max(8, self.frag_size - 4)
        for t in ("bi", "dbi", "bo", "counter", "frozen", "ai", "fai", "ao"):
            vals = self.points[t]
            if vals:
                chunks += static_chunks(GROUP[t], self.var[t], vals, 0, len(vals) - 1, room)
        if self.points["octet"]:
            chunks.append(octet_block(self.points["octet"], 0, len(self.points["octet"]) - 1))
        return [(c, []) for c in chunks if c]

    def event_chunks(self, events):
        """The events as object chunks (bytes, events), each kind in its variation; relative-time
        events behind a common time of occurrence (group 51) that stamps them."""
        out = []
        for t in EVT_GROUP:
            evs = [e for e in events if e["type"] == t]
            if not evs:
                continue
            g = EVT_GROUP[t]
            for k in range(0, len(evs), 16):
                part = evs[k:k + 16]
                if t in ("octet", "vt"):
                    # the variation is the length, so each string has a header of its own
                    for e in part:
                        out.append((self.event_header(g, len(e["value"]), [e]), [e]))
                    continue
                v = self.var[EVT_VAR_KEY[t]]
                data = bytearray()
                if (g, v) in RELATIVE:
                    cto = min(e["ms"] for e in part)
                    part = [e for e in part if e["ms"] - cto < 0x10000]
                    data += bytes([51, 1, 0x07, 1]) + time48(cto)
                    data += self.event_header(g, v, part, cto)
                else:
                    data += self.event_header(g, v, part)
                out.append((bytes(data), part))
        return out

    def event_header(self, g, v, evs, cto=0):
        if self.evt_qual == 0x17:
            out = bytearray([g, v, 0x17, len(evs)])
        else:
            out = bytearray([g, v, 0x28]) + struct.pack("<H", len(evs))
        for e in evs:
            obj = event_object(g, v, e["value"], e["ms"], e["ms"] - cto) or b""
            out += bytes([e["idx"] & 0xFF]) if self.evt_qual == 0x17 else \
                struct.pack("<H", e["idx"])
            out += obj
        return bytes(out)

    def event_block(self, events):
        return b"".join(c for c, _ in self.event_chunks(events))

    def on_read(self, rctrl, seq, headers):
        chunks = []
        classes = set()
        iin2 = 0
        for g, v, q, rng in headers:
            if g == 60:
                if v == 1:
                    chunks += self.class0()
                else:
                    classes.add(v - 1)
                continue
            types = [t for t, grp in GROUP.items() if grp == g]
            if not types:
                iin2 |= 0x02  # IIN2.1 object unknown
                continue
            t = types[0]
            vals = self.points[t]
            if rng is None:
                start, stop = 0, len(vals) - 1
            else:
                start, stop = rng
            if start > stop or stop >= len(vals):
                iin2 |= 0x04
                continue
            var = v if v else self.var[t]
            block = static_block(g, var, vals, start, stop)
            if not block:
                iin2 |= 0x02
            chunks.append((block, []))
        # every event of the classes asked for, until it is confirmed
        evchunks = self.event_chunks([e for e in self.events if e["cls"] in classes])
        if self.append:
            evchunks.insert(min(1, len(evchunks)), (self.append, []))
            self.append = b""
        chunks += evchunks
        self.respond_chunks(seq, chunks, iin2)

    def on_write(self, rctrl, headers):
        iin2 = 0
        for g, v, q, rng in headers:
            if g == 50 and v == 1 and not self.clock_settable:
                iin2 |= 0x01
            elif g == 50 and v == 1 and rng is not None and len(rng) == 3:
                ms = rng[2]
                self.clock_base = (ms, time.monotonic())
                say("TIME ms=%d" % ms)
            elif g == 80 and v == 1 and rng is not None and len(rng) == 3:
                # the master clears the restart indication by writing 0 to IIN1.7
                start, stop, bits = rng
                if start <= 7 <= stop and not bits[7 - start]:
                    self.restart = False
                    say("RESTART cleared")
                else:
                    iin2 |= 0x04
            else:
                iin2 |= 0x02
        self.respond(rctrl, 0x81, b"", iin2)

    def on_command(self, rctrl, func, seq, headers, objs, selected):
        out = bytearray()
        name = {3: "SELECT", 4: "OPERATE", 5: "DIRECT"}[func]
        # IEEE 1815 clause 4.4.3: an operate must repeat the objects of the select that came
        # right before it, with the next sequence number, within the select timeout
        armed = (func == 4 and selected is not None and selected[1] == objs
                 and time.monotonic() - selected[2] <= 10 and (selected[0] + 1) & 0x0F == seq)
        for g, v, q, points in headers:
            if g != 12 or v != 1 or not isinstance(points, list):
                self.respond(rctrl, 0x81, b"", 0x02)
                return
            # the subset tables give the control relay output block only with a count and an
            # index of one or two octets; any other form is refused and not run
            if q not in (0x17, 0x28) or len(points) < 2:
                say("REFUSED func=%d qual=%02X" % (func, q))
                self.respond(rctrl, 0x81, b"", 0x04)
                return
            out += points[0]
            for idx, prefix, crob in points[1:]:
                status = self.cmd_status
                if idx >= len(self.points["bo"]):
                    status = 4  # not supported
                elif func == 4 and not armed:
                    status = 2  # no select: "Not armed"
                if status == 0 and func in (4, 5):
                    self.points["bo"][idx] = 1 if crob[0] & 0x40 else 0
                say("%s idx=%d code=%02X count=%d status=%d" % (
                    name, idx, crob[0], crob[1], status))
                out += prefix + crob[:10] + bytes([status])
        self.select = (seq, objs, time.monotonic()) if func == 3 else None
        self.respond(rctrl, 0x81, bytes(out))

    # ---- things the outstation starts itself
    def unsolicited(self):
        evs = list(self.events)
        seq = self.unsol_seq
        ctrl = 0xF0 | seq
        self.pending_confirm[(seq, 1)] = evs
        self.unsol_seq = (self.unsol_seq + 1) & 0x0F
        objs = self.event_block(evs)
        self.unsol_sent = (seq, objs, 3)
        self.respond(ctrl, 0x82, objs)
        self.arm_unsol_retry()

    def arm_unsol_retry(self):
        """An unsolicited response whose confirm does not come is sent again, unchanged and with
        the same sequence number (IEEE 1815 clause 4.2.2.4.4), a few times."""
        sent = self.unsol_sent

        def retry():
            if self.unsol_sent is not sent or sent[2] <= 0:
                return
            seq, objs, left = sent
            self.unsol_sent = (seq, objs, left - 1)
            say("UNSOLRETRY seq=%d" % seq)
            self.respond(0xF0 | seq, 0x82, objs)
            self.arm_unsol_retry()
        self.later(self.conf_timeout, retry)

    def link_service(self, what, data=b""):
        if what == "reset":
            self.fcb = True
            f = link_frame(0x40, self.master, self.addr)
        elif what == "test":
            f = link_frame(self.primary_ctrl(2), self.master, self.addr)
            self.last_test = f
        elif what == "retest":
            f = self.last_test or link_frame(self.primary_ctrl(2), self.master, self.addr)
        elif what == "status":
            f = link_frame(0x49, self.master, self.addr)
        elif what == "data":
            f = link_frame(self.primary_ctrl(3), self.master, self.addr, data)
        else:
            raise ValueError("link service " + what)
        self.send(f)

    # ---- commands
    def extra_command(self, words):
        cmd, a = words[0], words[1:]
        if cmd == "set":
            self.points[a[0]][int(a[1])] = (bytes.fromhex(a[2]) if a[0] == "octet"
                                            else int(a[2]))
        elif cmd == "points":
            n = int(a[1])
            vals = self.points[a[0]]
            fill = b"" if a[0] == "octet" else 0
            self.points[a[0]] = (vals + [fill] * n)[:n]
        elif cmd == "var":
            if a[0] not in self.var:
                raise ValueError("type " + a[0])
            self.var[a[0]] = int(a[1])
        elif cmd == "event":
            opts = dict(w.split("=", 1) for w in a[3:])
            if a[0] in ("octet", "vt"):
                value = bytes.fromhex(a[2])
            else:
                value = float(a[2]) if "." in a[2] else int(a[2])
            if a[0] not in EVT_GROUP:
                raise ValueError("event type " + a[0])
            self.events.append({"type": a[0], "idx": int(a[1]), "value": value,
                                "cls": int(opts.get("class", 1)),
                                "ms": int(opts["t"]) if "t" in opts else self.now_ms()})
        elif cmd == "evtqual":
            self.evt_qual = int(a[0], 16)
        elif cmd == "unsol":
            self.unsolicited()
        elif cmd == "loseconf":
            self.lose_confirms = int(a[0])
        elif cmd == "cmdstatus":
            self.cmd_status = int(a[0])
        elif cmd == "append":
            self.append = bytes.fromhex("".join(a))
        elif cmd == "fragsize":
            self.frag_size = max(16, min(2048, int(a[0])))
        elif cmd == "conftimeout":
            self.conf_timeout = int(a[0]) / 1000.0
        elif cmd == "restart":
            self.restart = a[0] == "on"
        elif cmd == "clock":
            self.clock_settable = a[0] == "on"
        elif cmd == "overflow":
            self.overflow = a[0] == "on"
        elif cmd == "seg":
            self.seg_size = max(1, min(249, int(a[0])))
        elif cmd == "writes":
            self.writes = a[0]
        elif cmd == "drop":
            self.drop_next = int(a[0])
        elif cmd == "silent":
            self.silent = a[0] == "on"
        elif cmd == "delay":
            self.delay_ms = int(a[0])
        elif cmd == "unsbit":
            self.uns_bit = a[0] == "on"
        elif cmd == "tail":
            self.tail = bytes.fromhex("".join(a))
        elif cmd == "raw":
            self.send(bytes.fromhex("".join(a)))
        elif cmd == "prefix":
            self.prefix = bytes.fromhex("".join(a))
        elif cmd == "link":
            self.link_service(a[0], bytes.fromhex("".join(a[1:])))
        elif cmd == "confirmed":
            self.confirmed = a[0] == "on"
        elif cmd == "addr":
            self.addr = int(a[0])
        elif cmd == "master":
            self.master = int(a[0])
        else:
            raise ValueError("unknown command")


QUAL_RANGE = {0x00: 1, 0x01: 2, 0x02: 4}
QUAL_COUNT = {0x07: 1, 0x08: 2, 0x09: 4, 0x17: 1, 0x18: 2, 0x19: 4, 0x27: 1, 0x28: 2,
              0x29: 4, 0x37: 1, 0x38: 2, 0x39: 4}
OBJ_SIZE = {(12, 1): 11, (50, 1): 6}


def parse_headers(objs):
    """Object headers of a request as (group, var, qual, detail). detail is None for "all
    objects" (0x06), (start, stop) for a range or count without objects, (start, stop, ms) for
    group 50 variation 1, and for group 12 variation 1 a list whose first entry is the header's
    bytes and the rest (index, index prefix bytes, control block bytes) per point."""
    out = []
    p = 0
    while p < len(objs):
        if p + 3 > len(objs):
            raise ValueError("short header")
        g, v, q = objs[p], objs[p + 1], objs[p + 2]
        hstart = p
        p += 3
        if q == 0x06:
            out.append((g, v, q, None))
            continue
        if q in QUAL_RANGE:
            w = QUAL_RANGE[q]
            if p + 2 * w > len(objs):
                raise ValueError("short range")
            start = int.from_bytes(objs[p:p + w], "little")
            stop = int.from_bytes(objs[p + w:p + 2 * w], "little")
            p += 2 * w
            idxs = list(range(start, stop + 1))
            prefix_w = 0
        elif q in QUAL_COUNT:
            w = QUAL_COUNT[q]
            if p + w > len(objs):
                raise ValueError("short count")
            count = int.from_bytes(objs[p:p + w], "little")
            p += w
            prefix_w = [0, 1, 2, 4][q >> 4]
            start, stop = 0, count - 1
            idxs = list(range(count))
        else:
            raise ValueError("qualifier %02X" % q)
        hend = p
        if (g, v) == (80, 1):
            # internal indications, packed bits: one octet per started eight
            nbytes = (len(idxs) + 7) // 8
            if p + nbytes > len(objs):
                raise ValueError("short bits")
            packed = objs[p:p + nbytes]
            p += nbytes
            out.append((g, v, q, (start, stop,
                                  [(packed[i // 8] >> (i % 8)) & 1 for i in range(len(idxs))])))
            continue
        size = OBJ_SIZE.get((g, v))
        if size is None:
            out.append((g, v, q, (start, stop)))
            continue
        points = []
        for i in idxs:
            if p + prefix_w + size > len(objs):
                raise ValueError("short object")
            prefix = bytes(objs[p:p + prefix_w])
            obj = bytes(objs[p + prefix_w:p + prefix_w + size])
            p += prefix_w + size
            points.append((int.from_bytes(prefix, "little") if prefix_w else i, prefix, obj))
        if g == 50:
            ms = int.from_bytes(points[0][2], "little") if points else 0
            out.append((g, v, q, (start, stop, ms)))
        elif g == 12:
            out.append((g, v, q, [bytes(objs[hstart:hend])] + points))
        else:
            out.append((g, v, q, (start, stop)))
    return out


def main():
    ap = link_arguments(__doc__)
    ap.add_argument("--addr", type=int, default=1, help="own link address")
    ap.add_argument("--master", type=int, default=255, help="the master's link address")
    Outstation(ap.parse_args()).run()


if __name__ == "__main__":
    main()
