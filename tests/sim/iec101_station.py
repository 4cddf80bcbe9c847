#!/usr/bin/env python3
"""IEC 60870-5-101 controlled station simulator for the master's end-to-end tests.

Standard library only and independent of the program's own codec: written from IEC 60870-5-1
(FT1.2 frames), IEC 60870-5-2 (unbalanced transmission, secondary station) and IEC 60870-5-101
(ASDUs). It listens on TCP or UDP (port 0 by default: the system picks a free one) or opens a
serial device such as one end of a socat pseudo-terminal pair, and prints one line when ready:

    READY tcp <port> | READY udp <port> | READY serial <path>

Link layer (secondary station): reset of remote link -> ACK; request status of link -> status
of link; user data with confirmation -> ACK; request class 1 -> the oldest class 1 ASDU as user
data, or "requested data not available"; request class 2 -> the oldest class 2 ASDU as user
data, or "requested data not available"; other functions -> "link service not implemented".
Every reply sets ACD while class 1 data wait; the single character E5h, which carries no ACD,
stands for ACK or "no data" only while none wait (IEC 60870-5-2 clause 5.1). A frame with
FCV set and the same FCB as the last one accepted is a repeat: the last reply is sent again and
nothing is carried out twice. Frames with FCV set before the first reset get no answer. Frames
that are not sound FT1.2 (start, length, second start, checksum, end byte), are not primary, or
carry another link address are ignored.

Application layer: general interrogation (QOI 20): confirmation, the static data with COT 20
(single and double points, normalized and scaled values; in sequences, SQ=1, when "sq on"),
termination; with "giclass 2" the data and the termination are class 2 data, as a widely used
101 library queues them by default. Counter interrogation: confirmation, counters with COT 37,
termination. Read of a point: its value with COT 5. Single and double commands: select (S/E set) and execute, positive
or negative confirmation, termination after an execute. Clock synchronisation: confirmation
with the time received. An unknown type, cause, common address or IOA is mirrored with COT 44,
45, 46 or 47 and P/N set. Every other reply, and every event, is class 1 data.

Commands on stdin, one per line; each is answered with "OK <command>" (or "ERR <text>"):

    fault NAME            how every following reply is sent: none | silence | e5 (ACK and
                          "no data" as the single character E5h) | drop (one byte of each reply
                          left out) | add (one stray byte added to each reply) | dfc (DFC set in
                          every reply)
    once NAME             the same for the next reply only
    sq on|off             interrogation data in sequences (SQ=1) or one IOA per object
    giclass 1|2           the class of the interrogation data and termination (default 1)
    gisize N              N more single points (IOA 1001 on) in the general interrogation
    giper N               at most N objects to an ASDU of the interrogation (default 40, up to
                          127: the number field of the VSQ has 7 bits)
    silentcmd on|off      commands are taken (ACK) but never answered
    set sp|dp|nva|sva|it IOA VALUE
                          a static point (nva is the raw 16-bit value)
    event sp|dp|nva|sva|it IOA VALUE [cp24|cp56]
                          queue a spontaneous event with the current time (default cp56)
    cmdpoint IOA          a point that takes single and double commands (default 34817)
    sbo on|off            commands on this station need a select first (default off)
    selectfail on|off     selects are refused (negative confirmation)
    execfail on|off       executes are refused
    gifail on|off         general and counter interrogations are refused
    raw HEX               write HEX to the link now
    fault drop N, once drop N
                          byte N of each variable frame (of the next one) is left out instead of
                          the middle byte of each reply: "drop 2" loses the second length byte
    quit

What it receives and does is reported on stdout, one line each:

    RXLINK fcb=B fcv=V func=F addr=A len=N [repeat] [noreset]
    BAD <reason> <hex>
    RXASDU typ=T vsq=V cot=C ca=CA ioa=I elem=HEX
    CMD SELECT|EXECUTE typ=T ioa=I value=V result=pos|neg
    CLOCK yyyy-mm-dd hh:mm:ss.mmm su=S
    TX <hex>
"""

