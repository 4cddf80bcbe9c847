#!/usr/bin/env python3
"""M-Bus meter (slave) simulator for the master's end-to-end tests.

Standard library only, written from EN 13757-2 (link layer) and EN 13757-3 (application layer),
independent of the program's own codec. It opens a serial device such as one end of a socat
pseudo-terminal pair (the line's parity cannot be set on a pseudo-terminal) and prints one line
when it is ready:

    READY serial <path>

Link layer (EN 13757-2 clause 5): it reads ACK, short, control and long frames, checks both L
bytes, the checksum and the stop byte, and ignores a frame that fails any check. It answers
frames to its primary address and to 254, executes frames to 255 without answering, and answers
253 only while it is selected by its secondary address. The frame count bit is honoured: a frame
with FCV set and the same FCB as the frame before is a repeat and gets the same answer again
without being executed twice (so a class 1 event is not lost when its answer was). SND_NKE
resets the link (the next FCB expected is 1).

    SND_NKE (40)             ACK; to 253 the selected meter acknowledges and is deselected
    SND_UD (53/73) CI 50     application reset: ACK, the record selection is cleared
    SND_UD CI 51             data send: ACK. 01 7A A sets the primary address to A;
                             0C 79 + 4 BCD bytes sets the identification number; a DIF with
                             data field 8 (selection for readout) and a VIF (+ VIFE) selects the
                             records the next RSP_UD carries
    SND_UD CI 52 to 253      selection by secondary address: identification number (BCD, each
                             nibble F a wildcard), manufacturer (FF FF), version (FF), medium
                             (FF); a match selects the meter and is acknowledged, a mismatch
                             deselects it without an answer
    REQ_UD2 (5B/7B)          RSP_UD: variable data structure (CI 72) with its records
    REQ_UD1 (5A/7A)          the oldest queued event as RSP_UD (the event record: DIF 32, VIF FD,
                             VIFE 67 with the event code, then one record per time stamp part
                             with VIFE 24 to 29); none queued: ACK, or (noevent record) the
                             event record with code 0

It is driven by commands on stdin, one per line; each is answered with "OK <command>" (or
"ERR <text>") on stdout once it has taken effect:

    fault NAME [ARG]      how every following answer goes out:
                          none | silence | late [MS] (default 1500) | checksum (a wrong
                          checksum byte) | cut (the first half of the frame only) |
                          trickle [MS] (one byte every MS, default 100) | ack (the single
                          character E5 in place of the answer, as a meter that has no data
                          to give acknowledges REQ_UD2)
    once NAME [ARG]       the same for the next answer only
    event CODE Y M D h m s
                          queue an event for REQ_UD1
    noevent ack|record    how REQ_UD1 is answered with no event queued (default ack)
    address N             own primary address (default 1)
    id N                  own identification number, 8 decimal digits (default 12345678)
    set NAME VALUE        a record's value: volume (litres) or energy (kWh)
    quit

What it receives and does is reported on stdout, one line each:

    RX <hex of a received frame>       BAD <hex of bytes dropped as no frame>
    ADDRESS <n>     ID <n>     SELECTED     DESELECTED     APPRESET     RECORDSEL <hex>
"""

from simlink import LinkServer, link_arguments, out

MANUFACTURER = "KBX"
VERSION = 1
MEDIUM = 0x04  # heat (outlet)


def hex_of(data):
    return data.hex(" ").upper()


def checksum(data):
    return sum(data) & 0xFF


def short_frame_ok(f):
    return len(f) == 5 and f[3] == checksum(f[1:3]) and f[4] == 0x16


def long_frame(c, a, ci, user):
    body = bytes([c, a, ci]) + bytes(user)
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([checksum(body), 0x16])


