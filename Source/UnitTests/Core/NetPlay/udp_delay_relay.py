# A UDP relay between one client and a server on loopback that holds every datagram, both ways,
# for the number of milliseconds written in the delay file (read again every 20 ms).
#   udp_delay_relay.py PORT_FILE SERVER_PORT DELAY_FILE
import heapq
import itertools
import os
import select
import socket
import sys
import time

port_path, server_port, delay_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
front.bind(('127.0.0.1', 0))
back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
back.bind(('127.0.0.1', 0))
with open(port_path + '.tmp', 'w') as port_file:
    port_file.write(str(front.getsockname()[1]))
os.rename(port_path + '.tmp', port_path)

client = None
held = []
order = itertools.count()
delay = 0.0
next_read = 0.0
while True:
    now = time.monotonic()
    if now >= next_read:
        try:
            with open(delay_path) as delay_file:
                delay = int(delay_file.read().strip() or 0) / 1000
        except (OSError, ValueError):
            pass
        next_read = now + 0.02
    wait = 0.02 if not held else max(0.0, min(0.02, held[0][0] - now))
    ready, _, _ = select.select([front, back], [], [], wait)
    now = time.monotonic()
    for sock in ready:
        data, source = sock.recvfrom(65536)
        if sock is front:
            client = source
            heapq.heappush(held, (now + delay, next(order), back, data, ('127.0.0.1', server_port)))
        elif client is not None:
            heapq.heappush(held, (now + delay, next(order), front, data, client))
    while held and held[0][0] <= now:
        _, _, sock, data, target = heapq.heappop(held)
        sock.sendto(data, target)