import time

from simlink import OneMasterDevice, link_arguments, out

# Link function codes (IEC 60870-5-2 clause 5.1.2)
RESET_LINK, USER_DATA, REQ_STATUS, REQ_CLASS1, REQ_CLASS2 = 0, 3, 9, 10, 11
ACK, NACK, RSP_DATA, RSP_NODATA, RSP_STATUS, RSP_NOTIMPL = 0, 1, 8, 9, 11, 15

# Type identifications and causes (IEC 60870-5-101 clauses 7.2.1.1 and 7.2.3)
M_SP_NA, M_SP_TA, M_DP_NA, M_DP_TA, M_ME_NA, M_ME_TA, M_ME_NB, M_ME_TB = 1, 2, 3, 4, 9, 10, 11, 12
M_IT_NA, M_IT_TA, M_SP_TB, M_DP_TB, M_ME_TD, M_ME_TE, M_IT_TB = 15, 16, 30, 31, 34, 35, 37
C_SC, C_DC, C_IC, C_CI, C_RD, C_CS = 45, 46, 100, 101, 102, 103
SPONT, REQ, ACT, ACTCON, DEACT, ACTTERM, INROGEN, REQCOGEN = 3, 5, 6, 7, 8, 10, 20, 37
UNK_TYPE, UNK_CAUSE, UNK_CA, UNK_IOA = 44, 45, 46, 47
PN = 0x40

STATIC_TYPES = {"sp": M_SP_NA, "dp": M_DP_NA, "nva": M_ME_NA, "sva": M_ME_NB, "it": M_IT_NA}
EVENT_TYPES = {"sp": (M_SP_TA, M_SP_TB), "dp": (M_DP_TA, M_DP_TB), "nva": (M_ME_TA, M_ME_TD),
               "sva": (M_ME_TB, M_ME_TE), "it": (M_IT_TA, M_IT_TB)}


def checksum(data):
    return sum(data) & 0xFF


def le(value, size):
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def cp56(t=None, summer=False):
    """CP56Time2a (IEC 60870-5-101 clause 7.2.6.18) of the local time t (seconds)."""
    t = time.time() if t is None else t
    lt = time.localtime(t)
    ms = lt.tm_sec * 1000 + int((t % 1) * 1000)
    return (le(ms, 2) + bytes([lt.tm_min, lt.tm_hour | (0x80 if summer else 0),
                               lt.tm_mday | ((lt.tm_wday + 1) << 5), lt.tm_mon,
                               lt.tm_year % 100]))


def element(typ, value, tag=b""):
    """The information element of a monitor type, quality 0, with an optional time tag."""
    if typ in (M_SP_NA, M_SP_TA, M_SP_TB):
        return bytes([value & 1]) + tag
    if typ in (M_DP_NA, M_DP_TA, M_DP_TB):
        return bytes([value & 3]) + tag
    if typ in (M_ME_NA, M_ME_TA, M_ME_TD, M_ME_NB, M_ME_TB, M_ME_TE):
        return le(value, 2) + b"\x00" + tag
    if typ in (M_IT_NA, M_IT_TA, M_IT_TB):
        return le(value, 4) + b"\x00" + tag
    raise ValueError("type %d" % typ)


