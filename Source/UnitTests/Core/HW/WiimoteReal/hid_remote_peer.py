#!/usr/bin/python3
"""A HID peer for the real-remote tests, written from the Wii Remote's report formats.

It plays Wii Remotes and balance boards behind the tests' hid_* layer, which forwards each call
as one line over a Unix socket and reads one answer. Requests of the layer:
  enumerate                 -> one line per device "path vendor product manufacturer|product",
                               then "end"
  open PATH                 -> "ok" or "fail"
  close PATH                -> "ok"
  write PATH HEX            -> "N" (bytes taken) or "-1 epipe" / "-1"
  read PATH MAXLEN MS       -> "N HEX": N -1 when the device is gone, 0 when nothing came
Requests of the test:
  add PATH VENDOR PRODUCT KIND [NAME]   KIND is remote, nunchuk, board, silent, epipe, refuse,
                                        wrongaddr, nack, failwrite, full; NAME "-" or absent for
                                        none
  push PATH HEX             queue an input report (report id first)
  writes PATH               -> "MS HEX" per output report written, then "end"
  queued PATH               -> the number of pushed input reports not read yet
  vanish PATH               reads and writes fail from now on
  remove PATH               the device leaves the enumeration
Requests for a "full" remote, one with an EEPROM, the bus registers of its IR camera and its
extension, LEDs, IR and speaker state, that acknowledges every report asking for it:
  extension PATH NAME       none, nunchuk or unknown (an identifier nothing supports)
  refuse PATH ID COUNT [CODE]  the next COUNT answers to output report ID (hex) are an
                            acknowledgement with error CODE (default 3)
  hold PATH HEX|now|off     from the first write equal to HEX (or now) the answers of each
                            request are held back, one group per request, until released
  release PATH              the oldest held group goes to the input queue ("fail": none held)
  drop PATH                 the oldest held group is lost ("fail": none held)
  held PATH                 -> one line per held group, its reports in hex joined by ",", then
                            "end"

Usage: hid_remote_peer.py SOCKET_PATH
"""

import os
import socketserver
import sys
import threading
import time

# Extension identifiers at 0xA400FA: a Nunchuk and the balance board.
NUNCHUK_ID = bytes.fromhex("0000a4200000")
BOARD_ID = bytes.fromhex("0000a4200402")

# Bus slaves of a full remote (7-bit addresses) and the error of an acknowledgement for a
# transfer that no slave answered.
SLAVE_CAMERA = 0x58
SLAVE_EXTENSION = 0x52
ERROR_NACK = 7


def with_checksum(body, count):
    """The calibration block with its trailing checksum bytes: 0x55 plus the sum of the bytes
    before them, each further one 0x55 more."""
    block = bytearray(body)
    first = (0x55 + sum(block)) & 0xFF
    for i in range(count):
        block.append((first + 0x55 * i) & 0xFF)
    return bytes(block)


def pack_accel(zero, one):
    """Ten-bit readings at rest and at 1 g as the EEPROM and a Nunchuk store them: the high eight
    bits of x, y, z, then one byte of their low two bits."""
    out = bytearray()
    for triple in (zero, one):
        out += bytes(v >> 2 for v in triple)
        out.append(((triple[0] & 3) << 4) | ((triple[1] & 3) << 2) | (triple[2] & 3))
    return bytes(out)


# The remote's own accelerometer at rest (0x200) and at 1 g (0x266) on every axis, as stored at
# EEPROM 0x0016 (nine bytes and the checksum).
ACCEL_CALIBRATION = with_checksum(pack_accel((0x200, 0x200, 0x200), (0x266, 0x266, 0x266)) +
                                  bytes([0x40]), 1)

# Identifier (at 0xFA) and calibration (at 0x20, sixteen bytes) of each extension.
EXTENSIONS = {
    "nunchuk": (NUNCHUK_ID,
                with_checksum(pack_accel((0x200, 0x200, 0x200), (0x2C0, 0x2C0, 0x2C0)) +
                              bytes([0xE0, 0x20, 0x80, 0xE0, 0x20, 0x80]), 2)),
    "unknown": (bytes.fromhex("0000a4200123"), bytes(16)),
}


