#!/usr/bin/env python3
"""Modbus slave simulator for the master's end-to-end tests.

Standard library only and independent of the program's own codec. It listens on TCP or UDP
(port 0 by default: the system picks a free one) or opens a serial device such as one end of a
socat pseudo-terminal pair, and prints one line when it is ready:

    READY tcp <port> | READY udp <port> | READY serial <path>

Serial requests are RTU frames (CRC-16/MODBUS, low byte first); TCP and UDP requests carry the
MBAP header, and each UDP datagram holds one request. It answers functions 1 to 6, 15 and 16 of
its own slave id (other ids are ignored, as on a shared line); other functions get exception 1
and quantities beyond the Modbus limits exception 3.

Its data: holding registers start at 0 and keep what is written; input register A holds A,
discrete input A is A mod 2, coils start off and keep what is written. The device's event
record is holding registers 2100 to 2104 (event code; milliseconds shl 6 or seconds; minute shl
8 or hour; day shl 8 or month; year): reading the whole record takes the oldest queued event
out (code 0 when none is queued) and keeps it as the backup record, registers 2489 to 2493,
until the next event is taken. The
clock is holding registers 2503 to 2506 (seconds; minute shl 8 or hour; day shl 8 or month;
year); a write to them is reported.

It is driven by commands on stdin, one per line; each is answered with "OK <command>" (or
"ERR <text>") on stdout once it has taken effect:

    fault NAME [ARG]      how every following request is answered:
                          none | silence | exception [CODE] (default 4) | slave (the reply comes
                          from the next slave id) | crc (serial: a bad CRC) | mbap (network: the
                          protocol id is 1) | split [MS] (the reply in two writes MS apart,
                          default 600) | late [MS] (the reply MS after the request, default
                          1500, while later requests are served) | echo (serial: the request
                          is written back before the reply, as a line with local echo does) |
                          garbage (serial: noise, a pause of 600 ms, then the reply; network: a
                          framed reply of an unknown function before the real one)
    once NAME [ARG]       the same for the next request only, then back to the current fault
    event CODE Y M D h m s ms
                          queue an event
    set hr|ir|coil|di ADDR VALUE
                          set one point
    slave N               own slave id (default 1)
    quit

What it receives and does is reported on stdout, one line each:

    RX <hex of the request as received, CRC or MBAP header included>
    CLOCK yyyy-mm-dd hh:mm:ss
"""

import struct

from simlink import LinkServer, link_arguments, out

EVENT_ADDR, BACKUP_ADDR, RECORD_SIZE = 2100, 2489, 5
CLOCK_ADDR, CLOCK_SIZE = 2503, 4


def crc16(data):
    """CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final xor."""
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def rtu(pdu):
    return pdu + struct.pack("<H", crc16(pdu))


