#!/usr/bin/env python3
"""Checks the SPA-bus relay simulator with request and reply lines written out by hand (the
worked examples of the protocol and lines whose checksums are computed here), so that the
end-to-end tests of the real master can trust it: every link, the data categories, the event
register and its backup buffer, the clock in both forms, and each fault."""

import os
import re
import socket
import time
import unittest

from simtest import (Sim, fd_chunks, have_socat, read_reply, serial_sim_for, socket_chunks,
                     udp_sim)

RELAY = "spa_relay.py"


def line_sum(text):
    """Two upper-case hex digits of the XOR of the bytes."""
    x = 0
    for c in text.encode("latin-1"):
        x ^= c
    return "%02X" % x


def req(body):
    return body + line_sum(body) + "\r"


def rep(body):
    return "\n" + body + line_sum(body) + "\r\n"


class Exchange:
    """expect(request, reply): sends a request line, compares everything that comes back."""

    def expect(self, request, want, quiet=0.3):
        self.send(request.encode("latin-1"))
        got = read_reply(self.chunks, len(want), quiet)
        self.assertEqual(got.decode("latin-1"), want)


class TcpTest(Exchange, unittest.TestCase):
    def setUp(self):
        self.sim = Sim(RELAY, "--link", "tcp")
        self.s = socket.create_connection(("127.0.0.1", int(self.sim.ready[2])), 5)
        self.send = self.s.sendall
        self.chunks = socket_chunks(self.s)

    def tearDown(self):
        self.s.close()
        self.sim.close()

    def test_worked_examples(self):
        self.sim.cmd("set I 0 21 1")
        self.expect(">1RI21:2D\r", "\n<1D:1:78\r\n")
        self.expect(">1W71V1:1:08\r", "\n<1A:76\r\n")
        self.sim.cmd("del V 0 5")
        self.expect(req(">1RV5:"), "\n<1N:6:75\r\n")

    def test_points_per_category_channel_and_number(self):
        self.expect(req(">1RI21:"), rep("<1D:21:"))
        self.expect(req(">1R3O7:"), rep("<1D:3007:"))
        self.expect(req(">1R2V1/3:"), rep("<1D:2001/2002/2003:"))
        self.expect(req(">1W2S4:0.5:"), rep("<1A:"))
        self.expect(req(">1R2S4:"), rep("<1D:0.5:"))
        self.assertEqual(self.sim.cmd("slave 1"), "OK slave 1")
        self.assertIn("WRITE S 2 4 0.5", self.sim.lines)
        self.expect(req(">1WM9:x y:"), rep("<1A:"))
        self.expect(req(">1RM9:"), rep("<1D:x y:"))
        self.expect(req(">1RF:"), rep("<1D:SPA-SIM 1:"))
        self.expect(req(">1R4A:"), rep("<1D:0:"))
        self.expect(req(">1RC:"), rep("<1D:0:"))
        self.expect(req(">1WC:0:"), rep("<1A:"))

    def test_what_a_relay_refuses(self):
        cases = [
            (req(">1WI1:5:"), "<1N:7:"),            # inputs cannot be written
            (req(">1WF:x:"), "<1N:7:"),
            (req(">1WL:1:"), "<1N:7:"),
            (">1RI21:2E\r", "<1N:0:"),              # wrong checksum
            (req(">1RE:"), "<1N:5:"),               # unknown category
            (req(">1RI:"), "<1N:5:"),               # no data number
            (req(">1R1000I1:"), "<1N:5:"),          # channel out of range
            (req(">1RI0:"), "<1N:5:"),
            (req(">1RI1000:"), "<1N:6:"),           # no such data number
            (req(">1RI1/40:"), "<1N:3:"),           # range too long
            (req(">1WC:1:"), "<1N:8:"),             # status can only be reset
            (req(">1WT:75.000:"), "<1N:8:"),
            (req(">1WD:14-13-25 14.30;45.678:"), "<1N:8:"),
            (req(">1WV1/2:1:"), "<1N:3:"),
            (req(">1RV1:2:"), "<1N:5:"),            # a read carries no value
        ]
        for request, body in cases:
            with self.subTest(request=request):
                self.expect(request, rep(body))
        # Other addresses and the broadcast address get no reply; a broadcast write is obeyed.
        self.expect(req(">2RI21:"), "")
        self.expect(req(">900WV7:42:"), "")
        self.expect(req(">1RV7:"), rep("<1D:42:"))
        # Bytes outside a request are ignored.
        self.expect("noise\r" + req(">1RI1:"), rep("<1D:1:"))

    def test_event_register_is_read_once_and_the_backup_buffer_re_read(self):
        self.expect(req(">1RL:"), rep("<1D::"))
        for i in range(7):
            self.sim.cmd("event %d %d" % (i + 1, 2 * i))
        first = self.read_events(">1RL:")
        self.assertEqual([e.split(" ")[1] for e in first],
                         ["1E0", "2E2", "3E4", "4E6", "5E8"])
        for e in first:
            self.assertRegex(e, r"^\d\d\.\d\d\d \d+E\d+$")
        self.assertEqual(self.read_events(">1RB:"), first)
        self.assertEqual(self.read_events(">1RB:"), first)
        second = self.read_events(">1RL:")
        self.assertEqual([e.split(" ")[1] for e in second], ["6E10", "7E12"])
        self.assertEqual(self.read_events(">1RB:"), second)
        self.expect(req(">1RL:"), rep("<1D::"))
        self.expect(req(">1RB:"), rep("<1D::"))

    def read_events(self, body):
        self.send(req(body).encode())
        got = read_reply(self.chunks, 12, 0.3).decode("latin-1")
        m = re.fullmatch(r"\n(<1D:(.*):)([0-9A-F]{2})\r\n", got)
        self.assertIsNotNone(m, got)
        self.assertEqual(m.group(3), line_sum(m.group(1)))
        return m.group(2).split("/")

    def test_event_register_overflow_sets_the_status(self):
        for _ in range(51):
            self.sim.cmd("event 1 1")
        self.expect(req(">1RC:"), rep("<1D:2:"))
        self.expect(req(">1WC:0:"), rep("<1A:"))
        self.expect(req(">1RC:"), rep("<1D:0:"))

    def test_time_in_both_forms(self):
        self.expect(">1WD:14-12-25 14.30;45.678:38\r", "\n<1A:76\r\n")
        self.sim.cmd("slave 1")
        self.assertIn("TIME 2014-12-25 14:30:45.678", self.sim.lines)
        self.send(req(">1RD:").encode())
        got = read_reply(self.chunks, 30, 0.3).decode()
        self.assertRegex(got, r"^\n<1D:14-12-25 14\.3[01];\d\d\.\d\d\d:[0-9A-F]{2}\r\n$")
        self.expect(">1WT:45.678:1A\r", "\n<1A:76\r\n")
        self.sim.cmd("slave 1")
        self.assertTrue(any(re.fullmatch(r"TIME \d{4}-\d\d-\d\d \d\d:\d\d:45\.678", x)
                            for x in self.sim.lines), self.sim.lines)
        self.send(req(">1RT:").encode())
        got = read_reply(self.chunks, 17, 0.3).decode()
        self.assertRegex(got, r"^\n<1D:\d\d\.\d\d\d:[0-9A-F]{2}\r\n$")

    def test_faults(self):
        r = req(">1RI21:")
        good = rep("<1D:21:")
        for code in range(10):
            self.sim.cmd("once nak %d" % code)
            self.expect(r, rep("<1N:%d:" % code))
        self.sim.cmd("once checksum")
        bad = "\n<1D:21:" + "%02X" % (int(line_sum("<1D:21:"), 16) ^ 1) + "\r\n"
        self.expect(r, bad)
        self.sim.cmd("once lower")
        self.expect(r, "\n<1D:21:" + line_sum("<1D:21:").lower() + "\r\n")
        self.sim.cmd("once silence")
        self.expect(r, "")
        self.sim.cmd("once garbage")
        self.expect(r, "\xff\x00#<x\r" + good)
        self.sim.cmd("once slave")
        self.expect(r, rep("<2D:21:"))
        self.sim.cmd("once wrap 1")
        self.expect(r, rep("<1D:2&\r\n1:"))
        self.sim.cmd("once wrap")
        self.expect(req(">1WV1:1:"), rep("<1A:"))
        # The worked example of an acknowledge: its checksum is 76.
        self.sim.cmd("once ack")
        self.expect(r, "\n<1A:76\r\n")
        self.sim.cmd("once cut 800")
        self.expect(r, good[:5], quiet=0.5)
        self.assertEqual(read_reply(self.chunks, len(good) - 5, 0.2).decode(), good[5:])
        self.sim.cmd("once late 700")
        self.expect(r, "", quiet=0.3)
        self.assertEqual(read_reply(self.chunks, len(good), 0.2).decode(), good)
        self.expect(r, good)
        self.assertTrue(self.sim.cmd("fault nak").startswith("ERR"))
        self.assertTrue(self.sim.cmd("fault bogus").startswith("ERR"))