class FullRemote:
    """The memory, registers and output state of a "full" remote."""

    def __init__(self):
        self.eeprom = bytearray(0x1800)
        self.eeprom[0x16:0x16 + len(ACCEL_CALIBRATION)] = ACCEL_CALIBRATION
        self.registers = {SLAVE_CAMERA: bytearray(256)}
        self.extension = "none"
        self.leds = 0
        self.ir = False
        self.battery = 0xC0
        self.refuse = {}
        self.hold_from = None
        self.holding = False
        self.held = []

    def set_extension(self, name):
        self.extension = name
        self.registers.pop(SLAVE_EXTENSION, None)
        if name in EXTENSIONS:
            ident, calibration = EXTENSIONS[name]
            memory = bytearray(256)
            memory[0xFA:0x100] = ident
            memory[0x20:0x30] = calibration
            self.registers[SLAVE_EXTENSION] = memory

    def status(self):
        flags = (self.leds << 4) | (0x08 if self.ir else 0) | (0x02 if self.extension != "none"
                                                               else 0)
        return [0x20, 0, 0, flags, 0, 0, self.battery]

    def error_for(self, report_id):
        count, code = self.refuse.get(report_id, (0, 0))
        if count <= 0:
            return 0
        self.refuse[report_id] = (count - 1, code)
        return code

    def answer(self, data):
        """The input reports that answer one output report (id first)."""
        report_id = data[0]
        payload = data[1:]
        if not payload:
            return []

        def ack(error):
            return [[0x22, 0, 0, report_id, error]]

        if report_id == 0x15:
            return [self.status()]
        if report_id == 0x16 and len(payload) >= 21:
            error = self.error_for(report_id)
            if error:
                return ack(error)
            space = (payload[0] >> 2) & 3
            size = min(payload[4], 16)
            if space == 0:
                address = (payload[1] << 16) | (payload[2] << 8) | payload[3]
                if address + size > len(self.eeprom):
                    return ack(ERROR_NACK)
                self.eeprom[address:address + size] = payload[5:5 + size]
                return ack(0)
            memory = self.registers.get(payload[1] >> 1)
            if memory is None:
                return ack(ERROR_NACK)
            offset = payload[3]
            for i in range(size):
                memory[(offset + i) & 0xFF] = payload[5 + i]
            return ack(0)
        if report_id == 0x17 and len(payload) >= 6:
            error = self.error_for(report_id)
            if error:
                return ack(error)
            space = (payload[0] >> 2) & 3
            address = (payload[2] << 8) | payload[3]
            size = (payload[4] << 8) | payload[5]
            if space == 0:
                start = (payload[1] << 16) | address
                source = self.eeprom
                if start + size > len(source):
                    return ack(ERROR_NACK)
            else:
                source = self.registers.get(payload[1] >> 1)
                start = address & 0xFF
                if source is None:
                    return ack(ERROR_NACK)
            replies = []
            for done in range(0, size, 16):
                count = min(16, size - done)
                chunk = bytes(source[(start + done + i) % len(source)] for i in range(count))
                at = (address + done) & 0xFFFF
                replies.append([0x21, 0, 0, (count - 1) << 4, at >> 8, at & 0xFF] +
                               list(chunk + bytes(16 - count)))
            return replies
        if report_id == 0x11:
            self.leds = payload[0] >> 4
        elif report_id == 0x13:
            self.ir = (payload[0] & 0x04) != 0
        if payload[0] & 0x02:
            return ack(self.error_for(report_id))
        return []


