#!/usr/bin/env python3
"""Writes the seeds of the master-level fuzz targets: for each protocol and operation one framed
input whose records are the device's replies to what the master sends for it, each arriving after
the request it answers (see fuzz/common/MasterFuzz.h for the layout). The frames are written out
from the protocol standards; the M-Bus telegrams are real meters' (the same as the record tests').

The other files of these corpora (named by their hash) are what libFuzzer's -merge=1 kept of a
90 s run of each target: CI's short run starts from their coverage rather than from the seeds.

Run from the repository root: python3 fuzz/MakeSeeds.py
"""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def rec(data, noise=False, side=False):
    data = bytes(data)
    head = len(data) | (0x8000 if noise else 0) | (0x4000 if side else 0)
    return bytes([head >> 8, head & 0xFF]) + data


def seed(action, records, control=b"\x9f"):
    """Framed input: each record in a chunk of its own (chunk size 1100), then a pause just past
    the frame pause."""
    return bytes([action, 0x80 | len(control)]) + control + b"".join(records)


# Two records a pause apart, then noise with the frame straight after it (no pause between).
NOISE_THEN_FRAME = b"\x9f\x9f\x1f\x9f"

# For the polls: an empty read and 2.5 s of quiet, in which the poll timer ticks and the poll
# goes out; then each record a pause apart.
AFTER_POLL = b"\xff\x9f"

# A reply in pieces of one to twenty-four bytes, 0 or 1 ms apart: the reply is still whole.
CHUNKS = b"\x01\x24\x13\x35\x05"
# The same pieces with a pause just past the frame pause between some, and that pause
# not checked before the next piece comes (it closes what is held when the piece arrives).
CHUNKS_PAUSED = b"\x01\xa4\x13\xb5\x05"


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- DNP3 (IEEE 1815 clause 9.2): outstation 1024 answers master 1 ---------------------------


def dnp_crc(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA6BC if crc & 1 else crc >> 1
    crc = ~crc & 0xFFFF
    return bytes([crc & 0xFF, crc >> 8])


def dnp_link(ctrl, user=b"", dst=1, src=1024):
    head = bytes([0x05, 0x64, 5 + len(user), ctrl, dst & 0xFF, dst >> 8, src & 0xFF, src >> 8])
    out = head + dnp_crc(head)
    for i in range(0, len(user), 16):
        block = user[i:i + 16]
        out += block + dnp_crc(block)
    return out


def dnp_response(seq, objects=b"", func=0x81, iin=b"\x00\x00"):
    # transport FIR FIN, application FIR FIN with the request's sequence number
    return dnp_link(0x44, bytes([0xC0 | seq, 0xC0 | seq, func]) + iin + bytes(objects))


# binary inputs 0 to 7 with flags (group 1 variation 2, start-stop of one octet)
DNP_BINARIES = h("01 02 00 00 07") + bytes([0x81, 0x01, 0x81, 0x01, 0x01, 0x81, 0x01, 0x01])
# a select and an operate echo the control relay output block of point 0 (group 12 var 1)
DNP_CROB = h("0c 01 17 01 00 03 01 e8 03 00 00 00 00 00 00 00")


def dnp3_seeds():
    t = "dnp3_master"
    write(t, "read", seed(0, [rec(dnp_response(0, DNP_BINARIES))]))
    write(t, "class0", seed(1, [rec(dnp_response(0, DNP_BINARIES + h("1e 02 00 00 00 01 e8 03")))]))
    write(t, "select_operate", seed(2, [rec(dnp_response(0, DNP_CROB)), rec(dnp_response(1, DNP_CROB))]))
    write(t, "direct_operate", seed(3, [rec(dnp_response(0, DNP_CROB))]))
    write(t, "time_sync", seed(4, [rec(dnp_response(0))]))
    # an event poll answered with an event, noise and a link status in between
    write(t, "events", seed(5, [rec(dnp_link(0x0B)), rec(b"\x00\xff\x10", noise=True),
                                rec(dnp_response(0, h("02 02 17 01 03 81 00 00 00 00 00 00")))],
                            control=NOISE_THEN_FRAME[1:]))
    # the same read reply in chunks of one to seventeen bytes, some pauses not checked
    write(t, "read_chunks", seed(0, [rec(dnp_response(0, DNP_BINARIES))], control=CHUNKS))


# --- FT1.2 (IEC 60870-5-1 clause 6.2.4.2) -------------------------------------------------------


def ft12_fixed(ctrl, addr=1):
    return bytes([0x10, ctrl, addr, (ctrl + addr) & 0xFF, 0x16])


def ft12_var(ctrl, asdu, addr=1):
    body = bytes([ctrl, addr]) + bytes(asdu)
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])