class FrameParser:
    """Cuts the byte stream into FT1.2 frames (IEC 60870-5-1 clause 6.2.4.2). A frame that fails
    a check is reported and its first byte skipped, so the next start character is tried."""

    def __init__(self, ll_size):
        self.n = ll_size
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data
        frames = []
        while self.buf:
            b = self.buf[0]
            if b == 0x10:
                need = 4 + self.n
                if len(self.buf) < need:
                    break
                f = bytes(self.buf[:need])
                if f[-1] != 0x16 or checksum(f[1:-2]) != f[-2]:
                    out("BAD %s %s" % ("end" if f[-1] != 0x16 else "checksum", f.hex()))
                    del self.buf[:1]
                    continue
                frames.append((f[1], int.from_bytes(f[2:2 + self.n], "little"), b""))
                del self.buf[:need]
            elif b == 0x68:
                if len(self.buf) < 4:
                    break
                length = self.buf[1]
                if self.buf[2] != length or self.buf[3] != 0x68 or length < 1 + self.n:
                    out("BAD header %s" % bytes(self.buf[:4]).hex())
                    del self.buf[:1]
                    continue
                need = length + 6
                if len(self.buf) < need:
                    break
                f = bytes(self.buf[:need])
                if f[-1] != 0x16 or checksum(f[4:-2]) != f[-2]:
                    out("BAD %s %s" % ("end" if f[-1] != 0x16 else "checksum", f.hex()))
                    del self.buf[:1]
                    continue
                frames.append((f[4], int.from_bytes(f[5:5 + self.n], "little"), f[5 + self.n:-2]))
                del self.buf[:need]
            else:
                out("BAD start %02x" % b)
                del self.buf[:1]
        return frames

    def drop(self):
        self.buf = bytearray()


