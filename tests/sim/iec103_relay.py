#!/usr/bin/env python3
"""IEC 60870-5-103 protection relay simulator (secondary station, unbalanced transmission) for
the master's end-to-end tests.

Standard library only and independent of the program's own codec: written from IEC 60870-5-1
(FT1.2 frames), IEC 60870-5-2 (link procedures) and IEC 60870-5-103 (ASDUs and application
procedures). It listens on TCP or UDP (port 0 by default: the system picks a free one) or opens a
serial device such as one end of a socat pseudo-terminal pair, and prints one line when ready:

    READY tcp <port> | READY udp <port> | READY serial <path>

As a standard relay it
- answers only frames with a sound checksum and stop byte that carry its own link address;
- accepts user data and class requests (FCV = 1) only after a reset of the remote link, and
  answers a repeated frame (the FCB it saw last) with its last answer again;
- queues its identification (ASDU 5, COT 4 "reset CU", INF 3) in class 1 on a reset of the remote
  link, and sets ACD while class 1 holds data;
- serves class 2 requests with cyclic measurands, ASDU 3 (INF 144 to 147) and ASDU 9 (INF 148),
  alternating, and answers "no data" (function 9) when class 2 is empty;
- answers a general interrogation (ASDU 7, COT 9, FUN 255) with an ASDU 1 (COT 9, SIN = scan
  number) per status point and the termination ASDU 8 (COT 10) with the scan number;
- answers a general command (ASDU 20, COT 20, DCO 1 or 2) with ASDU 1, COT 20 (positive) or 21
  (negative: unknown point, bad DCO, or when told to), DPI = DCO and SIN = RII;
- takes a clock synchronisation (ASDU 6, COT 8) and confirms it with ASDU 6 in class 1.

Commands on stdin, one per line; each is answered "OK <command>" (or "ERR <text>"):

    point FUN INF DPI           a status point reported by interrogations (DPI 1 OFF, 2 ON)
    cmdpoint FUN INF            a point that takes general commands
    event FUN INF DPI           queue a spontaneous ASDU 1 (COT 1) in class 1
    fault FUN INF VALUE RET FAN queue an ASDU 4 with fault value, relative time, fault number
    meas3 INF W...              cyclic ASDU 3 of FUN 160 with the given INF and words (hex)
    meas9 W...                  cyclic ASDU 9 of FUN 160, INF 148, with the given words (hex)
    nocyclic                    no cyclic measurands (class 2 is then empty)
    asdu HEX                    queue a raw ASDU (head included) in class 1
    time MS MIN HOUR            fix the time tag of every CP32Time2a sent (else the clock)
    e5 on|off                   answer positive acknowledgements and "no data" with E5
    silent on|off               answer nothing
    mute N                      answer none of the next N frames for this address, then answer
                                again (a relay that comes back, with its link to be reset)
    cmdspont on|off [COT]       report the commanded point before the answer to each general
                                command: ASDU 1 with COT 1 (spontaneous) or the COT given, and
                                SIN = RII + 1
    wrongscan on|off            the termination of an interrogation carries scan number + 1
    gimeas N PER                an interrogation also reports N measurands (13-bit values 0, 1,
                                ...), PER to an ASDU 9 with COT 9: FUN 160 INF 148 (the compatible
                                range) for PER up to 9, a private INF 240 beyond (PER up to 127)
    cmdneg on|off               answer every general command negatively
    cut N                       leave out byte N (0 = first) of the next answer
    extra HEX                   send HEX right before the next answer, in the same write
    drop                        send nothing for the next answer (its FCB repeat gets it)
    delay MS                    wait MS before each answer
    raw HEX                     write HEX to the link now
    ident NAME8 HEX             identification: 8 name characters, 4 software octets in hex
    addr N                      own link address (also its common address)
    quit

Reports, one line each:

    RXLINK fc=F fcb=B fcv=V addr=A len=N      a sound frame for this address (before acting)
    RXASDU typ=T vsq=V cot=C caa=A fun=F inf=I data=HEX
    REPEAT fc=F                                a repeated frame answered with the last answer
    REFUSED why                                a frame or ASDU refused
    GI scn=S
    CMD fun=F inf=I dco=D rii=R result=pos|neg
    TIME ms=MS min=MIN hour=H day=D dow=W month=M year=Y su=S iv=I
    TX HEX                                     every answer written
"""

