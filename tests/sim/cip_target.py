#!/usr/bin/env python3
"""EtherNet/IP target simulator for the master's end-to-end tests.

Standard library only, written from the EtherNet/IP standard (CIP Vol. 2: encapsulation,
common packet format, class 1 I/O over UDP) and CIP Vol. 1 (message router, Connection Manager,
Assembly object), independent of the program's own codec. It listens for the explicit link on
TCP and takes class 1 I/O on UDP, both on one loopback address (127.0.0.2 by default, so that
the master and the target can each use UDP port 2222 on one machine), and prints when ready:

    READY tcp <port>
    IO <address> <udp port>

Explicit messaging: RegisterSession (protocol version 1, options 0; one session per TCP
connection), UnRegisterSession (no reply; the target closes the TCP connection), SendRRData
with a null address item and an unconnected data item carrying a message router request.
Encapsulation errors are answered with the standard status codes: 0x0001 unknown command,
0x0003 poorly formed data, 0x0064 invalid session handle, 0x0065 invalid length, 0x0069
unsupported protocol revision. Requests with a non-zero status or options are ignored.

CIP services: Get_Attribute_Single (0x0E) and Set_Attribute_Single (0x10) on logical paths
(8- and 16-bit class, instance and attribute segments), Forward_Open (0x54) and Forward_Close
(0x4E) on the Connection Manager (class 6, instance 1). Errors: 0x04 path segment error, 0x05
unknown class, 0x08 service not supported, 0x0E attribute not settable, 0x13 not enough data,
0x14 attribute not supported, 0x15 too much data, 0x16 unknown instance, 0x26 path size invalid;
Forward_Open/Forward_Close refusals are general status 0x01 with an extended status word.

Objects: Identity (class 1, instance 1); the vendor-specific event record in class 100
(instance 1, attributes 0x93 to 0x97: the oldest queued event as five 16-bit words, zeros when
none is queued; attribute 0x98: writing 1 acknowledges and removes that event); the Assembly
object (class 4) with input instance 100, output instance 150 (one byte each by default) and
configuration instance 199 (no data); any attribute set by the "set" command.

Class 1 I/O: an accepted Forward_Open (point-to-point, class 1 cyclic, connection sizes that
match the assemblies: output = 2 + 4 (run/idle header) + output size, input = 2 + input size
unless told otherwise; one connection per output assembly, the exclusive owner) starts input
datagrams (T->O) at the requested interval to the TCP
peer's address and the peer I/O port. The target chooses the O->T connection id itself. Each
output datagram (O->T) is reported; a connection that receives no output datagram for 16 x its
interval (10 s before the first) times out.

Commands on stdin, one per line, each answered "OK <command>" (or "ERR <text>") once in effect:

    fault NAME [ARG]   how every following reply is sent: none | silence | split [MS] (in two
                       writes MS apart, default 300; cut inside the header) | join (held and
                       written together with the next reply) | garbage (a whole message of an
                       unknown command first) | status [CODE] (a non-zero encapsulation status,
                       default 0x0003) | noise (unframed bytes instead of the reply) |
                       late MS (written whole MS ms later; what the request does, such as
                       opening a connection and starting its inputs, is done at once)
    once NAME [ARG]    the same for the next reply only
    set CLASS INST ATTR HEX [ro]
                       an attribute's value (ro: not settable)
    event CODE Y M D h m s ms
                       queue an event (CODE: the 16-bit event code word)
    eventclass N       the class that holds the event record (default 100)
    assembly INST SIZE the data size of an assembly instance
    input HEX          the input assembly's data (the CIP sequence count goes up)
    headers OT TO      the run/idle header the target expects in each direction (1/0)
    fwdopen accept | fwdopen refuse EXT
                       answer every following Forward_Open normally, or with status 0x01 and
                       the extended status EXT
    io none | io short | io long | io stop
                       input datagrams as they should be, shorter than their head, with a data
                       item length of 65535, or none at all
    quit

Reports on stdout, one line each:

    CONNECTED | CLOSED
    RX <hex of each encapsulation message received>
    REGISTER <handle> | UNREGISTER <handle>
    GET <class> <inst> <attr> | SET <class> <inst> <attr> <hex> | ACK
    FWDOPEN sn=<n> ot=<id> to=<id> rpi=<us> otparams=<hex> toparams=<hex> config=<i> out=<i>
            in=<i> link=<addr or ->
    REFUSED sn=<n> ext=<hex>
    FWDCLOSE sn=<n>
    OUT id=<hex> seq=<n> count=<n> run=<0|1|-> data=<hex>
    BADOUT <reason> <hex>
    TIMEOUT sn=<n>
"""

