#!/usr/bin/env python3
"""A Game Boy Advance link peer: connects the data and clock ports of 127.0.0.1, logs every
clock message and command it receives, and answers the commands from a plan.

usage: gba_peer.py LOG RECONNECT_FLAG STEP...
  STEP is the reply to the next command in hex, or "close": close both connections, wait for
  the file RECONNECT_FLAG to exist, then connect a new pair.
After the last step the peer waits for the device to close the data connection."""
import os
import socket
import sys
import threading
import time

DATA_PORT, CLOCK_PORT = 54970, 49420
log_file = open(sys.argv[1], "w", buffering=1)
flag, steps = sys.argv[2], sys.argv[3:]
log_lock = threading.Lock()


def log(text):
    with log_lock:
        log_file.write(text + "\n")


def connect(port):
    deadline = time.monotonic() + 60
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port))
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


def read_clock(sock):
    pending = b""
    while True:
        chunk = sock.recv(64)
        if not chunk:
            return
        pending += chunk
        while len(pending) >= 4:
            log("clock %08x" % int.from_bytes(pending[:4], "big"))
            pending = pending[4:]


def read_exact(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def connect_pair():
    data = connect(DATA_PORT)
    # A pause between the two, as a busy machine leaves one: the data connection is accepted,
    # and may be taken, well before its clock.
    time.sleep(0.1)
    clock = connect(CLOCK_PORT)
    threading.Thread(target=read_clock, args=(clock,), daemon=True).start()
    log("connected")
    return data, clock


data, clock = connect_pair()
for step in steps:
    command = read_exact(data, 1)
    if command is None:
        log("eof")
        sys.exit(1)
    if command[0] == 0x15:
        command += read_exact(data, 4)
    log("cmd " + command.hex())
    if step == "close":
        data.close()
        clock.close()
        log("closed")
        while not os.path.exists(flag):
            time.sleep(0.01)
        data, clock = connect_pair()
        continue
    data.sendall(bytes.fromhex(step))
    log("replied")

rest = data.recv(64)
log("end " + rest.hex())
