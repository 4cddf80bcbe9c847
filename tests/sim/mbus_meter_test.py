#!/usr/bin/env python3
"""Checks the M-Bus meter simulator over a socat pseudo-terminal pair with frames written out by
hand from EN 13757-2/-3 (and the requests that the master sends), so that the end-to-end tests
of the real master can trust it: link reset, class 2 and class 1 data, the frame count bit,
selection by secondary address with wildcards, address setting, record selection, application
reset, and each fault."""

import os
import time
import unittest

from simtest import fd_chunks, have_socat, hex_of, read_reply, serial_sim_for

METER = "mbus_meter.py"


def short(c, a):
    return bytes([0x10, c, a, (c + a) & 0xFF, 0x16])


def long_(c, a, ci, user=b""):
    body = bytes([c, a, ci]) + bytes(user)
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])


@unittest.skipUnless(have_socat(), "socat is needed for a pseudo-terminal pair")
class MeterTest(unittest.TestCase):
    def setUp(self):
        self.sim, self.fd = serial_sim_for(self, METER)
        self.assertEqual(self.sim.ready[0], "READY")

    def exchange(self, frame, want_len=None, quiet=0.3, patience=5.0):
        """Writes a frame and collects what comes back: until want_len bytes are in, then (as
        without want_len) until nothing has come for `quiet` seconds."""
        os.write(self.fd, frame)
        return read_reply(fd_chunks(self.fd), want_len or 0, quiet, patience)

    def assert_long_frame(self, data, ci=0x72):
        """A sound long frame: lengths, checksum, stop byte; returns its user data."""
        self.assertGreaterEqual(len(data), 9, hex_of(data))
        self.assertEqual(data[0], 0x68)
        self.assertEqual(data[1], data[2])
        self.assertEqual(data[3], 0x68)
        self.assertEqual(len(data), data[1] + 6, hex_of(data))
        self.assertEqual(data[-2], sum(data[4:-2]) & 0xFF)
        self.assertEqual(data[-1], 0x16)
        self.assertEqual(data[6], ci)
        return data[7:-2]

    def test_link_reset_and_class_2_data(self):
        self.assertEqual(hex_of(self.exchange(short(0x40, 1), 1)), "E5")
        rsp = self.exchange(short(0x7B, 1), 9)
        user = self.assert_long_frame(rsp)
        # Identification 12345678 (BCD, low byte first), manufacturer, version 1, heat.
        self.assertEqual(hex_of(user[0:4]), "78 56 34 12")
        self.assertEqual(user[6:8], bytes([1, 4]))
        # Records: fabrication number (BCD), volume in litres, energy in kWh.
        self.assertEqual(hex_of(user[12:18]), "0C 78 78 56 34 12")
        self.assertEqual(hex_of(user[18:24]), "04 13 15 31 00 00")
        # The same FCB again is a repeat: the same answer, not a new access.
        self.assertEqual(self.exchange(short(0x7B, 1), len(rsp)), rsp)
        nxt = self.exchange(short(0x5B, 1), 9)
        self.assertEqual(nxt[7 + 8], (rsp[7 + 8] + 1) & 0xFF)  # access number
        # Broadcast with reply (254) is answered; other addresses and 255 are not.
        self.assertEqual(hex_of(self.exchange(short(0x40, 254), 1)), "E5")
        self.assertEqual(self.exchange(short(0x40, 2)), b"")
        self.assertEqual(self.exchange(short(0x40, 255)), b"")

    def test_class_1_events_and_no_event(self):
        self.exchange(short(0x40, 1), 1)
        self.assertEqual(hex_of(self.exchange(short(0x7A, 1), 1)), "E5")
        self.sim.cmd("event 69 2014 9 29 13 7 5")
        rsp = self.exchange(short(0x5A, 1), 9)
        user = self.assert_long_frame(rsp)
        self.assertEqual(hex_of(user[12:17]), "32 FD 67 45 00")
        self.assertEqual(hex_of(user[17:]), "01 FD 24 05 01 FD 25 07 01 FD 26 0D 01 FD 27 1D "
                                            "01 FD 28 09 01 FD 29 0E")
        # Its answer lost, the master repeats with the same FCB: the same event comes again.
        self.assertEqual(self.exchange(short(0x5A, 1), len(rsp)), rsp)
        self.assertEqual(hex_of(self.exchange(short(0x7A, 1), 1)), "E5")
        self.sim.cmd("noevent record")
        user = self.assert_long_frame(self.exchange(short(0x5A, 1), 9))
        self.assertEqual(hex_of(user[12:17]), "32 FD 67 00 00")

    def test_selection_by_secondary_address(self):
        sel = lambda ident, rest=b"\xFF\xFF\xFF\xFF": long_(0x73, 253, 0x52, ident + rest)
        # Not selected: 253 is not this meter's address.
        self.assertEqual(self.exchange(short(0x40, 253)), b"")
        self.assertEqual(self.exchange(short(0x7B, 253)), b"")
        self.assertEqual(self.exchange(sel(bytes.fromhex("00 00 00 00"))), b"")
        self.assertEqual(hex_of(self.exchange(sel(bytes.fromhex("78 56 34 12")), 1)), "E5")
        self.sim.cmd("address 1")
        self.assertIn("SELECTED", self.sim.lines)
        self.assert_long_frame(self.exchange(short(0x5B, 253), 9))
        # A SND_NKE to 253 is acknowledged by the selected meter and deselects it.
        self.assertEqual(hex_of(self.exchange(short(0x40, 253), 1)), "E5")
        self.assertEqual(self.exchange(short(0x7B, 253)), b"")
        # Wildcards: any digit F, the manufacturer FF FF, version and medium FF.
        self.assertEqual(hex_of(self.exchange(sel(bytes.fromhex("F8 5F FF 12")), 1)), "E5")
        self.assertEqual(self.exchange(sel(bytes.fromhex("F8 5F FF 13"))), b"")
        self.assertEqual(self.exchange(short(0x7B, 253)), b"")  # the mismatch deselected it
        self.assertEqual(self.exchange(sel(bytes.fromhex("78 56 34 12"),
                                           bytes.fromhex("FF FF FF 07"))), b"")  # not water

    def test_address_setting_record_selection_and_reset(self):
        self.exchange(short(0x40, 254), 1)
        self.assertEqual(hex_of(self.exchange(bytes.fromhex(
            "68 06 06 68 73 FE 51 01 7A 07 44 16"), 1)), "E5")
        self.assertEqual(self.exchange(short(0x40, 1)), b"")
        self.assertEqual(hex_of(self.exchange(short(0x40, 7), 1)), "E5")
        # A new identification number (DIF 0C, VIF 79), then selected with it.
        self.assertEqual(hex_of(self.exchange(long_(0x73, 7, 0x51, bytes.fromhex(
            "0C 79 21 43 65 87")), 1)), "E5")
        self.assertEqual(hex_of(self.exchange(long_(0x53, 253, 0x52, bytes.fromhex(
            "21 43 65 87 FF FF FF FF")), 1)), "E5")
        # Record selection: DIF 08 (selection for readout), VIF 13: the next RSP_UD carries the
        # volume record alone, the one after it everything again.
        self.assertEqual(hex_of(self.exchange(long_(0x73, 7, 0x51, b"\x08\x13"), 1)), "E5")
        user = self.assert_long_frame(self.exchange(short(0x5B, 7), 9))
        self.assertEqual(hex_of(user[12:]), "04 13 15 31 00 00")
        user = self.assert_long_frame(self.exchange(short(0x7B, 7), 9))
        self.assertGreater(len(user), 30)
        # Application reset (control frame, CI 50) clears a selection as well.
        self.exchange(long_(0x53, 7, 0x51, b"\x08\x13"), 1)
        self.assertEqual(hex_of(self.exchange(bytes.fromhex("68 03 03 68 73 07 50 CA 16"), 1)),
                         "E5")
        self.sim.cmd("address 7")
        self.assertIn("APPRESET", self.sim.lines)
        user = self.assert_long_frame(self.exchange(short(0x5B, 7), 9))
        self.assertGreater(len(user), 30)
        self.assertIn("ADDRESS 7", self.sim.lines)
        self.assertIn("ID 87654321", self.sim.lines)

    def test_frames_with_errors_are_ignored(self):
        self.assertEqual(self.exchange(bytes.fromhex("10 40 01 42 16")), b"")  # checksum
        self.assertEqual(self.exchange(bytes.fromhex("10 40 01 41 17")), b"")  # stop byte
        self.assertEqual(self.exchange(bytes.fromhex("68 06 05 68 73 FE 51 01 7A 07 44 16")), b"")
        # Noise before a good frame does not hide it.
        self.assertEqual(hex_of(self.exchange(bytes.fromhex("00 FF 10 40 01 41 16"), 1)), "E5")

    def test_faults(self):
        nke = short(0x40, 1)
        self.sim.cmd("once silence")
        self.assertEqual(self.exchange(nke), b"")
        self.exchange(nke, 1)
        self.sim.cmd("once checksum")
        rsp = self.exchange(short(0x7B, 1), 9)
        self.assertEqual(rsp[-1], 0x16)
        self.assertNotEqual(rsp[-2], sum(rsp[4:-2]) & 0xFF)
        self.sim.cmd("once cut")
        rsp = self.exchange(short(0x5B, 1), 5)
        self.assertLess(len(rsp), rsp[1] + 6)
        self.sim.cmd("once late 800")
        self.assertEqual(self.exchange(short(0x7B, 1), quiet=0.4), b"")
        late = self.exchange(b"", 9)
        self.assert_long_frame(late)
        self.sim.cmd("once trickle 50")
        start = time.monotonic()
        self.assert_long_frame(self.exchange(short(0x5B, 1), 9, quiet=0.3))
        self.assertGreater(time.monotonic() - start, 1.0)  # some 40 bytes, 50 ms apart
        self.sim.cmd("once ack")
        self.assertEqual(hex_of(self.exchange(short(0x7B, 1), 1)), "E5")
        self.assert_long_frame(self.exchange(short(0x5B, 1), 9))
        self.assertTrue(self.sim.cmd("fault nonsense").startswith("ERR"))


if __name__ == "__main__":
    unittest.main()
