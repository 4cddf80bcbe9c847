#!/usr/bin/env python3
"""Checks the Modbus slave simulator with frames written out by hand (the worked examples of the
Modbus serial line guide and of the master's own requests), so that the end-to-end tests of the
real master can trust it: every link, the event and clock registers, and each fault."""

import os
import socket
import unittest

from simtest import (Sim, fd_chunks, have_socat, hex_of, read_reply, serial_sim_for, socket_chunks,
                     udp_sim)

SLAVE = "modbus_slave.py"


class TcpTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim(SLAVE, "--link", "tcp")
        self.s = socket.create_connection(("127.0.0.1", int(self.sim.ready[2])), 5)

    def tearDown(self):
        self.s.close()
        self.sim.close()

    def expect(self, hexs, want, quiet=0.3):
        self.s.sendall(bytes.fromhex(hexs))
        got = read_reply(socket_chunks(self.s), len(bytes.fromhex(want)), quiet)
        self.assertEqual(hex_of(got), want)

    def test_reads_writes_and_the_registers_of_the_device(self):
        self.assertEqual(self.sim.cmd("set hr 2006 42"), "OK set hr 2006 42")
        self.expect("00 00 00 00 00 06 01 03 07 D6 00 01", "00 00 00 00 00 05 01 03 02 00 2A")
        self.expect("00 01 00 00 00 06 01 04 00 0A 00 02",
                    "00 01 00 00 00 07 01 04 04 00 0A 00 0B")
        self.expect("00 02 00 00 00 06 01 02 00 00 00 0A", "00 02 00 00 00 05 01 02 02 AA 02")
        self.expect("00 03 00 00 00 06 01 05 09 CB FF 00", "00 03 00 00 00 06 01 05 09 CB FF 00")
        self.expect("00 04 00 00 00 06 01 01 09 CB 00 01", "00 04 00 00 00 04 01 01 01 01")
        self.expect("00 05 00 00 00 06 01 07 00 00 00 00", "00 05 00 00 00 03 01 87 01")
        self.expect("00 06 00 00 00 06 02 03 00 00 00 01", "")

    def test_event_record_is_taken_once_and_kept_as_backup(self):
        self.sim.cmd("event 42 2014 12 25 14 30 45 123")
        first = "00 00 00 00 00 0D 01 03 0A 00 2A 1E ED 1E 0E 19 0C 07 DE"
        self.expect("00 00 00 00 00 06 01 03 08 34 00 05", first)
        self.expect("00 00 00 00 00 06 01 03 08 34 00 05",
                    "00 00 00 00 00 0D 01 03 0A" + " 00" * 10)
        # The backup record holds the event taken last; only its last ten bytes are the record.
        self.s.sendall(bytes.fromhex("00 00 00 00 00 06 01 03 09 B9 00 05"))
        backup = hex_of(read_reply(socket_chunks(self.s), 19, 0.3))
        self.assertEqual(backup[-29:], first[-29:])

    def test_clock_write_is_reported(self):
        self.expect("00 09 00 00 00 0F 01 10 09 C7 00 04 08 00 2D 1E 0E 19 0C 07 DE",
                    "00 09 00 00 00 06 01 10 09 C7 00 04")
        self.sim.cmd("slave 1")
        self.assertIn("CLOCK 2014-12-25 14:30:45", self.sim.lines)

    def test_faults(self):
        req = "00 07 00 00 00 06 01 03 00 00 00 01"
        self.sim.cmd("once exception 2")
        self.expect(req, "00 07 00 00 00 03 01 83 02")
        self.sim.cmd("once slave")
        self.expect(req, "00 07 00 00 00 05 02 03 02 00 00")
        self.sim.cmd("once mbap")
        self.expect(req, "00 07 00 01 00 05 01 03 02 00 00")
        self.sim.cmd("once silence")
        self.expect(req, "")
        self.sim.cmd("once garbage")
        self.expect(req, "00 07 00 00 00 04 01 41 13 37 00 07 00 00 00 05 01 03 02 00 00")
        self.sim.cmd("once late 800")
        self.expect(req, "")
        late = "00 07 00 00 00 05 01 03 02 00 00"
        self.assertEqual(hex_of(read_reply(socket_chunks(self.s), len(bytes.fromhex(late)), 0.3)),
                         late)
        self.assertTrue(self.sim.cmd("fault crc").startswith("ERR"))


class UdpTest(unittest.TestCase):
    def test_one_request_per_datagram(self):
        with udp_sim(SLAVE) as (_, udp):
            self.assertEqual(hex_of(udp.ask(bytes.fromhex("12 34 00 00 00 06 01 03 00 00 00 01"))),
                             "12 34 00 00 00 05 01 03 02 00 00")


@unittest.skipUnless(have_socat(), "socat is needed for a pseudo-terminal pair")
class SerialTest(unittest.TestCase):
    def setUp(self):
        self.sim, self.fd = serial_sim_for(self, SLAVE)

    def expect(self, hexs, want, quiet=0.4):
        os.write(self.fd, bytes.fromhex(hexs))
        got = read_reply(fd_chunks(self.fd), len(bytes.fromhex(want)), quiet)
        self.assertEqual(hex_of(got), want)

    def test_rtu_frames_and_serial_faults(self):
        # The application protocol guide's example: slave 17, holding registers 108 to 110
        # (CRCs as pymodbus computes them).
        self.sim.cmd("slave 17")
        self.sim.cmd("set hr 107 555")
        self.sim.cmd("set hr 109 100")
        self.expect("11 03 00 6B 00 03 76 87", "11 03 06 02 2B 00 00 00 64 C8 BA")
        self.sim.cmd("slave 1")
        req = "01 03 07 D6 00 01 64 86"
        self.expect(req, "01 03 02 00 00 B8 44")
        self.sim.cmd("once crc")
        self.expect(req, "01 03 02 00 00 B8 BB")
        self.sim.cmd("once echo")
        self.expect(req, req + " 01 03 02 00 00 B8 44")
        self.sim.cmd("once exception")
        self.expect(req, "01 83 04 40 F3")
        self.sim.cmd("once split 300")
        self.expect(req, "01 03 02 00 00 B8 44")
        self.expect("01 03 07 D6 00 01 64 87", "")  # bad CRC: ignored


if __name__ == "__main__":
    unittest.main()
