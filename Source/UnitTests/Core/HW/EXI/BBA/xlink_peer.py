#!/usr/bin/python3
"""An XLink Kai client written from the tunnel's table: it listens on 127.0.0.1:34523, logs
every datagram it receives as a line "PORT HEX" (the sender's port, the bytes), and carries out
the commands appended to a file, one a line:

  send HEX   send the bytes to the emulator that wrote last (waits until one has)
  quit       end

Usage: xlink_peer.py READYFILE COMMANDS LOG
"""
import os
import socket
import sys


def main():
    ready_path, commands_path, log_path = sys.argv[1:4]
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 34523))
    server.settimeout(0.005)
    open(ready_path, "w").close()
    log = open(log_path, "a")
    client = None
    done = 0
    while True:
        try:
            data, client = server.recvfrom(65536)
            log.write("%d %s\n" % (client[1], data.hex()))
            log.flush()
            continue
        except socket.timeout:
            pass
        if not os.path.exists(commands_path):
            continue
        with open(commands_path) as commands:
            lines = commands.read().splitlines()
        for line in lines[done:]:
            verb, _, argument = line.partition(" ")
            if verb == "quit":
                return
            if verb == "send":
                if client is None:
                    break
                server.sendto(bytes.fromhex(argument), client)
            done += 1


if __name__ == "__main__":
    main()