class UdpTest(unittest.TestCase):
    def test_one_request_per_datagram(self):
        with udp_sim(RELAY) as (_, udp):
            self.assertEqual(udp.ask(b">1RI21:2D\r"), rep("<1D:21:").encode())
            self.assertEqual(udp.ask(req(">1W71V1:7:").encode()), rep("<1A:").encode())
            udp.send(b">1R71V1:")  # the checksum is missing
            self.assertEqual(udp.ask(req(">1R71V1:").encode()), rep("<1D:7:").encode())


@unittest.skipUnless(have_socat(), "socat is needed for a pseudo-terminal pair")
class SerialTest(Exchange, unittest.TestCase):
    def setUp(self):
        self.sim, self.fd = serial_sim_for(self, RELAY)
        self.send = lambda data: os.write(self.fd, data)
        self.chunks = fd_chunks(self.fd)

    def test_lines_over_the_serial_line(self):
        self.sim.cmd("slave 17")
        self.expect(req(">17RV3:"), rep("<17D:3:"))
        # A request split over two writes is served once its CR has come.
        self.send(b">17R")
        time.sleep(0.1)
        self.expect("V4:" + line_sum(">17RV4:") + "\r", rep("<17D:4:"))
        self.sim.cmd("once cut 600")
        good = rep("<17D:3:")
        self.expect(req(">17RV3:"), good[:5], quiet=0.4)
        self.assertEqual(read_reply(self.chunks, len(good) - 5, 0.2).decode(), good[5:])


if __name__ == "__main__":
    unittest.main()
