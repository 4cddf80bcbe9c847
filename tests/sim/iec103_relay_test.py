#!/usr/bin/env python3
"""Checks the IEC 60870-5-103 relay simulator against a tiny master written here, so that the
end-to-end tests of the real master can trust it. The request frames are written out by hand
from IEC 60870-5-1/-2/-103 (the interrogation and command frames are worked examples), and the
expected answers are spelled out byte by byte rather than built with the simulator's encoder."""

import os
import socket
import termios
import time
import unittest

from simtest import (Sim, fd_chunks, have_socat, read_reply, serial_sim, socket_chunks,
                     udp_sim)

RELAY = "iec103_relay.py"

RESET = bytes.fromhex("1040014116")             # reset of remote link, address 1
STATUS = bytes.fromhex("1049014A16")            # request status of link
# Interrogation with scan number 0, FCB 1 (IEC 60870-5-103 clause 7.3.1.5).
GI_SCN0 = bytes.fromhex("68 09 09 68 73 01 07 81 09 01 FF 00 00 05 16")
# General command ON to FUN 128 INF 16, RII 0, FCB 1 (clause 7.3.1.6).
CMD_ON = bytes.fromhex("68 0A 0A 68 73 01 14 81 14 01 80 10 02 00 B0 16")
ACK_ACD = bytes.fromhex("1020012116")          # ACK with ACD = 1
ACK = bytes.fromhex("1000010116")              # ACK, nothing queued
NO_DATA = bytes.fromhex("1009010A16")          # requested data not available


def checksum(data):
    return sum(data) & 0xFF


def fixed(ctrl, addr=1):
    return bytes([0x10, ctrl, addr, (ctrl + addr) & 0xFF, 0x16])


def variable(ctrl, asdu, addr=1):
    body = bytes([ctrl, addr]) + asdu
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([checksum(body), 0x16])


def split_frames(data):
    """A received stream cut into frames, by hand: E5, fixed and variable frames in turn."""
    out = []
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0xE5:
            n = 1
        elif b == 0x10:
            n = 5
        elif b == 0x68 and i + 1 < len(data):
            n = data[i + 1] + 6
        else:
            n = 1
        out.append(bytes(data[i:i + n]))
        i += n
    return out


class Master:
    """A minimal primary station: sends frames, alternates the FCB, reads answers."""

    def __init__(self, send, recv):
        self.send, self.recv = send, recv
        self.fcb = True
        self.pending = b""

    def exchange(self, frame, timeout=2.0, quiet=0.15):
        """Sends a frame and returns every byte that comes back until the line is quiet."""
        self.send(frame)
        data = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            chunk = self.recv(quiet if data else end - time.monotonic())
            if not chunk:
                if data:
                    break
                continue
            data += chunk
        return data

    def counted(self, fc, asdu=None):
        """A frame with FCV = 1 and the next FCB."""
        ctrl = 0x50 | (0x20 if self.fcb else 0) | fc
        self.fcb = not self.fcb
        return fixed(ctrl) if asdu is None else variable(ctrl, asdu)

    def reset(self):
        self.fcb = True
        return self.exchange(RESET)

    def poll1(self):
        return self.exchange(self.counted(10))

    def poll2(self):
        return self.exchange(self.counted(11))

    def drain_class1(self, limit=40):
        """Polls class 1 until the relay has nothing left; the ASDUs in order."""
        asdus = []
        for _ in range(limit):
            ans = self.poll1()
            if ans[:1] == b"\x68":
                asdus.append(ans[6:-2])
                if not ans[4] & 0x20:
                    break
            else:
                break
        return asdus


class RelayTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim(RELAY, "--link", "tcp")
        self.sock = socket.create_connection(("127.0.0.1", int(self.sim.ready[2])), timeout=5)
        self.m = Master(self.sock.sendall, socket_chunks(self.sock))
        self.sim.cmd("time 10000 5 10")

    def tearDown(self):
        self.sock.close()
        self.sim.close()

    def test_reset_gives_identification_in_class_1(self):
        self.assertEqual(self.m.reset(), ACK_ACD)
        ans = self.m.poll1()
        ident = bytes([0x05, 0x81, 0x04, 0x01, 0xA0, 0x03, 0x02]) + b"KORBXREL" + b"\x01\x00\x0A\x00"
        self.assertEqual(ans, variable(0x08, ident))
        self.assertEqual(self.m.poll1(), NO_DATA)

    def test_frames_with_fcv_are_refused_before_a_reset(self):
        self.assertEqual(self.m.exchange(self.m.counted(10), timeout=0.5), b"")
        self.sim.wait_for("REFUSED not reset")
        # Reset and status carry no FCV; one with FCV set is not a standard frame.
        self.assertEqual(self.m.exchange(fixed(0x50), timeout=0.5), b"")
        self.assertEqual(self.m.exchange(STATUS), fixed(0x0B))

    def test_interrogation_returns_points_and_termination_with_its_scan_number(self):
        self.sim.cmd("point 160 16 2")
        self.sim.cmd("point 160 17 1")
        # The worked example is the first user data after the reset (FCB 1).
        self.m.reset()
        self.assertEqual(self.m.exchange(GI_SCN0), ACK_ACD)
        self.m.fcb = False
        self.sim.wait_for("GI scn=0")
        self.assertEqual(self.m.drain_class1()[1:], [
            bytes.fromhex("01 81 09 01 A0 10 02 10 27 05 0A 00"),
            bytes.fromhex("01 81 09 01 A0 11 01 10 27 05 0A 00"),
            bytes.fromhex("08 81 0A 01 FF 00 00")])
        self.sim.cmd("wrongscan on")
        gi = self.m.counted(3, bytes.fromhex("07 81 09 01 FF 00 07"))
        self.assertEqual(self.m.exchange(gi), ACK_ACD)
        self.assertEqual(self.m.drain_class1()[-1], bytes.fromhex("08 81 0A 01 FF 00 08"))

    def test_interrogation_with_measurands_packed_to_asdu_9(self):
        self.sim.cmd("gimeas 12 5")
        self.m.reset()
        self.assertEqual(self.m.exchange(GI_SCN0), ACK_ACD)
        self.m.fcb = False
        got = self.m.drain_class1()[1:]
        # 12 measurands as 5, 5, 2 (COT 9, FUN 160, INF 148: up to 9 a compatible ASDU 9), each
        # a 13-bit value shifted past OV and ER, then the termination.
        self.assertEqual([a[:6].hex() for a in got[:3]],
                         ["090509" "01a094", "090509" "01a094", "090209" "01a094"])
        self.assertEqual(got[0][6:].hex(), "0000" "0800" "1000" "1800" "2000")
        self.assertEqual(got[2][6:].hex(), "5000" "5800")
        self.assertEqual(got[3], bytes.fromhex("08 81 0A 01 FF 00 00"))
        self.sim.cmd("gimeas 10 10")
        gi = self.m.counted(3, bytes.fromhex("07 81 09 01 FF 00 01"))
        self.assertEqual(self.m.exchange(gi), ACK_ACD)
        self.assertEqual(self.m.drain_class1()[0][:6].hex(), "090a09" "01a0f0")  # private INF 240

    def test_general_command_positive_and_negative(self):
        self.sim.cmd("cmdpoint 128 16")
        self.m.reset()
        self.assertEqual(self.m.exchange(CMD_ON), ACK_ACD)
        self.m.fcb = False
        self.assertEqual(self.m.drain_class1()[1:],
                         [bytes.fromhex("01 81 14 01 80 10 02 10 27 05 0A 00")])
        self.sim.wait_for("CMD fun=128 inf=16 dco=2 rii=0 result=pos")
        cases = [("unknown point", "14 81 14 01 80 11 01 07", "01 81 15 01 80 11 01 10 27 05 0A 07"),
                 ("DCO 3", "14 81 14 01 80 10 03 08", "01 81 15 01 80 10 03 10 27 05 0A 08")]
        for name, req, want in cases:
            self.m.exchange(self.m.counted(3, bytes.fromhex(req)))
            self.assertEqual(self.m.drain_class1(), [bytes.fromhex(want)], name)
        self.sim.cmd("cmdneg on")
        self.m.exchange(self.m.counted(3, bytes.fromhex("14 81 14 01 80 10 01 FF")))
        self.assertEqual(self.m.drain_class1(),
                         [bytes.fromhex("01 81 15 01 80 10 01 10 27 05 0A FF")])

    def test_spontaneous_report_with_another_rii_comes_before_the_command_answer(self):
        self.sim.cmd("cmdpoint 128 16")
        self.sim.cmd("cmdspont on")
        self.m.reset()
        self.assertEqual(self.m.exchange(CMD_ON), ACK_ACD)
        self.m.fcb = False
        self.assertEqual(self.m.drain_class1()[1:], [
            bytes.fromhex("01 81 01 01 80 10 02 10 27 05 0A 01"),
            bytes.fromhex("01 81 14 01 80 10 02 10 27 05 0A 00")])

    def test_muted_relay_comes_back_with_its_link_to_be_reset(self):
        self.m.reset()
        self.m.drain_class1()
        self.sim.cmd("mute 2")
        self.assertEqual(self.m.exchange(RESET, timeout=0.5), b"")
        self.assertEqual(self.m.exchange(RESET, timeout=0.5), b"")
        # Back: data before a reset is refused, the reset is acknowledged.
        self.assertEqual(self.m.exchange(self.m.counted(10), timeout=0.5), b"")
        self.sim.wait_for("REFUSED not reset")
        self.assertEqual(self.m.reset(), ACK_ACD)

    def test_clock_synchronisation_is_confirmed_with_asdu_6(self):
        self.m.reset()
        self.m.drain_class1()
        sync = bytes.fromhex("06 81 08 01 FF 00 5F EA 3B 97 FF 0C 17")
        self.assertEqual(self.m.exchange(self.m.counted(3, sync)), ACK_ACD)
        self.sim.wait_for("TIME ms=59999 min=59 hour=23 day=31 dow=7 month=12 year=23 su=1 iv=0")
        self.assertEqual(self.m.drain_class1(), [sync])
        # A month 13 is no time.
        bad = bytes.fromhex("06 81 08 01 FF 00 00 00 00 00 21 0D 18")
        self.m.exchange(self.m.counted(3, bad))
        self.sim.wait_for("REFUSED time out of range")

    def test_class_2_alternates_cyclic_measurands(self):
        self.m.reset()
        self.m.drain_class1()
        self.assertEqual(self.m.poll2(), variable(0x08, bytes.fromhex("03 01 02 01 A0 90 00 10")))
        nine = "".join("%02X %02X " % ((0x1000 * i) & 0xFF, (0x1000 * i) >> 8) for i in range(1, 10))
        self.assertEqual(self.m.poll2()[6:-2], bytes.fromhex("09 09 02 01 A0 94 " + nine))
        self.sim.cmd("meas3 146 1000 0009 FFF9 8000")
        self.assertEqual(self.m.poll2()[6:-2],
                         bytes.fromhex("03 04 02 01 A0 92 00 10 09 00 F9 FF 00 80"))
        self.sim.cmd("nocyclic")
        self.assertEqual(self.m.poll2(), NO_DATA)

    def test_events_and_fault_values_set_acd(self):
        self.m.reset()
        self.m.drain_class1()
        self.sim.cmd("event 160 16 2")
        self.sim.cmd("fault 128 85 1.5 100 7")
        self.assertEqual(self.m.poll2()[4] & 0x20, 0x20, "class 2 answer announces class 1")
        self.assertEqual(self.m.drain_class1(), [
            bytes.fromhex("01 81 01 01 A0 10 02 10 27 05 0A 00"),
            bytes.fromhex("04 81 01 01 80 55 00 00 C0 3F 64 00 07 00 10 27 05 0A")])

    def test_repeated_fcb_gets_the_last_answer_again(self):
        self.m.reset()
        self.sim.cmd("drop")
        frame = self.m.counted(10)
        self.assertEqual(self.m.exchange(frame, timeout=0.5), b"")
        again = self.m.exchange(frame)
        self.assertEqual(again[:1], b"\x68")
        self.assertEqual(again[6], 0x05)
        self.sim.wait_for("REPEAT fc=10")

    def test_e5_stands_for_ack_and_no_data_only_without_acd(self):
        self.sim.cmd("e5 on")
        self.assertEqual(self.m.reset(), ACK_ACD, "identification queued: ACD needs a frame")
        self.m.drain_class1()
        self.assertEqual(self.m.poll1(), b"\xE5")
        self.sim.cmd("nocyclic")
        self.assertEqual(self.m.poll2(), b"\xE5")
        self.sim.cmd("event 160 16 1")
        self.assertEqual(self.m.poll2(), fixed(0x29))

    def test_faults_on_the_line(self):
        self.m.reset()
        self.m.drain_class1()
        self.sim.cmd("nocyclic")
        self.sim.cmd("cut 2")
        self.assertEqual(self.m.poll2(), bytes.fromhex("10 09 0A 16"))
        self.sim.cmd("extra AA")
        self.assertEqual(self.m.poll2(), bytes.fromhex("AA 10 09 01 0A 16"))
        self.sim.cmd("silent on")
        self.assertEqual(self.m.exchange(self.m.counted(11), timeout=0.5), b"")
        self.sim.cmd("silent off")
        self.sim.cmd("raw E5 E5")
        self.assertEqual(self.m.exchange(b"", timeout=1.0), b"\xE5\xE5")

    def test_refuses_what_a_relay_refuses(self):
        self.m.reset()
        self.m.drain_class1()
        cases = [("bad checksum", bytes.fromhex("10 7B 01 7B 16"), "REFUSED fixed"),
                 ("bad stop byte", bytes.fromhex("10 7B 01 7C 17"), "REFUSED fixed"),
                 ("other address", fixed(0x7B, 2), None),
                 ("user data without FCV", variable(0x63, bytes.fromhex("07 81 09 01 FF 00 00")),
                  "REFUSED fcv")]
        for name, frame, report in cases:
            self.assertEqual(self.m.exchange(frame, timeout=0.4), b"", name)
            if report:
                self.sim.wait_for(report)
        # A request to another common address is acknowledged on the link but not carried out.
        self.assertEqual(self.m.exchange(self.m.counted(3, bytes.fromhex("07 81 09 07 FF 00 00"))),
                         ACK)
        self.sim.wait_for("REFUSED common address 7")


class TransportTest(unittest.TestCase):
    def test_udp(self):
        with udp_sim(RELAY) as (_, udp):
            self.assertEqual(udp.ask(RESET), ACK_ACD)

    @unittest.skipUnless(have_socat(), "socat not installed")
    def test_serial_pseudo_terminal(self):
        with serial_sim(RELAY) as (_, fd):
            termios.tcflush(fd, termios.TCIOFLUSH)
            os.write(fd, RESET)
            self.assertEqual(read_reply(fd_chunks(fd), 5, 0.2), ACK_ACD)


if __name__ == "__main__":
    unittest.main()
