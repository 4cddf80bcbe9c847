#!/usr/bin/env python3
"""Checks the EtherNet/IP target simulator with messages written out by hand (the requests the
master sends, as the EtherNet/IP and CIP standards lay them out), so that the end-to-end
tests of the real master can trust it: sessions, attribute services and their errors, the
event record, Forward_Open accepted and refused, the class 1 exchange, Forward_Close, and each
fault."""

import socket
import struct
import time
import unittest

from simtest import Sim

TARGET = "127.0.0.2"

REGISTER = bytes.fromhex("6500 0400" + "00" * 20 + "0100 0000")


class Target(Sim):
    """The target, with the UDP port of its class 1 I/O that it names right after READY."""

    def __init__(self, *args):
        super().__init__("cip_target.py", *args)
        self.port = int(self.ready[2])
        self.io_port = int(self.line().split()[2])


def encap(cmd, session, data=b"", status=0):
    return struct.pack("<HHII", cmd, len(data), session, status) + b"\x00" * 12 + data


def rr(session, request, timeout=1024):
    """A SendRRData message around a message router request."""
    cpf = struct.pack("<IHHHHHH", 0, timeout, 2, 0, 0, 0xB2, len(request)) + request
    return encap(0x6F, session, cpf)


def path(cls, inst, attr):
    if cls <= 255:
        return bytes([3, 0x20, cls, 0x24, inst, 0x30, attr])
    return bytes([4, 0x21, 0]) + struct.pack("<H", cls) + bytes([0x24, inst, 0x30, attr])


def get(cls, inst, attr):
    return bytes([0x0E]) + path(cls, inst, attr)


def set_(cls, inst, attr, value):
    return bytes([0x10]) + path(cls, inst, attr) + value


def point(number):
    """A connection point: the 8-bit logical segment, or the 16-bit one above 255."""
    if number <= 255:
        return bytes([0x2C, number])
    return bytes([0x2D, 0]) + struct.pack("<H", number)