# The station's acknowledgement and user data with ACD set: the master asks for class 1 data at
# once (IEC 60870-5-2 clause 6.1), so that each reply follows a request.
ACK = ft12_fixed(0x20)
E5 = b"\xe5"


def iec101(typ, cot, ioa, info, num=1):
    # common address 1 of two octets, object address of two
    return ft12_var(0x28, bytes([typ, num, cot, 0x01, 0x00, ioa & 0xFF, ioa >> 8]) + bytes(info))


def iec101_seeds():
    t = "iec101_master"
    link = [rec(ACK), rec(ACK)]
    write(t, "gi", seed(0, link + [rec(iec101(100, 7, 0, [20])),
                                   rec(iec101(9, 20, 100, [0xE8, 0x03, 0x00])),
                                   rec(iec101(100, 10, 0, [20]))]))
    write(t, "read", seed(1, link + [rec(iec101(9, 5, 100, [0xE8, 0x03, 0x00]))]))
    write(t, "counter_interrogation", seed(2, link + [rec(iec101(101, 7, 0, [5]))]))
    write(t, "command", seed(3, link + [rec(iec101(45, 7, 100, [1])), rec(iec101(45, 10, 100, [1]))]))
    write(t, "time_sync", seed(4, link + [rec(iec101(103, 7, 0, h("00 00 00 0c 12 0c 1a")))]))
    # noise straight before a frame: the frame's start character cuts it
    write(t, "spontaneous", seed(5, link + [rec(b"\x00\x01", noise=True),
                                           rec(iec101(1, 3, 7, [1]))], control=NOISE_THEN_FRAME))
    write(t, "gi_chunks", seed(0, link + [rec(iec101(100, 7, 0, [20])), rec(iec101(100, 10, 0, [20]))],
                               control=CHUNKS))
    # the read's reply straight after a header broken by its own start character (68h L, then
    # 68h where L comes again): that start character begins the reply
    write(t, "read_after_a_broken_header",
          seed(1, link + [rec(h("68 09")), rec(iec101(9, 5, 100, [0xE8, 0x03, 0x00]))],
               control=NOISE_THEN_FRAME))


def iec103(typ, cot, fun, inf, info, vsq=0x81):
    return ft12_var(0x28, bytes([typ, vsq, cot, 0x01, fun, inf]) + bytes(info))


def iec103_seeds():
    t = "iec103_master"
    link = [rec(ACK), rec(ACK)]
    ident = iec103(5, 4, 0xA0, 3, b"\x02KORBXRELV1.0\x00")
    write(t, "gi", seed(0, link + [rec(ident), rec(iec103(1, 9, 128, 16, [2, 0x10, 0x27, 5])),
                                   rec(iec103(8, 10, 0xFF, 0, [7]))]))
    write(t, "read", seed(1, link + [rec(iec103(10, 42, 0xFE, 244, [0, 0x81, 1, 1, 128, 16, 1, 3, 1, 1, 2]))]))
    write(t, "command", seed(2, link + [rec(iec103(1, 20, 128, 16, [2, 0x10, 0x27, 5]))]))
    write(t, "time_sync", seed(3, link + [rec(iec103(6, 8, 0xFF, 0, h("00 00 00 0c 12 0c 1a")))]))
    write(t, "class_polls", seed(4, [rec(E5), rec(ACK), rec(b"\x00\x01", noise=True), rec(ident)],
                                 control=NOISE_THEN_FRAME))
    write(t, "gi_chunks", seed(0, link + [rec(ident)], control=CHUNKS))
    # the identification straight after a header broken by its own start character
    write(t, "gi_after_a_broken_header", seed(0, link + [rec(h("68 09")), rec(ident)],
                                                control=NOISE_THEN_FRAME))