class Device:
    """The slave's data and the Modbus application layer (Modbus Application Protocol V1.1b3)."""

    def __init__(self):
        self.slave = 1
        self.hr = {}
        self.ir = {}
        self.coils = {}
        self.di = {}
        self.events = []
        self.backup = [0] * RECORD_SIZE

    def read_hr(self, a):
        if EVENT_ADDR <= a < EVENT_ADDR + RECORD_SIZE:
            return self.current_event()[a - EVENT_ADDR]
        if BACKUP_ADDR <= a < BACKUP_ADDR + RECORD_SIZE:
            return self.backup[a - BACKUP_ADDR]
        return self.hr.get(a, 0)

    def current_event(self):
        return self.events[0] if self.events else [0] * RECORD_SIZE

    def answer(self, pdu):
        """pdu: slave id, function, data. Returns the reply PDU, or None for another slave."""
        if len(pdu) < 2 or pdu[0] != self.slave:
            return None
        slave, fn = pdu[0], pdu[1]

        def exc(code):
            return bytes([slave, fn | 0x80, code])

        if fn in (1, 2, 3, 4, 5, 6, 15, 16) and len(pdu) < 6:
            return exc(3)
        if fn in (1, 2, 3, 4):
            addr, qty = struct.unpack(">HH", pdu[2:6])
            limit = 2000 if fn in (1, 2) else 125
            if qty < 1 or qty > limit or addr + qty > 0x10000:
                return exc(3)
            if fn in (1, 2):
                bits = [
                    (self.coils.get(addr + i, 0) if fn == 1 else
                     self.di.get(addr + i, (addr + i) % 2)) for i in range(qty)]
                data = bytearray((qty + 7) // 8)
                for i, b in enumerate(bits):
                    if b:
                        data[i // 8] |= 1 << (i % 8)
            else:
                if fn == 3:
                    words = [self.read_hr(addr + i) for i in range(qty)]
                    if addr == EVENT_ADDR and qty == RECORD_SIZE and self.events:
                        self.backup = self.events.pop(0)
                else:
                    words = [self.ir.get(addr + i, (addr + i) & 0xFFFF) for i in range(qty)]
                data = b"".join(struct.pack(">H", w & 0xFFFF) for w in words)
            return bytes([slave, fn, len(data)]) + bytes(data)
        if fn == 5:
            addr, value = struct.unpack(">HH", pdu[2:6])
            if value not in (0x0000, 0xFF00):
                return exc(3)
            self.coils[addr] = 1 if value == 0xFF00 else 0
            return bytes(pdu[:6])
        if fn == 6:
            addr, value = struct.unpack(">HH", pdu[2:6])
            self.hr[addr] = value
            self.report_clock(addr, 1)
            return bytes(pdu[:6])
        if fn in (15, 16):
            addr, qty = struct.unpack(">HH", pdu[2:6])
            if len(pdu) < 7 or len(pdu) < 7 + pdu[6]:
                return exc(3)
            n = pdu[6]
            data = pdu[7:7 + n]
            if fn == 16:
                if qty < 1 or qty > 123 or n != 2 * qty:
                    return exc(3)
                for i in range(qty):
                    self.hr[addr + i] = struct.unpack(">H", data[2 * i:2 * i + 2])[0]
                self.report_clock(addr, qty)
            else:
                if qty < 1 or qty > 1968 or n != (qty + 7) // 8:
                    return exc(3)
                for i in range(qty):
                    self.coils[addr + i] = (data[i // 8] >> (i % 8)) & 1
            return bytes(pdu[:6])
        return exc(1)

    def report_clock(self, addr, qty):
        if addr <= CLOCK_ADDR and addr + qty >= CLOCK_ADDR + CLOCK_SIZE:
            s, mh, dm, y = (self.hr.get(CLOCK_ADDR + i, 0) for i in range(CLOCK_SIZE))
            out("CLOCK %04d-%02d-%02d %02d:%02d:%02d" % (y, dm & 0xFF, dm >> 8, mh & 0xFF,
                                                         mh >> 8, s & 0xFF))


class Slave(LinkServer):
    FAULTS = ("none", "silence", "exception", "slave", "crc", "mbap", "split", "late", "echo",
              "garbage")
    # A silent interval ends whatever was gathered (Modbus over Serial Line V1.02 2.5.1.1).
    SERIAL_GAP = 0.1

    def __init__(self, args):
        super().__init__(args)
        self.dev = Device()
        self.dev.slave = args.slave

    # -- commands --------------------------------------------------------------------------
    def check_fault(self, name, arg):
        if name in ("crc", "echo") and self.args.link != "serial":
            raise ValueError(name + " is for the serial line")
        if name == "mbap" and self.args.link == "serial":
            raise ValueError("mbap is for TCP and UDP")

    def extra_command(self, words):
        cmd = words[0]
        if cmd == "event":
            code, y, mo, d, h, mi, s, ms = (int(w) for w in words[1:9])
            self.dev.events.append([code, ms << 6 | s, mi << 8 | h, d << 8 | mo, y])
        elif cmd == "set":
            table = {"hr": self.dev.hr, "ir": self.dev.ir, "coil": self.dev.coils,
                     "di": self.dev.di}[words[1]]
            table[int(words[2])] = int(words[3])
        elif cmd == "slave":
            self.dev.slave = int(words[1])
        else:
            raise ValueError("unknown command")

    # -- replies ---------------------------------------------------------------------------
    def reply(self, request_adu, pdu, write, frame):
        """Answers one request. frame(pdu) wraps a reply PDU for this link."""
        out("RX " + request_adu.hex(" ").upper())
        answer = self.dev.answer(pdu)
        if answer is None:
            return
        name, arg = self.take_fault()
        if name == "silence":
            return
        if name == "exception":
            answer = bytes([answer[0], pdu[1] | 0x80, arg if arg is not None else 4])
        if name == "slave":
            answer = bytes([(answer[0] + 1) & 0xFF]) + answer[1:]
        adu = frame(answer)
        if name == "crc":
            adu = adu[:-1] + bytes([adu[-1] ^ 0xFF])
        if name == "mbap":
            adu = adu[:2] + b"\x00\x01" + adu[4:]
        if name == "echo":
            write(request_adu + adu)
        elif name == "split":
            write(adu[:3])
            self.later((arg if arg is not None else 600) / 1000.0, lambda: write(adu[3:]))
        elif name == "late":
            self.later((arg if arg is not None else 1500) / 1000.0, lambda: write(adu))
        elif name == "garbage":
            if self.args.link == "serial":
                write(bytes([0xFF, 0xFE, 0x55, 0xAA, 0x00]))
                self.later(0.6, lambda: write(adu))
            else:
                write(frame(bytes([answer[0], 0x41, 0x13, 0x37])) + adu)
        else:
            write(adu)

    # -- TCP -------------------------------------------------------------------------------
    def on_stream(self, buf, write):
        if self.args.link == "serial":
            return self.on_serial(buf)
        while len(buf) >= 6:
            tid, proto, length = struct.unpack(">HHH", buf[:6])
            if len(buf) < 6 + length:
                break
            adu, buf = buf[:6 + length], buf[6 + length:]
            if proto != 0:
                continue
            self.reply(adu, adu[6:], write, lambda p, tid=tid: mbap(tid, p))
        return buf

    # -- UDP -------------------------------------------------------------------------------
    def on_datagram(self, adu, write):
        if len(adu) < 8:
            return
        tid, proto, length = struct.unpack(">HHH", adu[:6])
        if proto != 0 or length != len(adu) - 6:
            return
        self.reply(adu, adu[6:], write, lambda p: mbap(tid, p))

    # -- serial ----------------------------------------------------------------------------
    def on_serial(self, b):
        while len(b) >= 4:
            fn = b[1]
            if fn in (15, 16):
                if len(b) < 7:
                    break
                need = 9 + b[6]
            elif fn in (1, 2, 3, 4, 5, 6):
                need = 8
            else:
                need = 4  # slave id, function, CRC
            if len(b) < need:
                break
            adu = b[:need]
            if crc16(adu[:-2]) != struct.unpack("<H", adu[-2:])[0]:
                return b""  # out of step: wait for the next frame after a pause
            b = b[need:]
            self.reply(adu, adu[:-2], self.serial_write, rtu)
        return b


def mbap(tid, pdu):
    return struct.pack(">HHH", tid, 0, len(pdu)) + pdu


def main():
    p = link_arguments(__doc__)
    p.add_argument("--slave", type=int, default=1)
    Slave(p.parse_args()).run()


if __name__ == "__main__":
    main()