import random
import struct
import time

from simlink import LinkServer, link_arguments, out

CMD_REGISTER, CMD_UNREGISTER, CMD_RRDATA = 0x0065, 0x0066, 0x006F
KNOWN_COMMANDS = (0x0001, 0x0004, 0x0063, 0x0064, 0x0065, 0x0066, 0x006F, 0x0070)
ST_BAD_COMMAND, ST_BAD_DATA, ST_BAD_SESSION, ST_BAD_LENGTH, ST_BAD_REVISION = (
    0x0001, 0x0003, 0x0064, 0x0065, 0x0069)
ITEM_NULL, ITEM_UNCONNECTED, ITEM_SEQ_ADDR, ITEM_CONNECTED = 0x0000, 0x00B2, 0x8002, 0x00B1
SVC_GET, SVC_SET, SVC_FWD_OPEN, SVC_FWD_CLOSE = 0x0E, 0x10, 0x54, 0x4E
VENDOR, DEVICE_TYPE, PRODUCT_CODE, REVISION = 0x0123, 0x000C, 0x0042, (2, 7)


def hexs(data):
    return data.hex(" ").upper()


class CipError(Exception):
    def __init__(self, status, ext=None):
        super().__init__(status)
        self.status, self.ext = status, ext


def parse_path(path):
    """A padded logical path (CIP Vol. 1 appendix C-1.4.2): {'class':, 'inst':, 'attr':}."""
    seg, i = {}, 0
    names = {0x20: "class", 0x24: "inst", 0x30: "attr", 0x2C: "point"}
    while i < len(path):
        t = path[i]
        fmt = t & 0x03
        name = names.get(t & 0xFC)
        if name is None or fmt > 1:
            raise CipError(0x04)
        if fmt == 0:
            if i + 2 > len(path):
                raise CipError(0x04)
            seg[name] = path[i + 1]
            i += 2
        else:
            if i + 4 > len(path):
                raise CipError(0x04)
            seg[name] = struct.unpack_from("<H", path, i + 2)[0]
            i += 4
    return seg


class Connection:
    def __init__(self, **kw):
        self.__dict__.update(kw)