# --- M-Bus (EN 13757-2): the slave at primary address 1 ------------------------------------------


def mbus_long(ctrl, ci, data, addr=1):
    body = bytes([ctrl, addr, ci]) + bytes(data)
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])


# EN 13757-3 documentation example: a water meter, 12.565 m^3
DOC = h("78 56 34 12 24 40 01 07 55 00 00 00 03 13 15 31 00 DA 02 3B 13 01 8B 60 04 37 18 02")
# libmbus test-frames/electricity-meter-1 (Saia-Burgess), as the record test holds it
SAIA = h("3E 02 00 05 43 4C 12 02 13 00 00 00 8C 10 04 52 12 00 00 8C 11 04 52 12 00 00 8C 20 04 "
         "33 44 77 01 8C 21 04 33 44 77 01 02 FD C9 FF 01 ED 00 02 FD DB FF 01 20 00 02 AC FF 01 "
         "4F 00 82 40 AC FF 01 EE FF")


def mbus_seeds():
    t = "mbus_master"
    rsp = mbus_long(0x08, 0x72, DOC)
    write(t, "init", seed(0, [rec(E5), rec(rsp)]))
    write(t, "init_set_address", seed(1, [rec(E5), rec(E5), rec(E5), rec(rsp)]))
    write(t, "read", seed(2, [rec(E5), rec(mbus_long(0x08, 0x72, SAIA))]))
    write(t, "reset", seed(3, [rec(E5)]))
    write(t, "state", seed(4, [rec(mbus_long(0x08, 0x72, DOC))]))
    write(t, "poll", seed(5, [rec(b"\x00\x01", noise=True), rec(mbus_long(0x08, 0x72, SAIA))],
                          control=NOISE_THEN_FRAME[2:]))
    write(t, "read_chunks", seed(2, [rec(E5), rec(rsp)], control=CHUNKS))


# --- Modbus (Modbus Application Protocol V1.1b3; RTU: Serial Line V1.02) -------------------------


