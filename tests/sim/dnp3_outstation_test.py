#!/usr/bin/env python3
"""Checks the DNP3 outstation simulator against a tiny master written here, so that the
end-to-end tests of the real master can trust it. Frames are checked against the worked
examples of IEEE 1815 style frames (independent vectors), not only against the simulator's own
encoder."""

import os
import socket
import struct
import time
import unittest

import dnp3_outstation as sim
from simtest import (Sim, fd_chunks, have_socat, read_reply, serial_sim, socket_chunks,
                     udp_sim)

OUTSTATION = "dnp3_outstation.py"


class Master:
    """A minimal master: builds requests, gathers the responses' link frames."""

    def __init__(self, send, recv):
        self.send, self.recv = send, recv
        self.parser = sim.LinkParser()
        self.tseq = 0
        self.frames = []

    def request(self, app, seq=None):
        th = 0xC0 | self.tseq
        self.tseq = (self.tseq + 1) & 0x3F
        self.send(sim.link_frame(0xC4, 1, 255, bytes([th]) + app))

    def read_frames(self, n, timeout=3.0):
        end = time.monotonic() + timeout
        while len(self.frames) < n and time.monotonic() < end:
            data = self.recv(end - time.monotonic())
            if data:
                self.frames += self.parser.feed(data)
        got, self.frames = self.frames[:n], self.frames[n:]
        return got

    def fragment(self, timeout=3.0):
        """The user data of one whole fragment (segments FIR..FIN)."""
        body = bytearray()
        while True:
            fr = self.read_frames(1, timeout)
            if not fr:
                raise TimeoutError("no frame")
            ctrl, dest, src, user = fr[0]
            th = user[0]
            if th & 0x40:
                body = bytearray()
            body += user[1:]
            if th & 0x80:
                return bytes(body)


class CrcAndFrames(unittest.TestCase):
    def test_crc_check_value_and_worked_frames(self):
        self.assertEqual(sim.crc16(b"123456789"), 0xEA82)
        self.assertEqual(sim.link_frame(0xC4, 1, 255, bytes.fromhex("C0C0013C0106")),
                         bytes.fromhex("05640BC40100FF007CF1C0C0013C0106FF50"))
        self.assertEqual(sim.link_frame(0xC9, 1, 255), bytes.fromhex("056405C90100FF002EFA"))

    def test_parser_resynchronises_after_garbage_and_bad_crc(self):
        good = sim.link_frame(0x44, 255, 1, bytes(range(40)))
        bad = bytearray(good)
        bad[15] ^= 0xFF
        p = sim.LinkParser()
        frames = p.feed(b"\x00\x05\x99" + bytes(bad) + good[:7])
        frames += p.feed(good[7:])
        self.assertEqual(len(frames), 1)
        self.assertEqual(frames[0][3], bytes(range(40)))