import struct
import time

from simlink import OneMasterDevice, link_arguments, out

E5 = b"\xE5"


def checksum(data):
    return sum(data) & 0xFF


def fixed_frame(ctrl, addr):
    return bytes([0x10, ctrl, addr, checksum([ctrl, addr]), 0x16])


def variable_frame(ctrl, addr, asdu):
    body = bytes([ctrl, addr]) + asdu
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([checksum(body), 0x16])


class FrameParser:
    """Cuts the received byte stream into sound FT1.2 frames (IEC 60870-5-1 clause 6.2.4): a
    frame whose lengths, checksum or stop byte are wrong is refused and the search goes on one
    byte later. Bytes left over after a pause of more than a second are dropped."""

    def __init__(self, say):
        self.buf = bytearray()
        self.last = 0.0
        self.say = say

    def feed(self, data):
        now = time.monotonic()
        if self.buf and now - self.last > 1.0:
            out("REFUSED stale %s" % self.buf.hex().upper())
            self.buf = bytearray()
        self.last = now
        self.buf += data
        frames = []
        while self.buf:
            b0 = self.buf[0]
            if b0 == 0x10:
                if len(self.buf) < 5:
                    break
                f = bytes(self.buf[:5])
                if f[4] != 0x16 or checksum(f[1:3]) != f[3]:
                    out("REFUSED fixed %s" % f.hex().upper())
                    del self.buf[:1]
                    continue
                frames.append((f[1], f[2], b""))
                del self.buf[:5]
            elif b0 == 0x68:
                if len(self.buf) < 4:
                    break
                ln = self.buf[1]
                if self.buf[2] != ln or self.buf[3] != 0x68 or ln < 2:
                    out("REFUSED head %s" % bytes(self.buf[:4]).hex().upper())
                    del self.buf[:1]
                    continue
                total = ln + 6
                if len(self.buf) < total:
                    break
                f = bytes(self.buf[:total])
                body = f[4:4 + ln]
                if f[-1] != 0x16 or checksum(body) != f[-2]:
                    out("REFUSED variable %s" % f.hex().upper())
                    del self.buf[:1]
                    continue
                frames.append((body[0], body[1], body[2:]))
                del self.buf[:total]
            else:
                out("REFUSED byte %02X" % b0)
                del self.buf[:1]
        return frames


def cp32(ms, minute, hour):
    return struct.pack("<H", ms) + bytes([minute & 0x3F, hour & 0x1F])