def bcd(value, n):
    b = bytearray()
    for _ in range(n):
        b.append(value % 10 | (value // 10 % 10) << 4)
        value //= 100
    return bytes(b)


def manufacturer_code(letters):
    m = 0
    for ch in letters:
        m = m << 5 | (ord(ch) - 64)
    return m.to_bytes(2, "little")


class Meter(LinkServer):
    FAULTS = ("none", "silence", "late", "checksum", "cut", "trickle", "ack")

    def __init__(self, args):
        super().__init__(args)
        self.address = 1
        self.ident = 12345678
        self.selected = False
        self.access_no = 0
        self.volume = 12565  # litres
        self.energy = 37351  # kWh
        self.events = []
        self.noevent = "ack"
        self.record_selection = None  # (vif, vife or None)
        self.last_fcb = 0
        self.last_answer = None

    # -- commands --------------------------------------------------------------------------
    def extra_command(self, words):
        cmd = words[0]
        if cmd == "event":
            code, y, mo, d, h, mi, s = (int(w) for w in words[1:8])
            self.events.append((code, y, mo, d, h, mi, s))
        elif cmd == "noevent":
            if words[1] not in ("ack", "record"):
                raise ValueError("noevent ack|record")
            self.noevent = words[1]
        elif cmd == "address":
            self.address = int(words[1])
        elif cmd == "id":
            self.ident = int(words[1])
        elif cmd == "set":
            if words[1] not in ("volume", "energy"):
                raise ValueError("unknown value " + words[1])
            setattr(self, words[1], int(words[2]))
        else:
            raise ValueError("unknown command")

    # -- application layer -----------------------------------------------------------------
    def header(self):
        self.access_no = (self.access_no + 1) & 0xFF
        return (bcd(self.ident, 4) + manufacturer_code(MANUFACTURER)
                + bytes([VERSION, MEDIUM, self.access_no, 0x00, 0x00, 0x00]))

    def records(self):
        """(vif, vife or None, record bytes) of the class 2 data."""
        return [
            (0x78, None, bytes([0x0C, 0x78]) + bcd(self.ident, 4)),           # fabrication no
            (0x13, None, bytes([0x04, 0x13]) + self.volume.to_bytes(4, "little", signed=True)),
            (0x06, None, bytes([0x04, 0x06]) + self.energy.to_bytes(4, "little", signed=True)),
            (0x5A, None, bytes([0x02, 0x5A]) + (523).to_bytes(2, "little")),  # 52.3 deg C
            (0x2B, None, bytes([0x82, 0x40, 0x2B]) + (-18).to_bytes(2, "little", signed=True)),
            (0xFD, 0x17, bytes([0x01, 0xFD, 0x17, 0x00])),                    # error flags
        ]

    def rsp_ud2(self):
        recs = self.records()
        if self.record_selection is not None:
            vif, vife = self.record_selection
            recs = [r for r in recs if r[0] == vif and (vife is None or r[1] == vife)]
            self.record_selection = None
        user = self.header() + b"".join(r[2] for r in recs)
        acd = 0x20 if self.events else 0x00
        return long_frame(0x08 | acd, self.reply_address, 0x72, user)

    def event_record(self, ev):
        code, y, mo, d, h, mi, s = ev
        user = self.header() + bytes([0x32, 0xFD, 0x67]) + code.to_bytes(2, "little")
        for vife, v in ((0x24, s), (0x25, mi), (0x26, h), (0x27, d), (0x28, mo), (0x29, y % 100)):
            user += bytes([0x01, 0xFD, vife, v])
        return long_frame(0x08 | (0x20 if self.events else 0), self.reply_address, 0x72, user)

    def rsp_ud1(self):
        if self.events:
            ev = self.events.pop(0)
            return self.event_record(ev)
        if self.noevent == "record":
            return self.event_record((0, 2000, 1, 1, 0, 0, 0))
        return b"\xE5"

    def data_send(self, user):
        """CI 51: address setting or record selection (EN 13757-3 clause 6)."""
        if len(user) == 3 and user[0] == 0x01 and user[1] == 0x7A:
            if user[2] > 250:
                return None  # not a primary address a slave can take
            self.address = user[2]
            out("ADDRESS %d" % self.address)
            return b"\xE5"
        if len(user) == 6 and user[0] == 0x0C and user[1] == 0x79:
            digits = user[2:6]
            if any((b >> 4) > 9 or (b & 0x0F) > 9 for b in digits):
                return None
            self.ident = int("".join("%02X" % b for b in reversed(digits)))
            out("ID %d" % self.ident)
            return b"\xE5"
        if len(user) >= 2 and (user[0] & 0x0F) == 0x08:
            i = 1
            dif = user[0]
            while dif & 0x80 and i < len(user):
                dif = user[i]
                i += 1
            if i >= len(user):
                return None
            vif = user[i]
            vife = user[i + 1] if vif & 0x80 and i + 1 < len(user) else None
            self.record_selection = (vif, vife)
            out("RECORDSEL " + hex_of(user))
            return b"\xE5"
        return b"\xE5"  # other data is accepted and ignored

    def selection(self, user):
        """CI 52: true when the secondary address matches, with its wildcards."""
        if len(user) != 8:
            return False
        mine = bcd(self.ident, 4)
        for got, have in zip(user[0:4], mine):
            for shift in (0, 4):
                g = got >> shift & 0x0F
                if g != 0x0F and g != (have >> shift & 0x0F):
                    return False
        m = manufacturer_code(MANUFACTURER)
        if user[4:6] != b"\xFF\xFF" and user[4:6] != m:
            return False
        if user[6] not in (0xFF, VERSION) or user[7] not in (0xFF, MEDIUM):
            return False
        return True

    # -- link layer ------------------------------------------------------------------------
    def addressed(self, a):
        """(execute, answer) for a frame to address a."""
        if a == 255:
            return True, False
        if a == 254 or a == self.address:
            return True, True
        if a == 253:
            return self.selected, self.selected
        return False, False

    def handle(self, frame):
        out("RX " + hex_of(frame))
        if frame[0] == 0x10:
            c, a, ci, user = frame[1], frame[2], None, b""
        else:
            c, a, ci, user = frame[4], frame[5], frame[6], frame[7:-2]
        self.reply_address = self.address
        function = c & 0x4F  # without FCB and FCV
        fcv = c & 0x10
        fcb = c & 0x20
        # Selection is answered by a matching meter whatever its selected state.
        if ci == 0x52 and function == 0x43 and a == 253:
            if self.selection(user):
                self.selected = True
                out("SELECTED")
                self.answer(b"\xE5", fcv, fcb)
            else:
                if self.selected:
                    out("DESELECTED")
                self.selected = False
            return
        execute, answer = self.addressed(a)
        if not execute:
            return
        if function == 0x40 and frame[0] == 0x10:  # SND_NKE
            self.last_fcb = 0
            self.last_answer = None
            if a == 253:
                self.selected = False
                out("DESELECTED")
            if answer:
                self.transmit(b"\xE5")
            return
        if fcv and self.last_answer is not None and fcb == self.last_fcb:
            if answer:
                self.transmit(self.last_answer)  # a repeat: the same answer, nothing done again
            return
        reply = None
        if function == 0x43 and ci == 0x50:
            self.record_selection = None
            out("APPRESET")
            reply = b"\xE5"
        elif function == 0x43 and ci == 0x51:
            reply = self.data_send(user)
        elif function == 0x4B and frame[0] == 0x10:
            reply = self.rsp_ud2()
        elif function == 0x4A and frame[0] == 0x10:
            reply = self.rsp_ud1()
        if reply is None:
            return
        if answer:
            self.answer(reply, fcv, fcb)

    def answer(self, reply, fcv, fcb):
        if fcv:
            self.last_fcb = fcb
            self.last_answer = reply
        self.transmit(reply)

    def transmit(self, data):
        name, arg = self.take_fault()
        if name == "silence":
            return
        if name == "ack":
            data = b"\xE5"
        if name == "checksum" and len(data) > 1:
            data = data[:-2] + bytes([data[-2] ^ 0xFF, data[-1]])
        if name == "cut":
            data = data[:max(1, len(data) // 2)]
        if name == "late":
            self.later((arg if arg is not None else 1500) / 1000.0,
                       lambda: self.serial_write(data))
        elif name == "trickle":
            step = (arg if arg is not None else 100) / 1000.0
            for i in range(len(data)):
                self.later(step * i, lambda b=data[i:i + 1]: self.serial_write(b))
        else:
            self.serial_write(data)

    def on_stream(self, buf, write):
        while buf:
            b = buf
            if b[0] == 0xE5:  # an ACK is never sent to a slave: drop it
                buf = b[1:]
                continue
            if b[0] == 0x10:
                if len(b) < 5:
                    return buf
                if short_frame_ok(b[:5]):
                    buf = b[5:]
                    self.handle(b[:5])
                    continue
            elif b[0] == 0x68:
                if len(b) < 4:
                    return buf
                n = b[1] + 6
                if b[1] == b[2] and b[3] == 0x68 and b[1] >= 3:
                    if len(b) < n:
                        return buf
                    f = b[:n]
                    if f[-2] == checksum(f[4:-2]) and f[-1] == 0x16:
                        buf = b[n:]
                        self.handle(f)
                        continue
            # Out of step: drop one byte and look for the next start byte.
            out("BAD " + hex_of(b[:1]))
            buf = b[1:]
        return buf


def main():
    p = link_arguments(__doc__, only="serial")
    p.add_argument("--address", type=int, default=1)
    p.add_argument("--id", type=int, default=12345678)
    args = p.parse_args()
    m = Meter(args)
    m.address = args.address
    m.ident = args.id
    m.run()


if __name__ == "__main__":
    main()