def forward_open(sn, ot_params, to_params, config=199, out=150, inp=100, rpi=20000,
                 link=None, trigger=1):
    p = (bytes([1, link]) if link is not None else b"") + bytes.fromhex("3404" + "00" * 8) + \
        bytes([0x20, 4, 0x24, config]) + point(out) + point(inp)
    params = struct.pack("<BBIIHHIBBHIHIHBB", 0x0A, 0xF0, 0x11223345, 0x11223344, sn, 0x4B58,
                         0x12345678, 2, 0, 0, rpi, ot_params, rpi, to_params, trigger,
                         len(p) // 2)
    return bytes([0x54, 2, 0x20, 6, 0x24, 1]) + params + p


def forward_close(sn, out=150, inp=100):
    return bytes([0x4E, 2, 0x20, 6, 0x24, 1]) + struct.pack(
        "<BBHHIBB", 0x0A, 0xF0, sn, 0x4B58, 0x12345678, 4, 0) + bytes(
        [0x20, 4, 0x24, 0xFF, 0x2C, out, 0x2C, inp])


class Link:
    """The explicit link of one originator: reads whole encapsulation messages."""

    def __init__(self, port):
        self.s = socket.create_connection((TARGET, port), 5)
        self.buf = b""

    def send(self, data):
        self.s.sendall(data)

    def chunk(self, timeout):
        self.s.settimeout(timeout)
        try:
            return self.s.recv(65536)
        except socket.timeout:
            return None

    def message(self, timeout=3.0):
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 24:
                n = 24 + struct.unpack_from("<H", self.buf, 2)[0]
                if len(self.buf) >= n:
                    msg, self.buf = self.buf[:n], self.buf[n:]
                    return msg
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            got = self.chunk(left)
            if got == b"":
                return None
            if got:
                self.buf += got

    def register(self):
        self.send(REGISTER)
        reply = self.message()
        return struct.unpack_from("<I", reply, 4)[0]

    def request(self, session, req):
        self.send(rr(session, req))
        return router_reply(self.message())

    def close(self):
        self.s.close()


def router_reply(msg):
    """(general status, additional status words, data) of a SendRRData reply."""
    assert msg is not None, "no reply"
    assert struct.unpack_from("<HI", msg, 0)[0] == 0x6F
    assert struct.unpack_from("<I", msg, 8)[0] == 0, "encapsulation status"
    count = struct.unpack_from("<H", msg, 30)[0]
    assert count == 2 and msg[32:36] == b"\x00" * 4 and struct.unpack_from("<H", msg, 36)[0] == 0xB2
    item = msg[40:40 + struct.unpack_from("<H", msg, 38)[0]]
    status, size = item[2], item[3]
    return status, item[4:4 + 2 * size], item[4 + 2 * size:], item[0]


class SessionTest(unittest.TestCase):
    def setUp(self):
        self.sim = Target()
        self.link = Link(self.sim.port)

    def tearDown(self):
        self.link.close()
        self.sim.close()

    def test_register_session_gives_a_handle_once_per_connection(self):
        self.link.send(REGISTER)
        reply = self.link.message()
        cmd, length, handle, status = struct.unpack_from("<HHII", reply)
        self.assertEqual((cmd, length, status), (0x65, 4, 0))
        self.assertNotEqual(handle, 0)
        self.assertEqual(reply[24:], bytes.fromhex("0100 0000"))
        self.assertEqual(self.sim.reported("REGISTER"), "REGISTER %d" % handle)
        # A second session on the same connection is refused.
        self.link.send(REGISTER)
        self.assertEqual(struct.unpack_from("<I", self.link.message(), 8)[0], 0x0001)

    def test_encapsulation_errors(self):
        cases = [
            ("unsupported revision", encap(0x65, 0, bytes.fromhex("0200 0000")), 0x69),
            ("bad length", encap(0x65, 0, bytes.fromhex("0100")), 0x65),
            ("unknown command", encap(0x99, 0), 0x01),
            ("no session yet", rr(5, get(1, 1, 1)), 0x64),
        ]
        for name, msg, status in cases:
            self.link.send(msg)
            reply = self.link.message()
            self.assertEqual(struct.unpack_from("<I", reply, 8)[0], status, name)
        session = self.link.register()
        self.link.send(rr(session + 1, get(1, 1, 1)))
        self.assertEqual(struct.unpack_from("<I", self.link.message(), 8)[0], 0x64)
        # No null address item: poorly formed.
        bad = encap(0x6F, session, struct.pack("<IHHHHB", 0, 0, 1, 0xB2, 1, 0x0E))
        self.link.send(bad)
        self.assertEqual(struct.unpack_from("<I", self.link.message(), 8)[0], 0x03)
        # A request with a non-zero status is discarded without a reply.
        self.link.send(encap(0x65, 0, bytes.fromhex("0100 0000"), status=1))
        self.assertIsNone(self.link.message(0.5))

    def test_unregister_closes_the_connection_without_a_reply(self):
        session = self.link.register()
        self.link.send(encap(0x66, session))
        self.assertEqual(self.sim.reported("UNREGISTER"), "UNREGISTER %d" % session)
        self.assertIsNone(self.link.message(2.0))
        self.assertEqual(self.link.chunk(1.0), b"")


class AttributeTest(unittest.TestCase):
    def setUp(self):
        self.sim = Target()
        self.link = Link(self.sim.port)
        self.session = self.link.register()

    def tearDown(self):
        self.link.close()
        self.sim.close()

    def ask(self, req):
        return self.link.request(self.session, req)

    def test_the_masters_get_attribute_single_bytes(self):
        # Class 100, instance 1, attribute 0x93 with timeout 1024 ms, as the master sends it.
        self.sim.cmd("event 0x0141 2014 3 15 12 30 10 500")
        msg = bytearray.fromhex("6F 00 18 00 00 00 00 00" + "00" * 16 + "00 00 00 00 00 04 02 00"
                                "00 00 00 00 B2 00 08 00 0E 03 20 64 24 01 30 93")
        msg[4:8] = struct.pack("<I", self.session)
        self.link.send(bytes(msg))
        reply = self.link.message()
        self.assertEqual(reply[:4], bytes.fromhex("6F 00 16 00"))
        self.assertEqual(reply[4:8], struct.pack("<I", self.session))
        self.assertEqual(reply[24:], bytes.fromhex("00000000 0000 0200 0000 0000 B200 0600"
                                                   "8E 00 00 00 41 01"))

    def test_event_record_word_by_word_and_its_acknowledgement(self):
        self.sim.cmd("event 0x0141 2014 3 15 12 30 10 500")
        self.sim.cmd("event 0x0002 2020 1 2 3 4 5 6")
        words = [self.ask(get(100, 1, a))[2] for a in range(0x93, 0x98)]
        self.assertEqual(b"".join(words), bytes.fromhex("4101 0A7D 0C1E 030F DE07"))
        self.assertEqual(self.ask(set_(100, 1, 0x98, b"\x01"))[:3], (0, b"", b""))
        self.assertEqual(self.sim.reported("ACK"), "ACK")
        self.assertEqual(self.ask(get(100, 1, 0x93))[2], b"\x02\x00")
        self.ask(set_(100, 1, 0x98, b"\x01"))
        self.assertEqual(self.ask(get(100, 1, 0x93))[2], b"\x00\x00")
        # The record can live in a class above 255 (16-bit class segment).
        self.sim.cmd("eventclass 898")
        self.sim.cmd("event 7 2021 1 1 0 0 0 0")
        self.assertEqual(self.ask(get(898, 1, 0x93))[2], b"\x07\x00")
        self.assertEqual(self.ask(get(100, 1, 0x93))[0], 0x05)

    def test_get_and_set_with_data_or_a_general_status(self):
        self.sim.cmd("set 0x70 1 5 3412")
        self.sim.cmd("set 0x70 1 6 01020304050607 ro")
        cases = [
            ("identity vendor", get(1, 1, 1), 0, bytes.fromhex("2301")),
            ("two bytes", get(0x70, 1, 5), 0, bytes.fromhex("3412")),
            ("odd long value", get(0x70, 1, 6), 0, bytes.fromhex("01020304050607")),
            ("attribute not supported", get(1, 1, 99), 0x14, b""),
            ("unknown class", get(0x71, 1, 1), 0x05, b""),
            ("unknown instance", get(1, 2, 1), 0x16, b""),
            ("write", set_(0x70, 1, 5, bytes.fromhex("CDAB")), 0, b""),
            ("written value", get(0x70, 1, 5), 0, bytes.fromhex("CDAB")),
            ("not settable", set_(0x70, 1, 6, bytes(7)), 0x0E, b""),
            ("not enough data", set_(0x70, 1, 5, b"\x01"), 0x13, b""),
            ("too much data", set_(0x70, 1, 5, b"\x01\x02\x03"), 0x15, b""),
            ("event word not settable", set_(100, 1, 0x93, b"\x01\x00"), 0x0E, b""),
            ("ack too long", set_(100, 1, 0x98, b"\x01\x00"), 0x15, b""),
            ("service not supported", bytes([0x01]) + path(1, 1, 1)[:1] + path(1, 1, 1)[1:],
             0x08, b""),
            ("path segment error", bytes([0x0E, 1, 0x99, 0]), 0x04, b""),
            ("path size beyond the request", bytes([0x0E, 5, 0x20, 1]), 0x26, b""),
        ]
        for name, req, status, data in cases:
            got = self.ask(req)
            self.assertEqual((got[0], got[2]), (status, data), name)
            self.assertEqual(got[3], req[0] | 0x80, name)


class IOTest(unittest.TestCase):
    def setUp(self):
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.sim = Target("--peer-io-port", str(self.udp.getsockname()[1]))
        self.link = Link(self.sim.port)
        self.session = self.link.register()

    def tearDown(self):
        self.udp.close()
        self.link.close()
        self.sim.close()

    def ask(self, req):
        return self.link.request(self.session, req)

    def datagram(self, timeout=2.0):
        self.udp.settimeout(timeout)
        try:
            return self.udp.recvfrom(2048)
        except socket.timeout:
            return None, None

    def test_forward_open_exchange_and_forward_close(self):
        self.sim.cmd("assembly 100 4")
        self.sim.cmd("assembly 150 2")
        self.sim.cmd("input A1 A2 A3 A4")
        # Output: 2 data bytes with the run/idle header (2 + 4 + 2); input: 4 bytes (2 + 4).
        status, _, data, service = self.ask(forward_open(0x0102, 0x4808, 0x4806))
        self.assertEqual((status, service, len(data)), (0, 0xD4, 26))
        ot, to, sn, vendor, serial, ot_api, to_api = struct.unpack_from("<IIHHIII", data)
        self.assertEqual((to, sn, vendor, serial, ot_api, to_api),
                         (0x11223344, 0x0102, 0x4B58, 0x12345678, 20000, 20000))
        self.assertNotEqual(ot, 0x11223345)  # the target chooses the O->T id
        line = self.sim.reported("FWDOPEN")
        self.assertIn("otparams=4808 toparams=4806 config=199 out=150 in=100 link=-", line)

        # Input datagrams at the interval, from the target's address and I/O port.
        stamps, seqs = [], []
        for _ in range(5):
            dgram, peer = self.datagram()
            self.assertEqual(peer, (TARGET, self.sim.io_port))
            stamps.append(time.monotonic())
            head = struct.unpack_from("<HHHIIHH", dgram)
            self.assertEqual(head[:4], (2, 0x8002, 8, 0x11223344))
            self.assertEqual(head[5:], (0xB1, 6))
            self.assertEqual(dgram[20:], bytes.fromhex("A1 A2 A3 A4"))
            seqs.append(head[4])
            # Answer each with one output datagram.
            self.udp.sendto(struct.pack("<HHHIIHHHI", 2, 0x8002, 8, ot, head[4] + 1, 0xB1, 8,
                                        1, 1) + b"\xC1\xC2", (TARGET, self.sim.io_port))
            self.assertEqual(self.sim.reported("OUT"),
                             "OUT id=%08X seq=%d count=1 run=1 data=C1 C2" % (ot, head[4] + 1))
        self.assertEqual(seqs, list(range(seqs[0], seqs[0] + 5)))
        self.assertLess(stamps[-1] - stamps[0], 4 * 0.020 + 1.0)

        # A wrong size and a stale sequence number are not taken.
        self.udp.sendto(struct.pack("<HHHIIHHH", 2, 0x8002, 8, ot, 1000, 0xB1, 2, 1),
                        (TARGET, self.sim.io_port))
        self.assertTrue(self.sim.reported("BADOUT size"))
        self.udp.sendto(struct.pack("<HHHIIHHHI", 2, 0x8002, 8, ot, seqs[0], 0xB1, 8, 1, 1) +
                        b"\x00\x00", (TARGET, self.sim.io_port))
        self.assertTrue(self.sim.reported("BADOUT stale"))

        status, _, data, service = self.ask(forward_close(0x0102))
        self.assertEqual((status, service), (0, 0xCE))
        self.assertEqual(data, struct.pack("<HHIBB", 0x0102, 0x4B58, 0x12345678, 0, 0))
        self.assertEqual(self.sim.reported("FWDCLOSE"), "FWDCLOSE sn=258")
        time.sleep(0.1)
        while self.datagram(0.05)[0] is not None:
            pass
        self.assertEqual(self.datagram(0.3), (None, None))
        # Closing it again: connection not found.
        status, ext, _, _ = self.ask(forward_close(0x0102))
        self.assertEqual((status, ext), (0x01, bytes.fromhex("0701")))

    def test_forward_open_with_16_bit_connection_points(self):
        self.sim.cmd("assembly 300 2")
        self.sim.cmd("assembly 1279 3")
        status, _, data, _ = self.ask(forward_open(0x0105, 0x4808, 0x4805, out=300, inp=1279))
        self.assertEqual((status, len(data)), (0, 26))
        self.assertIn("config=199 out=300 in=1279", self.sim.reported("FWDOPEN"))
        dgram, _ = self.datagram()
        self.assertEqual(len(dgram), 18 + 2 + 3)

    def test_late_forward_open_reply_comes_after_the_inputs(self):
        self.sim.cmd("once late 500")
        self.link.send(rr(self.session, forward_open(0x0103, 0x4807, 0x4803)))
        sent = time.monotonic()
        # The connection is open at once: its inputs come before the reply.
        dgram, _ = self.datagram()
        self.assertEqual(struct.unpack_from("<I", dgram, 6)[0], 0x11223344)
        self.assertIsNone(self.link.message(0.2))
        status, _, data, service = router_reply(self.link.message(2.0))
        self.assertGreaterEqual(time.monotonic() - sent, 0.45)
        self.assertEqual((status, service, len(data)), (0, 0xD4, 26))

    def test_forward_open_refusals(self):
        self.sim.cmd("assembly 100 4")
        cases = [
            ("output size without the header", forward_open(1, 0x4803, 0x4806), 0x0127),
            ("input size", forward_open(2, 0x4807, 0x4807), 0x0128),
            ("size carried into the variable bit", forward_open(3, 0x4A07, 0x4806), 0x0109),
            ("multicast", forward_open(4, 0x2807, 0x4806), 0x0108),
            ("class 3", forward_open(5, 0x4807, 0x4806, trigger=3), 0x0103),
            ("no such assembly", forward_open(6, 0x4807, 0x4806, inp=101), 0x012B),
            ("no such configuration", forward_open(7, 0x4807, 0x4806, config=7), 0x0129),
            ("RPI too short", forward_open(8, 0x4807, 0x4806, rpi=10), 0x0111),
        ]
        for name, req, ext in cases:
            status, add, data, _ = self.ask(req)
            self.assertEqual((status, add), (0x01, struct.pack("<H", ext)), name)
            self.assertEqual(len(data), 10, name)
        self.sim.cmd("fwdopen refuse 0x0113")
        status, add, _, _ = self.ask(forward_open(9, 0x4807, 0x4806))
        self.assertEqual((status, add), (0x01, bytes.fromhex("1301")))
        self.sim.cmd("fwdopen accept")
        # With a port segment, then the same triple again: connection in use.
        self.assertEqual(self.ask(forward_open(9, 0x4807, 0x4806, link=3))[0], 0)
        self.assertIn("link=3", self.sim.reported("FWDOPEN"))
        status, add, _, _ = self.ask(forward_open(9, 0x4807, 0x4806))
        self.assertEqual((status, add), (0x01, bytes.fromhex("0001")))

    def test_an_output_assembly_has_one_owner(self):
        self.assertEqual(self.ask(forward_open(0x0201, 0x4807, 0x4803))[0], 0)
        # Another connection to the same output assembly: ownership conflict.
        status, add, _, _ = self.ask(forward_open(0x0202, 0x4807, 0x4803))
        self.assertEqual((status, add), (0x01, bytes.fromhex("0601")))
        self.assertEqual(self.ask(forward_close(0x0201))[0], 0)
        self.assertEqual(self.ask(forward_open(0x0202, 0x4807, 0x4803))[0], 0)

    def test_io_faults_and_the_connection_timeout(self):
        self.assertEqual(self.ask(forward_open(1, 0x4807, 0x4803, rpi=50000))[0], 0)
        self.assertEqual(len(self.datagram()[0]), 21)
        self.sim.cmd("io short")
        self.assertEqual(len(self.datagram()[0]), 11)
        self.sim.cmd("io long")
        dgram = self.datagram()[0]
        self.assertEqual(struct.unpack_from("<H", dgram, 16)[0], 0xFFFF)
        self.sim.cmd("io stop")
        time.sleep(0.1)
        while self.datagram(0.05)[0] is not None:
            pass
        self.assertEqual(self.datagram(0.3), (None, None))
        self.sim.cmd("io none")
        # Never answered: the connection times out (10 s before the first output datagram).
        self.assertTrue(self.sim.reported("TIMEOUT sn=1", timeout=15.0))


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.sim = Target()
        self.link = Link(self.sim.port)
        self.session = self.link.register()
        self.sim.cmd("set 0x70 1 5 3412")

    def tearDown(self):
        self.link.close()
        self.sim.close()

    def test_split_reply_arrives_in_two_pieces(self):
        self.sim.cmd("once split 400")
        self.link.send(rr(self.session, get(0x70, 1, 5)))
        first = self.link.chunk(2.0)
        self.assertEqual(len(first), 10)
        self.assertIsNone(self.link.chunk(0.2))
        rest = self.link.chunk(2.0)
        self.assertEqual(router_reply(first + rest)[2], bytes.fromhex("3412"))

    def test_join_writes_two_replies_at_once(self):
        self.sim.cmd("once join")
        self.link.send(rr(self.session, get(0x70, 1, 5)))
        self.assertIsNone(self.link.chunk(0.5))
        self.link.send(rr(self.session, get(1, 1, 1)))
        both = self.link.chunk(2.0)
        time.sleep(0.2)
        self.assertEqual(len(both), 2 * 46)
        self.assertEqual(router_reply(both[:46])[2], bytes.fromhex("3412"))
        self.assertEqual(router_reply(both[46:])[2], bytes.fromhex("2301"))

    def test_silence_garbage_status_and_noise(self):
        self.sim.cmd("once silence")
        self.link.send(rr(self.session, get(0x70, 1, 5)))
        self.assertIsNone(self.link.message(0.5))
        self.sim.cmd("once garbage")
        self.link.send(rr(self.session, get(0x70, 1, 5)))
        junk = self.link.message()
        self.assertEqual(struct.unpack_from("<HH", junk), (0x00FE, 20))
        self.assertEqual(router_reply(self.link.message())[2], bytes.fromhex("3412"))
        self.sim.cmd("once status 0x65")
        self.link.send(rr(self.session, get(0x70, 1, 5)))
        self.assertEqual(struct.unpack_from("<I", self.link.message(), 8)[0], 0x65)
        self.sim.cmd("once noise 37")
        self.link.send(rr(self.session, get(0x70, 1, 5)))
        time.sleep(0.3)
        self.assertEqual(len(self.link.chunk(1.0)), 37)


if __name__ == "__main__":
    unittest.main()
