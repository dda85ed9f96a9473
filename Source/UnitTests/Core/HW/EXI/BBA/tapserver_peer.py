#!/usr/bin/python3
"""A tapserver written from the stream format: each frame is a 2-byte little-endian length and
that many bytes. It serves one connection, logs every frame it reads as a hex line, and runs a
script of steps, one a line:

  frame HEX      send one frame with its length prefix
  raw HEX        send the bytes as they are
  bytewise HEX   send the bytes one at a time, each in its own write
  await N        wait until N frames have been read
  awaitfile PATH wait until the file exists
  close          close the connection
  holdread PATH  (first step only) read nothing until the file exists

Usage: tapserver_peer.py (tcp PORTFILE | unix PATH) SCRIPT LOG
"""
import os
import socket
import sys
import threading
import time


def main():
    kind, where, script_path, log_path = sys.argv[1:5]
    if kind == "tcp":
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        with open(where + ".part", "w") as port_file:
            port_file.write(str(server.getsockname()[1]))
        os.rename(where + ".part", where)
    else:
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(where)
        server.listen(1)
    conn, _ = server.accept()
    if kind == "tcp":
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    received = []
    # "holdread PATH" as the first step: nothing is read until the file exists.
    first = open(script_path).readline().split()
    hold = first[1] if first[:1] == ["holdread"] else ""
    lock = threading.Condition()

    def reader():
        while hold and not os.path.exists(hold):
            time.sleep(0.01)
        data = b""
        log = open(log_path, "a")
        raw = open(log_path + ".raw", "ab")
        while True:
            try:
                chunk = conn.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            raw.write(chunk)
            raw.flush()
            data += chunk
            while len(data) >= 2:
                length = data[0] | (data[1] << 8)
                if len(data) < 2 + length:
                    break
                frame = data[2 : 2 + length]
                data = data[2 + length :]
                log.write(frame.hex() + "\n")
                log.flush()
                with lock:
                    received.append(frame)
                    lock.notify_all()
        with lock:
            received.append(None)
            lock.notify_all()

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()

    for line in open(script_path):
        words = line.split()
        if not words:
            continue
        step, arg = words[0], (words[1] if len(words) > 1 else "")
        if step == "frame":
            payload = bytes.fromhex(arg)
            conn.sendall(len(payload).to_bytes(2, "little") + payload)
        elif step == "raw":
            conn.sendall(bytes.fromhex(arg))
        elif step == "bytewise":
            for byte in bytes.fromhex(arg):
                conn.sendall(bytes([byte]))
                # Gives the stream a chance to hand each byte over on its own.
                time.sleep(0.02)
        elif step == "await":
            with lock:
                lock.wait_for(lambda: len([f for f in received if f is not None]) >= int(arg)
                              or None in received)
        elif step == "awaitfile":
            while not os.path.exists(arg):
                time.sleep(0.01)
        elif step == "holdread":
            pass
        elif step == "close":
            conn.shutdown(socket.SHUT_RDWR)
            conn.close()
            return 0
    thread.join()
    return 0


if __name__ == "__main__":
    sys.exit(main())
