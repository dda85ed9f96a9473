#!/usr/bin/env python3
"""A USB Gecko host program: connects to the given port of 127.0.0.1, sends its text, then logs
each byte the guest sends until the device closes the connection.

usage: gecko_host.py LOG PORT TEXT"""
import socket
import sys
import time

log_file = open(sys.argv[1], "w", buffering=1)
port, text = int(sys.argv[2]), sys.argv[3].encode()
deadline = time.monotonic() + 60
while True:
    try:
        sock = socket.create_connection(("127.0.0.1", port))
        break
    except ConnectionRefusedError:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.01)
sock.sendall(text)
log_file.write("sent\n")
while True:
    chunk = sock.recv(64)
    if not chunk:
        break
    for byte in chunk:
        log_file.write("got %02x\n" % byte)
log_file.write("end\n")