def mb_crc(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def rtu(pdu):
    return bytes(pdu) + mb_crc(bytes(pdu))


def mbap(tid, pdu):
    pdu = bytes(pdu)
    return bytes([tid >> 8, tid & 0xFF, 0, 0, len(pdu) >> 8, len(pdu) & 0xFF]) + pdu


# The master's requests (slave 1): holding registers 1 and 2, coils 1 to 8, holding register 1
# := 7, coil 1 on, the clock (4 registers from 2503), 2000 coils and 125 registers from 1 (the
# most one read asks for), and the event poll (5 registers from 2100) at the poll timer's tick.
MB_REPLIES = [  # action, name, reply PDU (slave 1)
    (0, "read_holding", h("01 03 04 00 07 00 2a")),
    (1, "read_coils", h("01 01 01 a5")),
    (2, "write_register", h("01 06 00 00 00 07")),
    (3, "write_coil", h("01 05 00 00 ff 00")),
    (4, "time_sync", h("01 10 09 c7 00 04")),
    (5, "read_coils_2000", h("01 01 fa") + bytes(range(250))),
    (6, "read_holding_125", h("01 03 fa") + bytes(255 - i for i in range(250))),
    (7, "events", h("01 03 0a 00 2a 2d 40 17 0c 12 0c 07 ea")),
    (7, "exception", h("01 83 02")),
]


def modbus_seeds():
    # The master's first request over TCP carries transaction id 0.
    for action, name, pdu in MB_REPLIES:
        poll = action == 7
        for target, frame in (("mb_rtu_master", rtu(pdu)), ("mb_tcp_master", mbap(0, pdu))):
            records = ([rec(b"")] if poll else []) + [rec(frame)]
            write(target, name, seed(action, records, control=AFTER_POLL if poll else b"\x9f"))
    # a reply in pieces, some a pause apart without the pause check between them
    write("mb_rtu_master", "read_holding_chunks",
          seed(0, [rec(rtu(h("01 03 04 00 07 00 2a")))], control=CHUNKS))
    # the reply cut by a pause on the line: two pieces that answer nothing
    write("mb_rtu_master", "read_holding_cut_by_a_pause",
          seed(0, [rec(rtu(h("01 03 04 00 07 00 2a")))], control=CHUNKS_PAUSED))
    write("mb_tcp_master", "read_holding_chunks",
          seed(0, [rec(mbap(0, h("01 03 04 00 07 00 2a")))], control=CHUNKS))


# --- SPA-bus: replies of relay 1 ------------------------------------------------------------------


def spa(body):
    text = "<" + body + ":"
    cs = 0
    for c in text:
        cs ^= ord(c)
    return b"\n" + (text + "%02X" % cs).encode() + b"\r\n"


def spa_seeds():
    t = "spa_master"
    write(t, "read", seed(0, [rec(spa("1D:5"))]))
    write(t, "write", seed(1, [rec(spa("1A"))]))
    write(t, "time_sync", seed(2, [rec(spa("1A"))]))
    # the event poll at the timer's tick, answered with two events (time, channel, event code),
    # noise straight before the reply
    write(t, "events", seed(3, [rec(b""), rec(b"xy", noise=True), rec(spa("1D:32.345 0E1/33.001 1E2"))],
                            control=b"\xff\x1f\x9f"))
    write(t, "refused", seed(0, [rec(spa("1N:6"))]))
    write(t, "read_chunks", seed(0, [rec(spa("1D:5"))], control=CHUNKS))
    # a line that reaches the longest the master keeps (256 bytes) without its end, and one
    # more byte, which the framing cannot take
    write(t, "read_past_the_longest_line",
          seed(0, [rec(b"\n<1D:" + b"7" * 252 + b"Z")]))


# --- EtherNet/IP (ODVA Vol. 2 clause 2-4; CIP Vol. 1 clause 3-5) --------------------------------

SESSION = bytes([0x04, 0x03, 0x02, 0x01])


def rr_reply(context, service, data=b"", status=0):
    cpf = (h("00 00 00 00 00 00 02 00 00 00 00 00 b2 00")
           + (4 + len(data)).to_bytes(2, "little")
           + bytes([service | 0x80, 0, status, 0]) + bytes(data))
    return (h("6f 00") + len(cpf).to_bytes(2, "little") + SESSION + bytes(4)
            + context.to_bytes(8, "little") + bytes(4) + cpf)


FO_REPLY = (bytes.fromhex("11111111") + bytes.fromhex("22222222") + h("34 12 00 00 00 00 00 00")
            + (100000).to_bytes(4, "little") * 2 + b"\x00\x00")


def io_datagram(conn, seq, data=b"\x05"):
    return (h("02 00 02 80 08 00") + conn + seq.to_bytes(4, "little")
            + h("b1 00") + (2 + len(data)).to_bytes(2, "little") + seq.to_bytes(2, "little") + data)


def cip_seeds():
    t = "cip_master"
    write(t, "read", seed(0, [rec(rr_reply(1, 0x0E, h("34 12")))]))
    write(t, "write", seed(1, [rec(rr_reply(1, 0x10))]))
    io = [rec(io_datagram(bytes.fromhex("22222222"), n), side=True) for n in (1, 2)]
    write(t, "forward_open_io", seed(2, [rec(rr_reply(1, 0x54, FO_REPLY))] + io
                                     + [rec(b"\x00\x01\x02", side=True)]))
    write(t, "forward_open_close", seed(3, [rec(rr_reply(1, 0x54, FO_REPLY)), io[0],
                                           rec(rr_reply(2, 0x4E, h("34 12 00 00 00 00 00 00 00 00")))]))
    # the event poll at the timer's tick: one event waiting
    write(t, "events", seed(5, [rec(b""), rec(rr_reply(1, 0x0E, h("01 00")))], control=AFTER_POLL))
    write(t, "read_chunks", seed(0, [rec(rr_reply(1, 0x0E, h("34 12")))], control=CHUNKS))


if __name__ == "__main__":
    dnp3_seeds()
    iec101_seeds()
    iec103_seeds()
    mbus_seeds()
    modbus_seeds()
    spa_seeds()
    cip_seeds()
