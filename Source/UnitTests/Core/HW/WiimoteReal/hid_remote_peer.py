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
                                        wrongaddr, nack, failwrite; NAME "-" or absent for none
  push PATH HEX             queue an input report (report id first)
  writes PATH               -> "MS HEX" per output report written, then "end"
  queued PATH               -> the number of pushed input reports not read yet
  vanish PATH               reads and writes fail from now on
  remove PATH               the device leaves the enumeration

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
