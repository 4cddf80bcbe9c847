#!/usr/bin/env python3
"""Checks the IEC 60870-5-101 station simulator against a tiny primary station written here, so
that the end-to-end tests of the real master can trust it. Requests are written out as bytes
(the worked frames of IEC 60870-5-101 practice), not built with the simulator's own encoder."""

import os
import socket
import time
import unittest

from simtest import Sim, fd_chunks, have_socat, read_reply, serial_sim, udp_sim

STATION = "iec101_station.py"

RESET = bytes.fromhex("1040014116")
STATUS = bytes.fromhex("1049014A16")
ACK = bytes.fromhex("1000010116")
ACK_ACD = bytes.fromhex("1020012116")
NODATA = bytes.fromhex("1009010A16")
# The general interrogation to link address 1, common address 1, FCB set.
GI = bytes.fromhex("680909687301640106010000 14F416".replace(" ", ""))


def poll(fcb):
    c = 0x5A | (0x20 if fcb else 0)
    return bytes([0x10, c, 0x01, (c + 1) & 0xFF, 0x16])


def user_data(fcb, asdu):
    body = bytes([0x53 | (0x20 if fcb else 0), 0x01]) + asdu
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])


class Link:
    """A TCP connection to the simulator that reads whole FT1.2 frames or E5."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=3)
        self.buf = b""

    def ask(self, frame, expect_reply=True):
        self.sock.sendall(frame)
        return self.frame() if expect_reply else None

    def frame(self, timeout=3.0):
        end = time.monotonic() + timeout
        while True:
            n = self.length()
            if n and len(self.buf) >= n:
                f, self.buf = self.buf[:n], self.buf[n:]
                return f
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return None
            self.buf += data

    def length(self):
        if not self.buf:
            return 0
        if self.buf[0] == 0xE5:
            return 1
        if self.buf[0] == 0x10:
            return 5
        if self.buf[0] == 0x68 and len(self.buf) >= 2:
            return self.buf[1] + 6
        return 0

    def close(self):
        self.sock.close()


class StationTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim(STATION, "--link", "tcp", "--ll-size", "1", "--ca-size", "1",
                       "--ioa-size", "2")
        self.link = Link(int(self.sim.ready[2]))
        self.fcb = True

    def tearDown(self):
        self.link.close()
        self.sim.close()

    def start(self):
        self.assertEqual(self.link.ask(RESET), ACK)
        self.fcb = True

    def send(self, asdu):
        reply = self.link.ask(user_data(self.fcb, asdu))
        self.fcb = not self.fcb
        return reply

    def poll(self):
        reply = self.link.ask(poll(self.fcb))
        self.fcb = not self.fcb
        return reply

    def asdus(self):
        """Polls class 1 until no data: the ASDUs received."""
        got = []
        while True:
            r = self.poll()
            self.assertIsNotNone(r)
            if r in (NODATA, b"\xE5"):
                return got
            self.assertEqual(r[0], 0x68)
            self.assertEqual(r[4] & 0x0F, 8)
            self.assertEqual(sum(r[4:-2]) & 0xFF, r[-2])
            got.append(r[6:-2])

    def test_reset_status_and_no_data(self):
        self.assertEqual(self.link.ask(STATUS), bytes.fromhex("100B010C16"))
        # Frames with FCV before a reset are not taken.
        self.assertIsNone(self.link.ask(poll(True), expect_reply=False) or self.link.frame(0.3))
        self.start()
        self.assertEqual(self.poll(), NODATA)

    def test_general_interrogation_sq0_and_sq1(self):
        self.start()
        self.assertEqual(self.link.ask(GI), ACK_ACD)
        self.fcb = False
        got = self.asdus()
        self.assertEqual(got[0].hex(), "640107010000" + "14")
        self.assertEqual(got[1].hex(), "01041401" + "010001" "020000" "030001" "040000")
        self.assertEqual(got[2][:4].hex(), "03021401")
        self.assertEqual(got[-1].hex(), "64010a010000" + "14")
        self.sim.cmd("sq on")
        self.send(bytes.fromhex("64010601000014"))
        got = self.asdus()
        # One IOA, then four single-point elements.
        self.assertEqual(got[1].hex(), "01841401" "0100" "01000100")
        self.assertEqual(got[2].hex(), "03821401" "0a00" "0102")

    def test_interrogation_as_class_2_data(self):
        self.start()
        self.sim.cmd("giclass 2")
        self.sim.cmd("gisize 50")
        self.sim.cmd("fault e5")
        # The confirmation waits as class 1: ACD is set, so no E5 (it cannot carry ACD).
        self.assertEqual(self.link.ask(GI), ACK_ACD)
        self.fcb = False
        self.assertEqual([a.hex() for a in self.asdus()], ["640107010000" "14"])
        got = []
        while True:
            c = 0x5B | (0x20 if self.fcb else 0)
            r = self.link.ask(bytes([0x10, c, 0x01, (c + 1) & 0xFF, 0x16]))
            self.fcb = not self.fcb
            if r == b"\xE5":
                break
            self.assertEqual(r[4], 0x08)  # user data, no ACD
            got.append(r[6:-2])
        # 54 single points in two ASDUs (at most 40 objects each), then the rest, and the
        # termination last.
        self.assertEqual([a[:2].hex() for a in got], ["0128", "010e", "0302", "0901", "0b01",
                                                      "6401"])
        self.assertEqual(got[-1].hex(), "64010a010000" "14")

    def test_interrogation_packing(self):
        """giper caps the objects of an interrogation ASDU; the number field of the VSQ has 7
        bits, so more than 127 is refused."""
        self.start()
        self.sim.cmd("gisize 21")
        self.sim.cmd("giper 10")
        self.assertEqual(self.link.ask(GI), ACK_ACD)
        self.fcb = False
        got = self.asdus()
        # Confirmation; 25 single points as 10, 10, 5; the other kinds; termination.
        self.assertEqual([a[:2].hex() for a in got[:4]], ["6401", "010a", "010a", "0105"])
        self.assertEqual(got[1][4:7].hex(), "010001")  # IOA 1, SPI 1
        self.assertEqual(got[3][-3:].hex(), "fd0300")  # IOA 1021, the last of gisize 21
        self.assertEqual(got[-1].hex(), "64010a010000" "14")
        for bad in ("giper 0", "giper 128"):
            self.assertTrue(self.sim.cmd(bad).startswith("ERR"), bad)

    def test_interrogation_refusals(self):
        self.start()
        cases = [("64010601000015", "64014701000015"),   # QOI 21: negative confirmation
                 ("64010301000014", "64016d01000014"),   # cause 3: unknown cause
                 ("64010602000014", "64016e02000014"),   # common address 2
                 ("64010601050014", "64016f01050014"),   # IOA 5
                 ("0d010601000000000000", "0d016c01000000000000")]  # type 13: unknown type
        for req, rsp in cases:
            self.send(bytes.fromhex(req))
            self.assertEqual([a.hex() for a in self.asdus()], [rsp], req)

    def test_counter_interrogation(self):
        self.start()
        self.send(bytes.fromhex("65010601000045"))
        got = [a.hex() for a in self.asdus()]
        self.assertEqual(got, ["65010701000045", "0f0125012800d204000000", "65010a01000045"])

    def test_read(self):
        self.start()
        self.sim.cmd("set sva 30 -2")
        for ioa, rsp in (("0200", "010105010200" "00"), ("1e00", "0b0105011e00" "feff00"),
                         ("6300", "66016f016300")):
            self.send(bytes.fromhex("66010501") + bytes.fromhex(ioa))
            self.assertEqual([a.hex() for a in self.asdus()], [rsp])

    def test_commands(self):
        self.start()
        ioa = "0188"  # 34817
        sel, exe = "2d010601" + ioa + "81", "2d010601" + ioa + "01"
        self.send(bytes.fromhex(sel))
        self.assertEqual([a.hex() for a in self.asdus()], ["2d010701" + ioa + "81"])
        self.send(bytes.fromhex(exe))
        self.assertEqual([a.hex() for a in self.asdus()],
                         ["2d010701" + ioa + "01", "2d010a01" + ioa + "01"])
        self.sim.wait_for("CMD SELECT typ=45 ioa=34817 value=1 result=pos")
        self.sim.wait_for("CMD EXECUTE typ=45 ioa=34817 value=1 result=pos")
        # A refused select, an execute without a select on a select-before-operate station,
        # a double command with a value not permitted, an unknown point.
        self.sim.cmd("selectfail on")
        self.sim.cmd("sbo on")
        cases = [("2e010601" + ioa + "82", "2e014701" + ioa + "82"),
                 ("2e010601" + ioa + "02", "2e014701" + ioa + "02"),
                 ("2e010601" + ioa + "03", "2e014701" + ioa + "03"),
                 ("2e0106010500" + "02", "2e016f010500" + "02")]
        for req, rsp in cases:
            self.send(bytes.fromhex(req))
            self.assertEqual([a.hex() for a in self.asdus()], [rsp], req)
        self.sim.cmd("selectfail off")
        self.sim.cmd("execfail on")
        self.send(bytes.fromhex("2e010601" + ioa + "82"))
        self.send(bytes.fromhex("2e010601" + ioa + "02"))
        self.assertEqual([a.hex() for a in self.asdus()],
                         ["2e010701" + ioa + "82", "2e014701" + ioa + "02"])

    def test_clock_and_events(self):
        self.start()
        self.send(bytes.fromhex("670106010000" "2a762d8d3d090e"))
        self.sim.wait_for("CLOCK 2014-09-29 13:45:30.250 su=1")
        self.assertEqual([a.hex() for a in self.asdus()], ["670107010000" "2a762d8d3d090e"])
        self.sim.cmd("event sp 5 1")
        self.sim.cmd("event it 7 -1 cp24")
        got = self.asdus()
        self.assertEqual(got[0][:7].hex(), "1e01030105" "0001")
        self.assertEqual(len(got[0]), 7 + 7)
        self.assertEqual(got[1][:11].hex(), "10010301" "0700" "ffffffff00")
        self.assertEqual(len(got[1]), 11 + 3)

    def test_repeat_is_answered_again_not_carried_out_again(self):
        self.start()
        self.sim.cmd("event sp 5 1")
        self.sim.cmd("event sp 6 0")
        first = self.link.ask(poll(True))
        again = self.link.ask(poll(True))
        self.assertEqual(first, again)
        self.sim.wait_for("RXLINK fcb=1 fcv=1 func=10 addr=1 len=0 repeat")
        second = self.link.ask(poll(False))
        self.assertNotEqual(second, first)
        self.assertEqual(second[6:13].hex(), "1e01030106" "0000")

    def test_faults(self):
        self.start()
        self.sim.cmd("fault e5")
        self.assertEqual(self.link.ask(RESET), b"\xE5")
        self.assertEqual(self.link.ask(poll(True)), b"\xE5")
        self.sim.cmd("fault dfc")
        self.assertEqual(self.link.ask(STATUS), bytes.fromhex("101B011C16"))
        self.sim.cmd("fault none")
        self.assertEqual(self.link.ask(STATUS), bytes.fromhex("100B010C16"))
        self.sim.cmd("once silence")
        self.assertIsNone(self.link.ask(STATUS, expect_reply=False) or self.link.frame(0.3))
        self.sim.cmd("once drop")
        self.link.sock.sendall(STATUS)
        time.sleep(0.3)
        self.assertEqual(len(self.link.sock.recv(100)), 4)
        self.sim.cmd("once add")
        self.link.sock.sendall(STATUS)
        time.sleep(0.3)
        self.assertEqual(self.link.sock.recv(100).hex(), "100b00010c16")
        # Byte 2 of the next variable frame: fixed replies before it go out whole.
        self.sim.cmd("event sp 5 1")
        self.sim.cmd("once drop 2")
        self.assertEqual(self.link.ask(STATUS), bytes.fromhex("102B012C16"))
        self.link.sock.sendall(poll(False))
        time.sleep(0.3)
        cut = self.link.sock.recv(100)
        self.assertEqual(cut[:5].hex(), "6810680801")
        self.assertEqual(len(cut), 0x10 + 5)
        self.assertEqual(self.link.ask(poll(True)), NODATA)

    def test_unsound_frames_are_ignored(self):
        for bad, reason in ((bytes.fromhex("1040014216"), "BAD checksum"),
                            (bytes.fromhex("1040014117"), "BAD end"),
                            (bytes.fromhex("1040024216"), "RXLINK fcb=0 fcv=0 func=0 addr=2"),
                            (bytes.fromhex("1000010116"), "RXLINK fcb=0 fcv=0 func=0 addr=1 len=0 ignored")):
            self.assertIsNone(self.link.ask(bad, expect_reply=False) or self.link.frame(0.3))
            self.sim.wait_for(reason)
        self.start()


class OtherLinksTest(unittest.TestCase):
    def test_udp(self):
        with udp_sim(STATION, "--ll-size", "2") as (_, udp):
            self.assertEqual(udp.ask(bytes.fromhex("104001004116")).hex(), "100001000116")

    @unittest.skipUnless(have_socat(), "socat not installed")
    def test_serial(self):
        with serial_sim(STATION, "--ll-size", "1") as (_, fd):
            os.write(fd, RESET)
            self.assertEqual(read_reply(fd_chunks(fd), 5, 0.2), ACK)


if __name__ == "__main__":
    unittest.main()