class Station(OneMasterDevice):
    FAULTS = ("none", "silence", "e5", "drop", "add", "dfc")
    # A line idle for longer than a frame's gap ends what was gathered (IEC 60870-5-1 FT1.2: no
    # idle time within a frame).
    SERIAL_GAP = 0.5

    def __init__(self, args):
        super().__init__(args)
        self.addr = args.addr
        self.n = args.ll_size
        self.ca = args.ca
        self.ca_size = args.ca_size
        self.ioa_size = args.ioa_size
        self.parser = FrameParser(self.n)
        self.sq = False
        self.sbo = False
        self.selectfail = False
        self.execfail = False
        self.gifail = False
        self.reset_done = False
        self.last_fcb = None
        self.last_reply = None
        self.class1 = []
        self.class2 = []
        self.giclass = 1
        self.gisize = 0
        self.giper = 40
        self.silentcmd = False
        self.selected = {}  # IOA -> (typ, command octet) of a select awaiting its execute
        self.cmdpoints = {34817}
        self.points = {}  # (kind, IOA) -> value
        for ioa, v in ((1, 1), (2, 0), (3, 1), (4, 0)):
            self.points[("sp", ioa)] = v
        self.points[("dp", 10)] = 1
        self.points[("dp", 11)] = 2
        self.points[("nva", 20)] = 0x4000
        self.points[("sva", 30)] = -1
        self.points[("it", 40)] = 1234

    def check_fault(self, name, arg):
        if arg is not None and (name != "drop" or arg < 0):
            raise ValueError("only drop takes a byte index, 0 or more")

    # ---------------------------------------------------------------------------------------
    # Link layer

    def fixed(self, func, acd=False):
        c = func | (0x20 if acd else 0) | (0x10 if self.current_fault() == "dfc" else 0)
        body = bytes([c]) + le(self.addr, self.n)
        return bytes([0x10]) + body + bytes([checksum(body), 0x16])

    def variable(self, func, asdu, acd=False):
        c = func | (0x20 if acd else 0) | (0x10 if self.current_fault() == "dfc" else 0)
        body = bytes([c]) + le(self.addr, self.n) + asdu
        return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([checksum(body), 0x16])

    def reply(self, frame, remember=False):
        name, arg = self.once if self.once else self.fault
        drop_at = len(frame) // 2 if arg is None else arg
        if name == "drop" and arg is not None and frame[0] != 0x68:
            name = "none"  # a "drop N" waits for a variable frame
        else:
            name = self.take_fault()[0]
        if remember:
            self.last_reply = frame
        if name == "silence":
            return
        if name == "drop" and len(frame) > 2:
            frame = frame[:drop_at] + frame[drop_at + 1:]
        elif name == "add":
            frame = frame[:2] + b"\x00" + frame[2:]
        out("TX " + frame.hex())
        self.send(frame)

    # ---------------------------------------------------------------------------------------
    # The link's bytes: one parser for the one master; each datagram holds whole frames.

    def new_parser(self):
        self.parser.drop()

    def on_datagram(self, data, write):
        self.new_parser()
        self.on_bytes(data)

    def on_bytes(self, data):
        for ctrl, addr, asdu in self.parser.feed(data):
            self.on_frame(ctrl, addr, asdu)

    def on_frame(self, ctrl, addr, asdu):
        func, fcv, fcb = ctrl & 0x0F, (ctrl >> 4) & 1, (ctrl >> 5) & 1
        notes = ""
        if not ctrl & 0x40 or ctrl & 0x80 or addr != self.addr:
            out("RXLINK fcb=%d fcv=%d func=%d addr=%d len=%d ignored" %
                (fcb, fcv, func, addr, len(asdu)))
            return
        repeat = fcv and self.reset_done and self.last_fcb == fcb
        if repeat:
            notes += " repeat"
        if fcv and not self.reset_done:
            notes += " noreset"
        out("RXLINK fcb=%d fcv=%d func=%d addr=%d len=%d%s" % (fcb, fcv, func, addr, len(asdu),
                                                                notes))
        # E5h carries no ACD: only while no class 1 data wait (IEC 60870-5-2 clause 5.1).
        def e5():
            return self.current_fault() == "e5" and not self.class1

        if func == RESET_LINK:
            self.reset_done = True
            self.last_fcb = 0  # the next frame with FCV carries FCB 1 (IEC 60870-5-2 5.1.2)
            self.last_reply = None
            self.reply(b"\xE5" if e5() else self.fixed(ACK, bool(self.class1)))
            return
        if func == REQ_STATUS:
            self.reply(self.fixed(RSP_STATUS, bool(self.class1)))
            return
        if fcv and not self.reset_done:
            return
        if repeat:
            # The reply was lost: send it again, carry nothing out twice (IEC 60870-5-2 5.1.2).
            if self.last_reply is not None:
                self.reply(self.last_reply)
            return
        if fcv:
            self.last_fcb = fcb
        if func == USER_DATA:
            if self.current_fault() == "dfc":
                # Buffers full: the data are refused (IEC 60870-5-2, DFC).
                self.reply(self.fixed(NACK), fcv)
                return
            if asdu:
                self.on_asdu(asdu)
            self.reply(b"\xE5" if e5() else self.fixed(ACK, bool(self.class1)), fcv)
        elif func == REQ_CLASS1:
            if self.class1:
                data = self.class1.pop(0)
                self.reply(self.variable(RSP_DATA, data, bool(self.class1)), fcv)
            else:
                self.reply(b"\xE5" if e5() else self.fixed(RSP_NODATA), fcv)
        elif func == REQ_CLASS2:
            if self.class2:
                data = self.class2.pop(0)
                self.reply(self.variable(RSP_DATA, data, bool(self.class1)), fcv)
            else:
                self.reply(b"\xE5" if e5() else self.fixed(RSP_NODATA, bool(self.class1)), fcv)
        else:
            self.reply(self.fixed(RSP_NOTIMPL), fcv)

    # ---------------------------------------------------------------------------------------
    # Application layer

    def asdu(self, typ, cot, objects, count=None, sq=False):
        vsq = (count if count is not None else len(objects)) | (0x80 if sq else 0)
        body = b"".join(objects)
        return bytes([typ, vsq, cot]) + le(self.ca, self.ca_size) + body

    def obj(self, ioa, elem):
        return le(ioa, self.ioa_size) + elem

    def queue(self, data, cls=1):
        (self.class2 if cls == 2 else self.class1).append(data)

    def mirror(self, typ, vsq, cot, ca_bytes, objs):
        return bytes([typ, vsq, cot]) + ca_bytes + objs

    def on_asdu(self, data):
        h = 3 + self.ca_size
        if len(data) < h + self.ioa_size:
            out("BAD asdu %s" % data.hex())
            return
        typ, vsq, cot = data[0], data[1], data[2]
        ca_bytes = data[3:h]
        ca = int.from_bytes(ca_bytes, "little")
        objs = data[h:]
        ioa = int.from_bytes(objs[:self.ioa_size], "little")
        elem = objs[self.ioa_size:]
        out("RXASDU typ=%d vsq=%d cot=%d ca=%d ioa=%d elem=%s" % (typ, vsq, cot, ca, ioa,
                                                                   elem.hex()))

        def back(c, cls=1):
            self.queue(self.mirror(typ, vsq, c, ca_bytes, objs), cls)

        broadcast = (1 << (8 * self.ca_size)) - 1
        if typ not in (C_SC, C_DC, C_IC, C_CI, C_RD, C_CS):
            back(UNK_TYPE | PN)
            return
        if ca != self.ca and not (ca == broadcast and typ in (C_IC, C_CI, C_CS)):
            back(UNK_CA | PN)
            return
        want_cot = REQ if typ == C_RD else ACT
        if (cot & 0x3F) != want_cot:
            back(UNK_CAUSE | PN)
            return
        size = {C_SC: 1, C_DC: 1, C_IC: 1, C_CI: 1, C_RD: 0, C_CS: 7}[typ]
        if vsq != 1 or len(elem) != size:
            out("BAD object %s" % data.hex())
            back(UNK_TYPE | PN)
            return
        if typ == C_IC:
            self.interrogation(ioa, elem[0], back)
        elif typ == C_CI:
            self.counter_interrogation(ioa, elem[0], back)
        elif typ == C_RD:
            self.read(ioa, back)
        elif typ == C_CS:
            self.clock(ioa, elem, back)
        else:
            self.command(typ, ioa, elem[0], back)

    def interrogation(self, ioa, qoi, back):
        if ioa != 0:
            back(UNK_IOA | PN)
            return
        if qoi != 20 or self.gifail:
            back(ACTCON | PN)
            return
        back(ACTCON)
        cls = self.giclass
        for kind in ("sp", "dp", "nva", "sva"):
            typ = STATIC_TYPES[kind]
            pts = sorted((a, v) for (k, a), v in self.points.items() if k == kind)
            if kind == "sp":
                pts += [(1001 + i, i & 1) for i in range(self.gisize)]
            for run in self.runs(pts):
                if self.sq and len(run) > 1:
                    elems = [element(typ, v) for _, v in run]
                    self.queue(self.asdu(typ, INROGEN, [le(run[0][0], self.ioa_size)] + elems,
                                         count=len(run), sq=True), cls)
                else:
                    for part in range(0, len(run), self.giper):
                        self.queue(self.asdu(typ, INROGEN,
                                             [self.obj(a, element(typ, v))
                                              for a, v in run[part:part + self.giper]]), cls)
        back(ACTTERM, cls)

    def runs(self, pts):
        """Consecutive IOAs together (for SQ=1); with SQ off all points in one ASDU."""
        if not self.sq:
            return [pts] if pts else []
        out_runs, run = [], []
        for a, v in pts:
            if run and a != run[-1][0] + 1:
                out_runs.append(run)
                run = []
            run.append((a, v))
        if run:
            out_runs.append(run)
        return out_runs

    def counter_interrogation(self, ioa, qcc, back):
        if ioa != 0:
            back(UNK_IOA | PN)
            return
        if (qcc & 0x3F) not in (1, 2, 3, 4, 5) or self.gifail:
            back(ACTCON | PN)
            return
        back(ACTCON)
        pts = sorted((a, v) for (k, a), v in self.points.items() if k == "it")
        if pts:
            self.queue(self.asdu(M_IT_NA, REQCOGEN, [self.obj(a, element(M_IT_NA, v))
                                                     for a, v in pts]))
        back(ACTTERM)

    def read(self, ioa, back):
        for (kind, a), v in sorted(self.points.items()):
            if a == ioa:
                typ = STATIC_TYPES[kind]
                self.queue(self.asdu(typ, REQ, [self.obj(ioa, element(typ, v))]))
                return
        back(UNK_IOA | PN)

    def clock(self, ioa, elem, back):
        if ioa != 0:
            back(UNK_IOA | PN)
            return
        ms = elem[0] | (elem[1] << 8)
        out("CLOCK %04d-%02d-%02d %02d:%02d:%02d.%03d su=%d" % (
            2000 + (elem[6] & 0x7F), elem[5] & 0x0F, elem[4] & 0x1F, elem[3] & 0x1F,
            elem[2] & 0x3F, ms // 1000, ms % 1000, elem[3] >> 7))
        back(ACTCON)

    def command(self, typ, ioa, octet, back):
        select = bool(octet & 0x80)
        value = octet & (0x01 if typ == C_SC else 0x03)
        what = "SELECT" if select else "EXECUTE"
        if ioa not in self.cmdpoints:
            back(UNK_IOA | PN)
            return
        if self.silentcmd:
            out("CMD %s typ=%d ioa=%d value=%d result=none" % (what, typ, ioa, value))
            return
        ok = True
        if typ == C_DC and value in (0, 3):
            ok = False  # not permitted (IEC 60870-5-101 clause 7.2.6.16)
        elif select:
            ok = not self.selectfail
            if ok:
                self.selected[ioa] = (typ, octet & 0x7F)
            else:
                self.selected.pop(ioa, None)
        else:
            sel = self.selected.pop(ioa, None)
            if self.sbo and sel != (typ, octet):
                ok = False  # an execute must follow its own select
            elif self.execfail:
                ok = False
        out("CMD %s typ=%d ioa=%d value=%d result=%s" % (what, typ, ioa, value,
                                                         "pos" if ok else "neg"))
        back(ACTCON if ok else ACTCON | PN)
        if ok and not select:
            back(ACTTERM)

    def event(self, kind, ioa, value, tag):
        typ = EVENT_TYPES[kind][1 if tag == "cp56" else 0]
        t = cp56()
        self.queue(self.asdu(typ, SPONT, [self.obj(ioa, element(typ, value,
                                                                t if tag == "cp56" else t[:3]))]))

    # ---------------------------------------------------------------------------------------
    # Control

    def extra_command(self, words):
        cmd, a = words[0], words[1:]
        if cmd in ("sq", "sbo", "selectfail", "execfail", "gifail", "silentcmd"):
            setattr(self, cmd, a[0] == "on")
        elif cmd in ("giclass", "gisize"):
            setattr(self, cmd, int(a[0]))
        elif cmd == "giper":
            if not 1 <= int(a[0]) <= 127:
                raise ValueError("1 to 127 objects")
            self.giper = int(a[0])
        elif cmd == "set":
            if a[0] not in STATIC_TYPES:
                raise ValueError("kind " + a[0])
            self.points[(a[0], int(a[1]))] = int(a[2], 0)
        elif cmd == "event":
            if a[0] not in EVENT_TYPES:
                raise ValueError("kind " + a[0])
            self.event(a[0], int(a[1]), int(a[2], 0), a[3] if len(a) > 3 else "cp56")
        elif cmd == "cmdpoint":
            self.cmdpoints.add(int(a[0]))
        elif cmd == "raw":
            self.send(bytes.fromhex("".join(a)))
        else:
            raise ValueError("unknown command")


def main():
    ap = link_arguments(__doc__)
    ap.add_argument("--addr", type=int, default=1, help="own link address")
    ap.add_argument("--ll-size", type=int, choices=(1, 2), default=2)
    ap.add_argument("--ca", type=int, default=1, help="own common address")
    ap.add_argument("--ca-size", type=int, choices=(1, 2), default=2)
    ap.add_argument("--ioa-size", type=int, choices=(1, 2, 3), default=2)
    Station(ap.parse_args()).run()


if __name__ == "__main__":
    main()