class Relay(OneMasterDevice):
    FUN = 160  # overcurrent protection (IEC 60870-5-103 clause 7.2.5.1)
    # "fault" queues a protection fault record; the link's misbehaviour has commands of its own.
    FAULTS = None

    def __init__(self, args):
        super().__init__(args)
        self.addr = args.addr
        self.new_parser()
        self.reset_done = False
        self.last_fcb = None      # FCB of the last accepted frame with FCV = 1
        self.last_answer = None   # bytes of the last answer, sent again on a repeat
        self.class1 = []          # queued ASDUs (bytes, head included)
        self.points = {}          # (fun, inf) -> DPI
        self.cmd_points = set()
        self.cyclic = [("3", 144, [0x1000]), ("9", 148, [0x1000 * (i + 1) for i in range(9)])]
        self.cyclic_next = 0
        self.fixed_time = None
        self.e5 = False
        self.silent = False
        self.mute = 0
        self.cmd_spont = False
        self.cmd_spont_cot = 1
        self.wrong_scan = False
        self.gi_meas = (0, 9)
        self.cmd_neg = False
        self.cut = None
        self.extra = b""
        self.drop = False
        self.delay_ms = 0
        self.ident = (b"KORBXREL", bytes([0x01, 0x00, 0x0A, 0x00]))
        self.clock_offset_ms = 0

    # -- output -------------------------------------------------------------------------------

    def time_tag(self):
        if self.fixed_time is not None:
            return cp32(*self.fixed_time)
        t = time.time() + self.clock_offset_ms / 1000.0
        lt = time.localtime(t)
        ms = lt.tm_sec * 1000 + int((t % 1) * 1000)
        return cp32(ms, lt.tm_min, lt.tm_hour)

    def asdu(self, typ, vsq, cot, fun, inf, data):
        return bytes([typ, vsq, cot, self.addr, fun, inf]) + data

    def answer(self, frame, counted=False):
        """Writes one answer with the faults that are switched on. The answer to a frame with
        FCV = 1 is kept, since a repeat of that frame (same FCB) gets it again
        (IEC 60870-5-2 clause 5.1.2)."""
        if counted:
            self.last_answer = frame
        self.write_answer(frame)

    def write_answer(self, frame):
        if self.delay_ms:
            time.sleep(self.delay_ms / 1000.0)
        if self.drop:
            self.drop = False
            out("TX dropped %s" % frame.hex().upper())
            return
        data = frame
        if self.cut is not None and 0 <= self.cut < len(data):
            data = data[:self.cut] + data[self.cut + 1:]
            self.cut = None
        data = self.extra + data
        self.extra = b""
        out("TX %s" % data.hex().upper())
        self.send(data)

    def ctrl(self, fc, acd=None, dfc=False):
        if acd is None:
            acd = bool(self.class1)
        return (0x20 if acd else 0) | (0x10 if dfc else 0) | fc

    def ack(self):
        # E5 stands for a positive acknowledgement only when ACD and DFC would be 0
        # (IEC 60870-5-2 clause 5.1).
        if self.e5 and not self.class1:
            return E5
        return fixed_frame(self.ctrl(0), self.addr)

    def no_data(self):
        if self.e5 and not self.class1:
            return E5
        return fixed_frame(self.ctrl(9), self.addr)

    def user_data(self, asdu):
        return variable_frame(self.ctrl(8), self.addr, asdu)

    # -- link layer ---------------------------------------------------------------------------

    def new_parser(self):
        self.link = FrameParser(out)

    def on_bytes(self, data):
        for ctrl, addr, asdu in self.link.feed(data):
            self.on_frame(ctrl, addr, asdu)

    def on_frame(self, ctrl, addr, asdu):
        if addr != self.addr:
            return
        prm = (ctrl >> 6) & 1
        fcb = (ctrl >> 5) & 1
        fcv = (ctrl >> 4) & 1
        fc = ctrl & 0x0F
        out("RXLINK fc=%d fcb=%d fcv=%d addr=%d len=%d" % (fc, fcb, fcv, addr, len(asdu)))
        if self.silent:
            return
        if self.mute > 0:
            self.mute -= 1
            if self.mute == 0:
                # Back after an outage: its link must be reset before it takes data again.
                self.reset_done = False
            return
        if not prm or ctrl & 0x80:
            out("REFUSED control %02X" % ctrl)
            return
        # Function codes with FCV = 1 are 3, 10 and 11; the others with FCV = 0
        # (IEC 60870-5-2 clause 5.1.2, table 1).
        if fcv != (fc in (3, 10, 11)):
            out("REFUSED fcv %d for function %d" % (fcv, fc))
            return
        if fc == 0:  # reset of remote link
            self.reset_done = True
            self.last_fcb = None
            self.last_answer = None
            self.class1.append(self.asdu(5, 0x81, 4, self.FUN, 3,
                                         bytes([2]) + self.ident[0] + self.ident[1]))
            self.answer(self.ack())
            return
        if fc == 7:  # reset FCB
            self.reset_done = True
            self.last_fcb = None
            self.last_answer = None
            self.class1.append(self.asdu(5, 0x81, 3, self.FUN, 2,
                                         bytes([2]) + self.ident[0] + self.ident[1]))
            self.answer(self.ack())
            return
        if fc == 9:  # request status of link
            self.answer(fixed_frame(self.ctrl(11), self.addr))
            return
        if fc not in (3, 10, 11):
            self.answer(fixed_frame(self.ctrl(15), self.addr))
            return
        if not self.reset_done:
            out("REFUSED not reset")
            return
        if self.last_fcb is not None and fcb == self.last_fcb and self.last_answer is not None:
            out("REPEAT fc=%d" % fc)
            self.write_answer(self.last_answer)
            return
        self.last_fcb = fcb
        if fc == 3:
            if len(asdu) < 6:
                out("REFUSED short asdu")
                self.answer(fixed_frame(self.ctrl(1), self.addr), True)
                return
            self.on_asdu(asdu)
            self.answer(self.ack(), True)
        elif fc == 10:
            if self.class1:
                self.answer(self.user_data(self.class1.pop(0)), True)
            else:
                self.answer(self.no_data(), True)
        else:
            if self.cyclic:
                kind, inf, words = self.cyclic[self.cyclic_next % len(self.cyclic)]
                self.cyclic_next += 1
                typ = 3 if kind == "3" else 9
                data = b"".join(struct.pack("<H", w & 0xFFFF) for w in words)
                self.answer(self.user_data(self.asdu(typ, len(words), 2, self.FUN, inf, data)),
                            True)
            else:
                self.answer(self.no_data(), True)

    # -- application layer --------------------------------------------------------------------

    def on_asdu(self, a):
        typ, vsq, cot, caa, fun, inf = a[:6]
        data = a[6:]
        out("RXASDU typ=%d vsq=%02X cot=%d caa=%d fun=%d inf=%d data=%s"
                 % (typ, vsq, cot, caa, fun, inf, data.hex().upper()))
        if caa not in (self.addr, 255):
            out("REFUSED common address %d" % caa)
            return
        if vsq != 0x81:
            out("REFUSED vsq %02X" % vsq)
            return
        if typ == 7:  # general interrogation (clause 7.3.1.5)
            if cot != 9 or fun != 255 or inf != 0 or len(data) != 1:
                out("REFUSED gi")
                return
            scn = data[0]
            out("GI scn=%d" % scn)
            for (pfun, pinf), dpi in sorted(self.points.items()):
                self.class1.append(self.asdu(1, 0x81, 9, pfun, pinf,
                                             bytes([dpi]) + self.time_tag() + bytes([scn])))
            count, per = self.gi_meas
            for first in range(0, count, per):
                n = min(per, count - first)
                words = b"".join(struct.pack("<H", ((first + i) % 4096) << 3) for i in range(n))
                self.class1.append(self.asdu(9, n, 9, 160, 148 if per <= 9 else 240, words))
            end = (scn + 1) & 0xFF if self.wrong_scan else scn
            self.class1.append(self.asdu(8, 0x81, 10, 255, 0, bytes([end])))
        elif typ == 20:  # general command (clause 7.3.1.6)
            if cot != 20 or len(data) != 2:
                out("REFUSED command")
                return
            dco, rii = data
            ok = (not self.cmd_neg and dco in (1, 2) and (fun, inf) in self.cmd_points)
            out("CMD fun=%d inf=%d dco=%d rii=%d result=%s"
                     % (fun, inf, dco, rii, "pos" if ok else "neg"))
            if ok:
                self.points[(fun, inf)] = dco
                if self.cmd_spont:
                    # The change of state, reported spontaneously (or with the cause
                    # given); its SIN is not this RII.
                    self.class1.append(self.asdu(1, 0x81, self.cmd_spont_cot, fun, inf,
                                                 bytes([dco & 3])
                                                 + self.time_tag() + bytes([(rii + 1) & 0xFF])))
            self.class1.append(self.asdu(1, 0x81, 20 if ok else 21, fun, inf,
                                         bytes([dco & 3]) + self.time_tag() + bytes([rii])))
        elif typ == 6:  # time synchronisation (clause 7.3.1.4)
            if cot != 8 or len(data) != 7:
                out("REFUSED time sync")
                return
            ms = data[0] | (data[1] << 8)
            minute, hour, day = data[2] & 0x3F, data[3] & 0x1F, data[4] & 0x1F
            dow, month, year = data[4] >> 5, data[5] & 0x0F, data[6] & 0x7F
            out("TIME ms=%d min=%d hour=%d day=%d dow=%d month=%d year=%d su=%d iv=%d"
                     % (ms, minute, hour, day, dow, month, year, data[3] >> 7, data[2] >> 7))
            if ms > 59999 or minute > 59 or hour > 23 or not 1 <= day <= 31 or not 1 <= month <= 12:
                out("REFUSED time out of range")
                return
            self.class1.append(self.asdu(6, 0x81, 8, 255, 0, bytes(data)))
        else:
            out("REFUSED type %d" % typ)

    def set_cyclic(self, entry):
        """Replaces the cyclic ASDU of the same type in its place (ASDU 3 goes first)."""
        kinds = {c[0]: c for c in self.cyclic}
        kinds[entry[0]] = entry
        self.cyclic = [kinds[k] for k in ("3", "9") if k in kinds]
        self.cyclic_next = 0

    # -- commands -----------------------------------------------------------------------------

    def extra_command(self, words):
        cmd, a = words[0], words[1:]
        if cmd == "point":
            self.points[(int(a[0]), int(a[1]))] = int(a[2])
        elif cmd == "cmdpoint":
            self.cmd_points.add((int(a[0]), int(a[1])))
        elif cmd == "event":
            fun, inf, dpi = int(a[0]), int(a[1]), int(a[2])
            self.points[(fun, inf)] = dpi
            self.class1.append(self.asdu(1, 0x81, 1, fun, inf,
                                         bytes([dpi]) + self.time_tag() + b"\x00"))
        elif cmd == "fault":
            fun, inf, value, ret, fan = int(a[0]), int(a[1]), float(a[2]), int(a[3]), int(a[4])
            self.class1.append(self.asdu(4, 0x81, 1, fun, inf, struct.pack("<fHH", value, ret, fan)
                                         + self.time_tag()))
        elif cmd == "meas3":
            inf = int(a[0])
            if inf not in (144, 145, 146, 147):
                raise ValueError("INF of ASDU 3")
            self.set_cyclic(("3", inf, [int(w, 16) for w in a[1:]]))
        elif cmd == "meas9":
            self.set_cyclic(("9", 148, [int(w, 16) for w in a]))
        elif cmd == "gimeas":
            count, per = int(a[0]), int(a[1])
            if count < 0 or not 1 <= per <= 127:
                raise ValueError("N 0 or more, PER 1 to 127")
            self.gi_meas = (count, per)
        elif cmd == "nocyclic":
            self.cyclic = []
        elif cmd == "asdu":
            self.class1.append(bytes.fromhex("".join(a)))
        elif cmd == "time":
            self.fixed_time = (int(a[0]), int(a[1]), int(a[2]))
        elif cmd in ("e5", "silent", "wrongscan", "cmdneg", "cmdspont"):
            if a[0] not in ("on", "off"):
                raise ValueError("on or off")
            setattr(self, {"e5": "e5", "silent": "silent", "wrongscan": "wrong_scan",
                           "cmdneg": "cmd_neg", "cmdspont": "cmd_spont"}[cmd], a[0] == "on")
            if cmd == "cmdspont":
                self.cmd_spont_cot = int(a[1]) if len(a) > 1 else 1
        elif cmd == "mute":
            self.mute = int(a[0])
        elif cmd == "cut":
            self.cut = int(a[0])
        elif cmd == "extra":
            self.extra = bytes.fromhex("".join(a))
        elif cmd == "drop":
            self.drop = True
        elif cmd == "delay":
            self.delay_ms = int(a[0])
        elif cmd == "raw":
            self.send(bytes.fromhex("".join(a)))
        elif cmd == "ident":
            sw = bytes.fromhex("".join(a[1:]))
            if len(a[0]) != 8 or len(sw) != 4:
                raise ValueError("8 characters and 4 octets")
            self.ident = (a[0].encode("latin-1"), sw)
        elif cmd == "addr":
            self.addr = int(a[0])
        else:
            raise ValueError("unknown command")


def main():
    ap = link_arguments(__doc__)
    ap.add_argument("--addr", type=int, default=1, help="own link and common address")
    Relay(ap.parse_args()).run()


if __name__ == "__main__":
    main()