class OverTcp(unittest.TestCase):
    def setUp(self):
        self.sim = Sim(OUTSTATION, "--link", "tcp")
        self.sock = socket.create_connection(("127.0.0.1", int(self.sim.ready[2])))
        self.m = Master(self.sock.sendall, socket_chunks(self.sock))

    def tearDown(self):
        self.sock.close()
        self.sim.close()

    def test_class0_read_returns_every_static_group(self):
        self.m.request(bytes.fromhex("C1013C0106"))
        frag = self.m.fragment()
        self.assertEqual(frag[0] & 0x0F, 1)
        self.assertEqual(frag[1], 0x81)
        objs = frag[4:]
        # group 1 variation 2, points 0-9, flags with bit 7 for every third point
        self.assertEqual(objs[:5], bytes([1, 2, 0, 0, 9]))
        self.assertEqual(objs[5:15], bytes([0x81, 1, 1, 0x81, 1, 1, 0x81, 1, 1, 0x81]))
        self.assertIn(bytes([30, 1, 0, 0, 3, 1]) + struct.pack("<i", -5), objs)

    def test_single_point_reads_and_unknown_points(self):
        self.sim.cmd("set ai 2 -5")
        self.sim.cmd("var ai 2")
        self.m.request(bytes.fromhex("C2011E00000202"))
        frag = self.m.fragment()
        self.assertEqual(frag[4:], bytes.fromhex("1E02000202 01FBFF".replace(" ", "")))
        self.m.request(bytes.fromhex("C3011E00006363"))
        frag = self.m.fragment()
        self.assertEqual(frag[3] & 0x04, 0x04)  # parameter error, no objects
        self.assertEqual(len(frag), 4)

    def test_time_write(self):
        self.m.request(bytes.fromhex("C30232010701002E93020000"))
        frag = self.m.fragment()
        self.assertEqual(frag[:2], bytes([0xC3, 0x81]))
        self.assertEqual(self.sim.wait_for("TIME"), "TIME ms=43200000")
        # An outstation whose clock cannot be set refuses it with IIN2.0.
        self.sim.cmd("clock off")
        self.m.request(bytes.fromhex("C40232010701002E93020000"))
        self.assertEqual(self.m.fragment(), bytes.fromhex("C4818001"))
        # Lost events are said in every response.
        self.sim.cmd("overflow on")
        self.m.request(bytes.fromhex("C5013C0106"))
        self.assertEqual(self.m.fragment()[3] & 0x08, 0x08)

    def test_select_operate_and_direct_operate(self):
        crob = bytes.fromhex("0C011701 03" "41010A00000000000000 00".replace(" ", ""))
        self.m.request(bytes([0xC4, 3]) + crob)
        self.assertEqual(self.m.fragment()[4:], crob)
        self.m.request(bytes([0xC5, 4]) + crob)
        self.assertEqual(self.m.fragment()[4:], crob)
        self.assertIn("status=0", self.sim.wait_for("OPERATE"))
        self.sim.cmd("cmdstatus 4")
        self.m.request(bytes([0xC7, 5]) + crob)
        self.assertEqual(self.m.fragment()[-1], 4)

    def test_commands_in_forms_the_subset_tables_do_not_give_are_refused(self):
        body = bytes.fromhex("41010A0000000000000000")
        cases = [  # (name, objects, refused)
            ("range 0x00", bytes.fromhex("0C010003 03") + body, True),
            ("range 0x01", bytes.fromhex("0C01010300 0300") + body, True),
            ("count 0x07", bytes.fromhex("0C010701") + body, True),
            ("count, 1-octet index 0x17", bytes.fromhex("0C01170103") + body, False),
            ("count, 2-octet index 0x28", bytes.fromhex("0C0128010003 00") + body, False),
        ]
        for seq, (name, objs, refused) in enumerate(cases):
            for func in (3, 5):
                with self.subTest(name=name, func=func):
                    self.m.request(bytes([0xC0 | seq, func]) + objs)
                    frag = self.m.fragment()
                    if refused:
                        self.assertEqual(frag[3] & 0x04, 0x04)  # IIN2.2
                        self.assertEqual(frag[4:], b"")
                        self.assertEqual(self.sim.wait_for("REFUSED"),
                                         "REFUSED func=%d qual=%02X" % (func, objs[2]))
                    else:
                        self.assertEqual(frag[3], 0)
                        self.assertEqual(frag[4:], objs)
                        self.sim.wait_for({3: "SELECT", 5: "DIRECT"}[func])
        # nothing refused ever ran
        self.sim.cmd("quit")
        self.assertFalse([ln for ln in self.sim.lines if ln.startswith(("SELECT", "DIRECT"))])

    def test_operate_runs_only_right_after_its_select(self):
        crob = bytes.fromhex("0C01170103" "41010A0000000000000000")
        other = bytes.fromhex("0C01170102" "41010A0000000000000000")
        cases = [  # (name, requests between select (seq 0) and operate, operate seq, objects)
            ("right after", [], 1, crob, 0),
            ("without a select", None, 1, crob, 2),
            ("after a read in between", [bytes.fromhex("C1013C0106")], 2, crob, 2),
            ("another point", [], 1, other, 2),
            ("sequence not the next", [], 3, crob, 2),
        ]
        for name, between, oseq, objs, status in cases:
            with self.subTest(name=name):
                if between is not None:
                    self.m.request(bytes([0xC0, 3]) + crob)
                    self.assertEqual(self.m.fragment()[-1], 0)
                    for req in between:
                        self.m.request(req)
                        self.m.fragment()
                self.m.request(bytes([0xC0 | oseq, 4]) + objs)
                self.assertEqual(self.m.fragment()[-1], status)
                self.assertIn("status=%d" % status, self.sim.wait_for("OPERATE"))

    def test_restart_indication_until_the_master_clears_it(self):
        self.m.request(bytes.fromhex("C1013C0106"))
        self.assertEqual(self.m.fragment()[2] & 0x80, 0x80)  # IIN1.7
        self.m.request(bytes.fromhex("C2025001000707 00"))   # write IIN1.7 := 0
        self.assertEqual(self.m.fragment()[2] & 0x80, 0)
        self.assertEqual(self.sim.wait_for("RESTART"), "RESTART cleared")

    def test_large_response_waits_for_each_fragments_confirm(self):
        self.sim.cmd("points ai 500")
        self.m.request(bytes.fromhex("C5013C0106"))
        seqs, objs = [], b""
        while True:
            frag = self.m.fragment()
            ctrl = frag[0]
            self.assertLessEqual(len(frag), 2048)
            seqs.append(ctrl & 0x0F)
            objs += frag[4:]
            self.assertEqual(ctrl & 0x80 != 0, len(seqs) == 1)  # FIR on the first only
            if ctrl & 0x40:
                self.assertEqual(ctrl & 0x20, 0)  # no events: the last asks for nothing
                break
            self.assertEqual(ctrl & 0x20, 0x20)
            # nothing more comes before the confirm
            self.assertEqual(self.m.read_frames(1, timeout=0.3), [])
            self.m.request(bytes([0xC0 | (ctrl & 0x0F), 0x00]))
        self.assertEqual(seqs, [5, 6])
        # 500 analog inputs, each 5 octets, in headers that cut the range between fragments
        self.assertEqual(objs.count(b"\x01\x00\x00\x00\x00") >= 1, True)
        self.assertGreater(len(objs), 2500)

    def test_unconfirmed_fragment_ends_the_response(self):
        self.sim.cmd("points ai 500")
        self.sim.cmd("conftimeout 300")
        self.m.request(bytes.fromhex("C1013C0106"))
        self.assertEqual(self.m.fragment()[0] & 0xC0, 0x80)
        self.assertEqual(self.sim.wait_for("ABANDONED"), "ABANDONED seq=1")
        self.assertEqual(self.m.read_frames(1, timeout=0.3), [])

    def test_events_of_every_kind_with_common_time_and_resent_until_confirmed(self):
        self.sim.cmd("evtqual 17")
        self.sim.cmd("var bievt 3")
        for ev in ("bi 3 1 t=43201000", "bi 7 0 t=43200500", "dbi 2 2 t=0", "bo 1 1 t=0",
                   "bocmd 1 1 t=0", "counter 0 7 t=0", "frozen 2 9 t=0", "ai 4 -5 t=0",
                   "fai 1 1.5 t=0", "ao 0 -16 class=2 t=0", "aocmd 0 16 class=3 t=0",
                   "octet 5 4F4B class=3 t=0"):
            self.sim.cmd("event " + ev)
        self.m.request(bytes.fromhex("C2013C02063C03063C0406"))
        frag = self.m.fragment()
        self.assertEqual(frag[0], 0xE2)
        objs = frag[4:]
        # g51v1 with the earliest time, then g2v3 with offsets from it
        self.assertEqual(objs[:10], bytes.fromhex("33010701") + sim.time48(43200500))
        self.assertEqual(objs[10:22], bytes.fromhex("02031702 03 81 F401 07 01 0000"
                                                    .replace(" ", "")))
        for hdr in ("04021701", "0B021701", "0D021701", "16011701", "17011701", "20031701",
                    "21011701", "2A011701", "2B011701", "6F021701"):
            self.assertIn(bytes.fromhex(hdr), objs)
        # not confirmed: the same events come again
        self.m.request(bytes.fromhex("C3013C02063C03063C0406"))
        again = self.m.fragment()
        self.assertEqual(again[4:], objs)
        self.m.request(bytes([0xC3, 0x00]))
        self.sim.wait_for("CONFIRM")
        self.m.request(bytes.fromhex("C4013C02063C03063C0406"))
        self.assertEqual(self.m.fragment()[4:], b"")

    def test_unconfirmed_unsolicited_response_is_sent_again(self):
        self.sim.cmd("conftimeout 300")
        self.sim.cmd("event bi 1 1 t=0")
        self.sim.cmd("unsol")
        first = self.m.fragment()
        self.assertEqual(self.sim.wait_for("UNSOLRETRY"), "UNSOLRETRY seq=0")
        self.assertEqual(self.m.fragment(), first)
        self.m.request(bytes([0xD0, 0x00]))
        self.sim.wait_for("CONFIRM")
        self.assertEqual(self.m.read_frames(1, timeout=0.6), [])

    def test_lost_confirm_brings_the_same_unsolicited_response_again(self):
        self.sim.cmd("conftimeout 300")
        self.sim.cmd("event bi 1 1 t=0")
        self.sim.cmd("loseconf 1")
        self.sim.cmd("unsol")
        first = self.m.fragment()
        self.m.request(bytes([0xD0, 0x00]))
        self.assertEqual(self.sim.wait_for("LOSTCONFIRM"), "LOSTCONFIRM seq=0 uns=1")
        self.assertEqual(self.sim.wait_for("UNSOLRETRY"), "UNSOLRETRY seq=0")
        self.assertEqual(self.m.fragment(), first)
        self.m.request(bytes([0xD0, 0x00]))
        self.assertEqual(self.sim.wait_for("CONFIRM"), "CONFIRM seq=0 uns=1")
        self.assertEqual(self.m.read_frames(1, timeout=0.6), [])

    def test_virtual_terminal_event_is_kept_until_confirmed(self):
        # IEEE 1815 annex A: group 113, the variation is the octet count
        self.sim.cmd("evtqual 17")
        self.sim.cmd("event vt 0 6F6B0D0A")
        self.m.request(bytes.fromhex("C2013C02063C03063C0406"))
        frag = self.m.fragment()
        self.assertEqual(frag[0], 0xE2)
        self.assertEqual(frag[4:], bytes.fromhex("71041701006F6B0D0A"))
        self.m.request(bytes.fromhex("C3013C02063C03063C0406"))
        self.assertEqual(self.m.fragment()[4:], frag[4:])
        self.m.request(bytes([0xC3, 0x00]))
        self.sim.wait_for("CONFIRM")
        self.m.request(bytes.fromhex("C4013C02063C03063C0406"))
        self.assertEqual(self.m.fragment()[4:], b"")

    def test_event_poll_asks_for_confirm_and_confirm_clears(self):
        self.sim.cmd("evtqual 17")
        self.sim.cmd("var bievt 1")
        self.sim.cmd("event bi 3 1")
        self.sim.cmd("event bi 7 0 class=2")
        self.m.request(bytes.fromhex("C2013C02063C03063C0406"))
        frag = self.m.fragment()
        self.assertEqual(frag[0], 0xE2)
        self.assertEqual(frag[4:], bytes.fromhex("0201170203810701"))
        self.m.request(bytes([0xC2, 0x00]))
        self.assertEqual(self.sim.wait_for("CONFIRM"), "CONFIRM seq=2 uns=0")
        self.m.request(bytes.fromhex("C3013C02063C03063C0406"))
        frag = self.m.fragment()
        self.assertEqual(frag[0], 0xC3)
        self.assertEqual(len(frag), 4)

    def test_unsolicited_response(self):
        self.sim.cmd("event ai 2 1234 t=0")
        self.sim.cmd("unsol")
        frag = self.m.fragment()
        self.assertEqual(frag[0], 0xF0)
        self.assertEqual(frag[1], 0x82)
        self.assertEqual(frag[4:], bytes.fromhex("200328" "0100" "0200" "01" "D2040000"
                                                 "000000000000"))
        self.m.request(bytes([0xD0, 0x00]))
        self.assertEqual(self.sim.wait_for("CONFIRM"), "CONFIRM seq=0 uns=1")

    def test_split_response_arrives_in_one_write_and_drop_loses_a_frame(self):
        self.sim.cmd("seg 10")
        self.m.request(bytes.fromhex("C1013C0106"))
        self.assertIn("frames=", self.sim.wait_for("TX"))
        frag = self.m.fragment()
        self.assertEqual(frag[1], 0x81)
        self.assertGreater(len(frag), 30)
        self.sim.cmd("drop 2")
        self.m.request(bytes.fromhex("C2013C0106"))
        frames = self.m.read_frames(50, timeout=1.0)
        ths = [f[3][0] for f in frames]
        self.assertEqual(ths[0] & 0x40, 0x40)
        self.assertNotEqual((ths[0] + 1) & 0x3F, ths[1] & 0x3F)

    def test_silent_stray_prefix_and_tail(self):
        self.sim.cmd("silent on")
        self.m.request(bytes.fromhex("C1013C0106"))
        self.assertEqual(self.m.read_frames(1, timeout=0.5), [])
        self.sim.cmd("silent off")
        self.sim.cmd("prefix 00 FF")
        self.sim.cmd("tail 0102")
        self.m.request(bytes.fromhex("C2013C0106"))
        time.sleep(0.3)
        data = self.m.recv(1.0)
        self.assertEqual(data[:2], b"\x00\xFF")
        frames = self.m.parser.feed(data[2:])
        self.assertEqual(frames[-1][3][0] & 0xC0, 0x80)  # FIN without FIR
        self.assertEqual(frames[-1][3][1:], b"\x01\x02")

    def test_link_services(self):
        self.sock.sendall(bytes.fromhex("056405C90100FF002EFA"))
        fr = self.m.read_frames(1)
        self.assertEqual(fr[0][0], 0x0B)
        self.sim.cmd("link reset")
        self.sim.cmd("link test")
        self.sim.cmd("link retest")
        fr = self.m.read_frames(3)
        self.assertEqual([f[0] for f in fr], [0x40, 0x72, 0x72])
        self.sim.cmd("link data C0C0")
        self.assertEqual(self.m.read_frames(1)[0][0], 0x53)


class OverUdpAndSerial(unittest.TestCase):
    def test_udp_answers_the_sender(self):
        with udp_sim(OUTSTATION) as (_, udp):
            data = udp.ask(sim.link_frame(0xC4, 1, 255, bytes.fromhex("C0C1011E00000101")))
            frames = sim.LinkParser().feed(data)
            self.assertEqual(frames[0][3][1:3], bytes([0xC1, 0x81]))

    @unittest.skipUnless(have_socat(), "socat is not installed")
    def test_serial_over_a_pseudo_terminal_pair(self):
        with serial_sim(OUTSTATION) as (_, fd):
            os.write(fd, sim.link_frame(0xC4, 1, 255, bytes.fromhex("C0C5013C0106")))
            frames = sim.LinkParser().feed(read_reply(fd_chunks(fd), 10, 0.3))
            self.assertTrue(frames)
            self.assertEqual(frames[0][3][1:3], bytes([0xC5, 0x81]))


if __name__ == "__main__":
    unittest.main()