class Target(LinkServer):
    FAULTS = ("none", "silence", "split", "join", "garbage", "status", "noise", "late")

    def __init__(self, args):
        super().__init__(args)
        self.udp = None
        self.held = b""
        self.sessions = set()
        self.attrs = {}  # (class, inst, attr) -> [bytes, settable]
        self.attrs[(1, 1, 1)] = [struct.pack("<H", VENDOR), False]
        self.attrs[(1, 1, 2)] = [struct.pack("<H", DEVICE_TYPE), False]
        self.attrs[(1, 1, 3)] = [struct.pack("<H", PRODUCT_CODE), False]
        self.attrs[(1, 1, 4)] = [bytes(REVISION), False]
        self.attrs[(1, 1, 7)] = [b"\x0bKorbex test", False]
        self.events = []
        self.event_class = 100
        self.assemblies = {100: 1, 150: 1, 199: 0}
        self.input_data = b"\x00"
        self.input_count = 1
        self.expect_ot_header, self.expect_to_header = True, False
        self.refuse_ext = None
        self.io_fault = "none"
        self.connections = []
        self.next_ot_id = random.randrange(0x10000000, 0x7FFF0000)

    # -- commands --------------------------------------------------------------------------
    def extra_command(self, words):
        cmd = words[0]
        if cmd == "set":
            key = tuple(int(w, 0) for w in words[1:4])
            self.attrs[key] = [bytes.fromhex(words[4]), not (len(words) > 5 and
                                                             words[5] == "ro")]
        elif cmd == "event":
            code, y, mo, d, h, mi, s, ms = (int(w, 0) for w in words[1:9])
            self.events.append([code & 0xFFFF, (ms << 6 | s) & 0xFFFF, mi << 8 | h,
                                d << 8 | mo, y])
        elif cmd == "eventclass":
            self.event_class = int(words[1], 0)
        elif cmd == "assembly":
            self.assemblies[int(words[1], 0)] = int(words[2], 0)
        elif cmd == "input":
            self.input_data = bytes.fromhex("".join(words[1:]))
            self.input_count = (self.input_count + 1) & 0xFFFF
        elif cmd == "headers":
            self.expect_ot_header, self.expect_to_header = words[1] == "1", words[2] == "1"
        elif cmd == "fwdopen":
            if words[1] == "accept":
                self.refuse_ext = None
            elif words[1] == "refuse":
                self.refuse_ext = int(words[2], 0)
            else:
                raise ValueError("accept or refuse")
        elif cmd == "io":
            if words[1] not in ("none", "short", "long", "stop"):
                raise ValueError("unknown io fault")
            self.io_fault = words[1]
        else:
            raise ValueError("unknown command")

    # -- encapsulation ---------------------------------------------------------------------
    def on_connect(self, peer):
        peer.state["session"] = None
        out("CONNECTED")

    def on_close(self, peer):
        self.sessions.discard(peer.state["session"])
        out("CLOSED")

    def on_stream(self, buf, peer):
        # CIP Vol. 2 clause 2-2: messages follow one another; each carries its length.
        while len(buf) >= 24:
            length = struct.unpack_from("<H", buf, 2)[0]
            if len(buf) < 24 + length:
                break
            msg, buf = buf[:24 + length], buf[24 + length:]
            out("RX " + hexs(msg))
            self.encapsulation(peer, msg)
            if not peer.open:
                return b""
        return buf

    def encapsulation(self, peer, msg):
        cmd, length, session, status = struct.unpack_from("<HHII", msg, 0)
        context = msg[12:20]
        options = struct.unpack_from("<I", msg, 20)[0]
        body = msg[24:]

        def answer(status, data=b"", sess=session):
            self.send_reply(peer, struct.pack("<HHII", cmd, len(data), sess, status) + context +
                            b"\x00" * 4 + data)

        if status != 0 or options != 0:
            return  # CIP Vol. 2 clause 2-3.3, 2-3.5: such a request is discarded
        if cmd not in KNOWN_COMMANDS:
            answer(ST_BAD_COMMAND)
            return
        if cmd == CMD_REGISTER:
            if length != 4:
                answer(ST_BAD_LENGTH)
                return
            version, flags = struct.unpack_from("<HH", body)
            if version != 1 or flags != 0:
                answer(ST_BAD_REVISION, struct.pack("<HH", 1, 0))
                return
            if peer.state["session"] is not None:
                answer(ST_BAD_COMMAND, body)  # one session per TCP connection
                return
            handle = random.randrange(1, 0xFFFFFFFF)
            peer.state["session"] = handle
            self.sessions.add(handle)
            out("REGISTER %d" % handle)
            answer(0, body, handle)
            return
        if cmd == CMD_UNREGISTER:
            if peer.state["session"] is not None and session == peer.state["session"]:
                out("UNREGISTER %d" % session)
                self.flush_held(peer)
                peer.close()  # clause 2-4.5: no reply; the connection is closed
            return
        if cmd != CMD_RRDATA:
            answer(ST_BAD_COMMAND)
            return
        if peer.state["session"] is None or session != peer.state["session"]:
            answer(ST_BAD_SESSION)
            return
        request = self.unconnected_request(body)
        if request is None:
            answer(ST_BAD_DATA)
            return
        reply = self.message_router(request, peer)
        if reply is None:
            return
        cpf = struct.pack("<IHHHHHH", 0, 0, 2, ITEM_NULL, 0, ITEM_UNCONNECTED, len(reply)) + reply
        answer(0, cpf)

    @staticmethod
    def unconnected_request(body):
        """The message router request of a SendRRData body (CIP Vol. 2 clause 2-4.7)."""
        if len(body) < 8:
            return None
        handle, _timeout, count = struct.unpack_from("<IHH", body)
        if handle != 0 or count < 2:
            return None
        i, items = 8, []
        for _ in range(count):
            if i + 4 > len(body):
                return None
            typ, ln = struct.unpack_from("<HH", body, i)
            if i + 4 + ln > len(body):
                return None
            items.append((typ, body[i + 4:i + 4 + ln]))
            i += 4 + ln
        if i != len(body) or items[0] != (ITEM_NULL, b"") or items[1][0] != ITEM_UNCONNECTED:
            return None
        return items[1][1]

    # -- message router --------------------------------------------------------------------
    def message_router(self, req, peer):
        """CIP Vol. 1 clause 2-4: the reply to one request, or None when none is sent."""
        if len(req) < 2:
            return bytes([0x80, 0, 0x04, 0])
        service, words = req[0], req[1]
        reply_service = service | 0x80
        if 2 + 2 * words > len(req):
            return bytes([reply_service, 0, 0x26, 0])
        path, data = req[2:2 + 2 * words], req[2 + 2 * words:]
        try:
            seg = parse_path(path)
            if service in (SVC_FWD_OPEN, SVC_FWD_CLOSE):
                if seg != {"class": 6, "inst": 1}:
                    raise CipError(0x05)
                body = (self.forward_open(data, peer) if service == SVC_FWD_OPEN
                        else self.forward_close(data))
            elif service in (SVC_GET, SVC_SET):
                body = self.attribute(service, seg, data)
            else:
                raise CipError(0x08)
            return bytes([reply_service, 0, 0, 0]) + body
        except CipError as e:
            if e.ext is None:
                return bytes([reply_service, 0, e.status, 0])
            return bytes([reply_service, 0, e.status, 1]) + struct.pack("<H", e.ext[0]) + e.ext[1]

    def attribute(self, service, seg, data):
        if set(seg) != {"class", "inst", "attr"}:
            raise CipError(0x04)
        c, i, a = seg["class"], seg["inst"], seg["attr"]
        ev = c == self.event_class and i == 1 and (0x93 <= a <= 0x98)
        if service == SVC_GET:
            out("GET %d %d %d" % (c, i, a))
            if ev and a <= 0x97:
                record = self.events[0] if self.events else [0] * 5
                return struct.pack("<H", record[a - 0x93])
            if data:
                raise CipError(0x15)
            return self.lookup(c, i, a)[0]
        out("SET %d %d %d %s" % (c, i, a, hexs(data)))
        if ev:
            if a != 0x98:
                raise CipError(0x0E)
            if len(data) < 1:
                raise CipError(0x13)
            if len(data) > 1:
                raise CipError(0x15)
            if data[0] == 1 and self.events:
                self.events.pop(0)
                out("ACK")
            return b""
        entry = self.lookup(c, i, a)
        if not entry[1]:
            raise CipError(0x0E)
        if len(data) < len(entry[0]):
            raise CipError(0x13)
        if len(data) > len(entry[0]):
            raise CipError(0x15)
        entry[0] = bytes(data)
        return b""

    def lookup(self, c, i, a):
        if c != self.event_class and not any(k[0] == c for k in self.attrs):
            raise CipError(0x05)
        if not any(k[:2] == (c, i) for k in self.attrs):
            raise CipError(0x16)
        if (c, i, a) not in self.attrs:
            raise CipError(0x14)
        return self.attrs[(c, i, a)]

    # -- Connection Manager ----------------------------------------------------------------
    def forward_open(self, data, peer):
        """CIP Vol. 1 clause 3-5.5.2."""
        if len(data) < 36:
            raise CipError(0x13)
        (_tick, _ticks, ot_id, to_id, sn, vendor, serial, mult, _r1, _r2, ot_rpi, ot_params,
         to_rpi, to_params, trigger, path_words) = struct.unpack_from("<BBIIHHIBBHIHIHBB", data)
        triple = (sn, vendor, serial)

        def refuse(ext):
            out("REFUSED sn=%d ext=%04X" % (sn, ext))
            raise CipError(0x01, (ext, struct.pack("<HHIBB", sn, vendor, serial, 0, 0)))

        path = data[36:]
        if len(path) != 2 * path_words:
            refuse(0x0315)
        link = "-"
        i = 0
        if i < len(path) and path[i] & 0xE0 == 0x00:  # port segment
            if path[i] & 0x10 or i + 2 > len(path):
                refuse(0x0315)
            link = str(path[i + 1])
            i += 2
        if i + 10 > len(path) or path[i] != 0x34 or path[i + 1] != 0x04:
            refuse(0x0315)
        kv, kd, kp, kmaj, kmin = struct.unpack_from("<HHHBB", path, i + 2)
        if (kv and kv != VENDOR) or (kp and kp != PRODUCT_CODE):
            refuse(0x0114)
        if kd and kd != DEVICE_TYPE:
            refuse(0x0115)
        if (kmaj & 0x7F) and ((kmaj & 0x7F) != REVISION[0] or (kmin and kmin != REVISION[1])):
            refuse(0x0116)
        seg = path[i + 10:]
        if len(seg) < 2 or seg[0] != 0x20 or seg[1] != 0x04:
            refuse(0x0315)
        # CIP Vol. 1 clause C-1.4.2: an instance (0x24/0x25) and two connection points
        # (0x2C/0x2D), each in the 8-bit form or the 16-bit form with its pad byte.
        numbers, k = [], 2
        for kind in (0x24, 0x2C, 0x2C):
            if k + 2 <= len(seg) and seg[k] == kind:
                numbers.append(seg[k + 1])
                k += 2
            elif k + 4 <= len(seg) and seg[k] == kind + 1 and seg[k + 1] == 0:
                numbers.append(struct.unpack_from("<H", seg, k + 2)[0])
                k += 4
            else:
                refuse(0x0315)
        if k != len(seg):
            refuse(0x0315)
        config, out_inst, in_inst = numbers
        if trigger != 0x01:
            refuse(0x0103)
        # Network connection parameters: size in bits 0-8, variable in bit 9, priority in bits
        # 10-11, connection type in bits 13-14 (2: point-to-point).
        if (ot_params >> 13) & 3 != 2 or (to_params >> 13) & 3 != 2:
            refuse(0x0108)
        if ot_params & 0x0200 or to_params & 0x0200:
            refuse(0x0109)  # this target's assemblies are fixed in size
        if config not in self.assemblies:
            refuse(0x0129)
        if out_inst not in self.assemblies or out_inst == config:
            refuse(0x012A)
        if in_inst not in self.assemblies or in_inst == config:
            refuse(0x012B)
        want_ot = 2 + (4 if self.expect_ot_header else 0) + self.assemblies[out_inst]
        want_to = 2 + (4 if self.expect_to_header else 0) + self.assemblies[in_inst]
        if ot_params & 0x1FF != want_ot:
            refuse(0x0127)
        if to_params & 0x1FF != want_to:
            refuse(0x0128)
        if not (1000 <= ot_rpi <= 10000000) or not (1000 <= to_rpi <= 10000000):
            refuse(0x0111)
        if any(c.triple == triple for c in self.connections):
            refuse(0x0100)
        # A point-to-point O->T connection is the exclusive owner of its output assembly (CIP
        # Vol. 1 clause 3-5.5.1.x): while one lives, another is refused as an ownership conflict.
        if any(c.out_inst == out_inst for c in self.connections):
            refuse(0x0106)
        if self.refuse_ext is not None:
            refuse(self.refuse_ext)
        ot = self.next_ot_id
        self.next_ot_id += 1
        c = Connection(triple=triple, ot_id=ot, to_id=to_id, rpi=to_rpi, ot_rpi=ot_rpi,
                       mult=mult, out_inst=out_inst, in_inst=in_inst,
                       peer=peer.conn.getpeername()[0],
                       seq=0, last_out_seq=None, alive=True,
                       deadline=time.monotonic() + 10.0, got_first=False)
        self.connections.append(c)
        out("FWDOPEN sn=%d ot=%08X to=%08X rpi=%d otparams=%04X toparams=%04X config=%d out=%d "
            "in=%d link=%s" % (sn, ot, to_id, to_rpi, ot_params, to_params, config, out_inst,
                               in_inst, link))
        self.later(to_rpi / 1e6, lambda: self.produce(c))
        return struct.pack("<IIHHIIIBB", ot, to_id, sn, vendor, serial, ot_rpi, to_rpi, 0, 0)

    def forward_close(self, data):
        """CIP Vol. 1 clause 3-5.5.3: found by connection serial, vendor and originator serial."""
        if len(data) < 12:
            raise CipError(0x13)
        _tick, _ticks, sn, vendor, serial, words, _r = struct.unpack_from("<BBHHIBB", data)
        if len(data) - 12 != 2 * words:
            raise CipError(0x01, (0x0315, struct.pack("<HHIBB", sn, vendor, serial, 0, 0)))
        for c in self.connections:
            if c.triple == (sn, vendor, serial):
                self.close_connection(c)
                out("FWDCLOSE sn=%d" % sn)
                return struct.pack("<HHIBB", sn, vendor, serial, 0, 0)
        out("FWDCLOSE-UNKNOWN sn=%d" % sn)
        raise CipError(0x01, (0x0107, struct.pack("<HHIBB", sn, vendor, serial, 0, 0)))

    def close_connection(self, c):
        c.alive = False
        if c in self.connections:
            self.connections.remove(c)

    # -- class 1 I/O -----------------------------------------------------------------------
    def produce(self, c):
        if not c.alive:
            return
        if time.monotonic() > c.deadline:
            out("TIMEOUT sn=%d" % c.triple[0])
            self.close_connection(c)
            return
        self.later(c.rpi / 1e6, lambda: self.produce(c))
        if self.io_fault == "stop":
            return
        c.seq = (c.seq + 1) & 0xFFFFFFFF
        size = self.assemblies.get(c.in_inst, 0)
        data = (self.input_data + b"\x00" * size)[:size]
        header = struct.pack("<I", 1) if self.expect_to_header else b""
        payload = struct.pack("<H", self.input_count) + header + data
        length = 0xFFFF if self.io_fault == "long" else len(payload)
        dgram = struct.pack("<HHHIIHH", 2, ITEM_SEQ_ADDR, 8, c.to_id, c.seq, ITEM_CONNECTED,
                            length) + payload
        if self.io_fault == "short":
            dgram = dgram[:11]
        try:
            self.udp.sendto(dgram, (c.peer, self.args.peer_io_port))
        except OSError:
            pass

    def io_read(self, sock):
        dgram, _peer = sock.recvfrom(65536)
        if len(dgram) < 20:
            out("BADOUT short " + hexs(dgram))
            return
        count, atype, alen, cid, seq, dtype, dlen = struct.unpack_from("<HHHIIHH", dgram)
        c = next((c for c in self.connections if c.ot_id == cid), None)
        if count != 2 or atype != ITEM_SEQ_ADDR or alen != 8 or dtype != ITEM_CONNECTED:
            out("BADOUT items " + hexs(dgram))
            return
        if c is None:
            out("BADOUT id " + hexs(dgram))
            return
        if dlen != len(dgram) - 18:
            out("BADOUT length " + hexs(dgram))
            return
        size = self.assemblies.get(c.out_inst, 0)
        want = 2 + (4 if self.expect_ot_header else 0) + size
        if dlen != want:
            out("BADOUT size " + hexs(dgram))
            return
        # CIP Vol. 2 clause 3-2.2: a sequence number that is not newer is a duplicate.
        if c.last_out_seq is not None and ((seq - c.last_out_seq) & 0xFFFFFFFF) >= 0x80000000:
            out("BADOUT stale " + hexs(dgram))
            return
        c.last_out_seq = seq
        # The connection timeout multiplier: 4 x 2^value intervals (CIP Vol. 1 clause 3-5.5.1.4).
        c.deadline = time.monotonic() + c.ot_rpi / 1e6 * (4 << min(c.mult, 7))
        tsc = struct.unpack_from("<H", dgram, 18)[0]
        run = "-"
        body = dgram[20:]
        if self.expect_ot_header:
            run = str(struct.unpack_from("<I", dgram, 20)[0] & 1)
            body = dgram[24:]
        out("OUT id=%08X seq=%d count=%d run=%s data=%s" % (cid, seq, tsc, run, hexs(body)))

    # -- faults on the explicit link -------------------------------------------------------
    def send_reply(self, write, msg):
        name, arg = self.take_fault()
        if name == "silence":
            return
        if name == "late":
            self.later((arg or 0) / 1000.0, lambda: write(msg))
            return
        if name == "status":
            msg = msg[:8] + struct.pack("<I", arg if arg else ST_BAD_DATA) + msg[12:]
        if name == "join":
            self.held += msg
            return
        msg, self.held = self.held + msg, b""
        if name == "split":
            write(msg[:10])
            self.later((arg if arg is not None else 300) / 1000.0, lambda: write(msg[10:]))
        elif name == "garbage":
            junk = bytes(random.randrange(256) for _ in range(20))
            write(struct.pack("<HHII", 0x00FE, len(junk), 0, 0) + b"\x00" * 12 + junk + msg)
        elif name == "noise":
            write(bytes(random.randrange(256) for _ in range(arg or 37)))
        else:
            write(msg)

    def flush_held(self, peer):
        if self.held and peer.open:
            peer(self.held)
        self.held = b""

    # -- class 1 I/O on its own UDP socket -------------------------------------------------
    def on_ready(self):
        a = self.args
        # The master's own I/O socket may hold the same port on the wildcard address.
        self.udp = self.open_udp(a.host, a.io_port, self.io_read, reuse=True)
        if a.peer_io_port == 0:
            a.peer_io_port = self.udp.getsockname()[1]
        out("IO %s %d" % (a.host, self.udp.getsockname()[1]))


def main():
    p = link_arguments(__doc__, only="tcp", host="127.0.0.2")
    p.add_argument("--io-port", type=int, default=0,
                   help="UDP port of the target's I/O (0: a free one; 2222 is the standard)")
    p.add_argument("--peer-io-port", type=int, default=0,
                   help="UDP port the input datagrams go to (0: the same as --io-port)")
    Target(p.parse_args()).run()


if __name__ == "__main__":
    main()