class Device:
    def __init__(self, path, vendor, product, kind, name):
        self.path = path
        self.vendor = vendor
        self.product = product
        self.kind = kind
        self.name = name
        self.inputs = []
        self.writes = []
        self.gone = False
        self.listed = True
        self.cond = threading.Condition()
        self.memory = bytearray(256)
        self.full = FullRemote() if kind == "full" else None
        if kind == "board":
            self.memory[0xFA:0x100] = BOARD_ID
        elif kind in ("nunchuk", "wrongaddr", "nack"):
            self.memory[0xFA:0x100] = NUNCHUK_ID

    def has_extension(self):
        return self.kind in ("board", "nunchuk", "wrongaddr", "nack")

    def queue(self, report):
        with self.cond:
            self.inputs.append(bytes(report))
            self.cond.notify_all()

    def on_write(self, data):
        with self.cond:
            self.writes.append((time.monotonic(), bytes(data)))
        if self.kind == "silent" or not data:
            return
        if self.full is not None:
            self.on_write_full(data)
            return
        report_id = data[0]
        if report_id == 0x15:
            flags = 0x02 if self.has_extension() else 0x00
            self.queue([0x20, 0, 0, flags, 0, 0, 0xC0])
        elif report_id == 0x16 and len(data) >= 7:
            self.queue([0x22, 0, 0, 0x16, 0])
        elif report_id == 0x17 and len(data) >= 7:
            address = (data[2] << 16) | (data[3] << 8) | data[4]
            size = (data[5] << 8) | data[6]
            if self.kind == "nack":
                self.queue([0x22, 0, 0, 0x17, 7])
                return
            offset = address & 0xFF
            chunk = bytes(self.memory[offset:offset + min(size, 16)])
            reply_address = 0xFA if self.kind == "wrongaddr" else address & 0xFFFF
            body = chunk + bytes(16 - len(chunk))
            self.queue([0x21, 0, 0, ((len(chunk) - 1) << 4) & 0xF0,
                        reply_address >> 8, reply_address & 0xFF] + list(body))

    def on_write_full(self, data):
        full = self.full
        with self.cond:
            if full.hold_from is not None and data.hex() == full.hold_from:
                full.holding = True
            answers = full.answer(data)
            if not answers:
                return
            if full.holding:
                full.held.append([bytes(a) for a in answers])
                return
        for report in answers:
            self.queue(report)

    def take_held(self):
        with self.cond:
            return self.full.held.pop(0) if self.full and self.full.held else None

    def read(self, max_length, timeout_ms):
        deadline = time.monotonic() + timeout_ms / 1000.0
        with self.cond:
            while not self.inputs and not self.gone:
                left = deadline - time.monotonic()
                if left <= 0:
                    return 0, b""
                self.cond.wait(left)
            if self.gone:
                return -1, b""
            report = self.inputs.pop(0)
        return len(report[:max_length]), report[:max_length]


devices = {}
devices_lock = threading.Lock()
start = time.monotonic()


def find(path):
    with devices_lock:
        return devices.get(path)


def handle(words):
    op = words[0]
    if op == "enumerate":
        lines = []
        with devices_lock:
            for device in devices.values():
                if device.listed:
                    lines.append("%s %04x %04x %s" % (device.path, device.vendor, device.product,
                                                      "Nintendo|" + device.name))
        return "\n".join(lines + ["end"])
    if op == "add":
        name = " ".join(words[5:]) if len(words) > 5 else "-"
        device = Device(words[1], int(words[2], 16), int(words[3], 16), words[4],
                        "" if name == "-" else name)
        with devices_lock:
            devices[device.path] = device
        return "ok"
    device = find(words[1]) if len(words) > 1 else None
    if device is None:
        return "fail"
    if op == "open":
        return "fail" if device.kind == "refuse" or device.gone else "ok"
    if op == "close":
        return "ok"
    if op == "write":
        data = bytes.fromhex(words[2]) if len(words) > 2 else b""
        if device.gone or device.kind == "failwrite":
            return "-1"
        if device.kind == "epipe":
            return "-1 epipe"
        device.on_write(data)
        return str(len(data))
    if op == "read":
        count, data = device.read(int(words[2]), int(words[3]))
        return "%d %s" % (count, data.hex())
    if op == "push":
        device.queue(bytes.fromhex(words[2]))
        return "ok"
    if op == "writes":
        with device.cond:
            lines = ["%d %s" % (int((at - start) * 1000), data.hex()) for at, data in device.writes]
        return "\n".join(lines + ["end"])
    if op == "queued":
        with device.cond:
            return str(len(device.inputs))
    if op == "vanish":
        with device.cond:
            device.gone = True
            device.cond.notify_all()
        return "ok"
    if op == "remove":
        device.listed = False
        return "ok"
    full = device.full
    if full is None:
        return "fail"
    if op == "extension":
        with device.cond:
            full.set_extension(words[2])
        return "ok"
    if op == "refuse":
        with device.cond:
            full.refuse[int(words[2], 16)] = (int(words[3]), int(words[4]) if len(words) > 4 else 3)
        return "ok"
    if op == "hold":
        with device.cond:
            full.holding = words[2] == "now"
            full.hold_from = None if words[2] in ("now", "off") else words[2]
        return "ok"
    if op in ("release", "drop"):
        group = device.take_held()
        if group is None:
            return "fail"
        if op == "release":
            for report in group:
                device.queue(report)
        return "ok"
    if op == "held":
        with device.cond:
            lines = [",".join(r.hex() for r in group) for group in full.held]
        return "\n".join(lines + ["end"])
    return "fail"


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline().decode().strip()
        if not line:
            return
        self.wfile.write((handle(line.split(" ")) + "\n").encode())


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    path = sys.argv[1]
    server = Server(path + ".tmp", Handler)
    # The socket appears under its final name only once it listens.
    os.rename(path + ".tmp", path)
    server.serve_forever()


if __name__ == "__main__":
    main()
