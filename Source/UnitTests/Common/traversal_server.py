# A traversal server of the tests' own on loopback: the main port answers the protocol, the
# alternate port takes the TTL probe's keep-alive, a third socket receives hole punches. Every
# acknowledgement it gets and every punch is written to the event log.
#   traversal_server.py MODE LOG_FILE PORT_FILE [READY_PORT]
# A connect request for a host id that starts with "peer1" is answered with 127.0.0.1 and
# READY_PORT (default 4242); one for "failN" fails with reason N, any other with reason 2.
import os, select, socket, struct, sys
mode, log_path, port_path = sys.argv[1], sys.argv[2], sys.argv[3]
ready_port = int(sys.argv[4]) if len(sys.argv) > 4 else 4242
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1', 0))
    s.setblocking(False); return s
main, alt, punch = udp(), udp(), udp()
open(port_path + '.tmp', 'w').write('%d %d' % (main.getsockname()[1], alt.getsockname()[1]))
os.rename(port_path + '.tmp', port_path)
log = open(log_path, 'a', buffering=1)
def addr(ip, port, v6=0):
    return struct.pack('<B', v6) + socket.inet_aton(ip) + b'\0' * 12 + struct.pack('>H', port)
def packet(kind, rid, payload=b''):
    return (struct.pack('<BQ', kind, rid) + payload).ljust(37, b'\0')
client = probe = None; fresh = False; names = {}; next_id = 100
def send(kind, payload, name):
    global next_id
    next_id += 1; names[next_id] = name; main.sendto(packet(kind, next_id, payload), client)
while True:
    ready, _, _ = select.select([main, alt, punch], [], [])
    for s in ready:
        try: data, src = s.recvfrom(2048)
        except BlockingIOError: continue
        if s is punch: log.write('punch %s\n' % data.decode()); continue
        kind, rid = struct.unpack('<BQ', data[:9])
        if s is alt: probe = src; fresh = True; continue
        if mode == 'silent': continue
        if kind == 0:
            log.write('ack %s ok=%d\n' % (names.get(rid, rid), data[9]))
            if names.get(rid) == 'hello' and mode == 'normal':
                send(3, b'\1' + b'otherid!' + addr('127.0.0.1', 1), 'hello2')
                send(5, addr('127.0.0.1', punch.getsockname()[1]), 'punch4')
                send(5, addr('127.0.0.1', 9, 1), 'punch6')
                send(5, addr('127.0.0.1', 0), 'punch0')
                send(6, struct.pack('<Q', 12345) + addr('127.0.0.1', 7), 'stray-ready')
                main.sendto(b'\7' * 36, client)
                send(99, b'', 'unknown')
            continue
        client = client or src
        if kind == 2:
            main.sendto(packet(0, rid, b'\1'), src)
            send(3, (b'\0' if mode == 'refuse' else b'\1') + b'testhost' + addr(src[0], src[1]), 'hello')
        elif kind == 1: main.sendto(packet(0, rid, b'\1'), src)
        elif kind == 8:
            # The probe socket's keep-alive to the alternate port was sent first.
            if not fresh and select.select([alt], [], [], 0.5)[0]: probe = alt.recvfrom(2048)[1]
            if probe: alt.sendto(b'probe reply', probe)
            fresh = False
            main.sendto(packet(0, rid, b'\1'), client)
            log.write('ttl probe\n')
        elif kind == 4:
            main.sendto(packet(0, rid, b'\1'), client)
            host = data[9:17]
            log.write('connect %s\n' % host.hex())
            if host.startswith(b'peer1'): send(6, struct.pack('<Q', rid) + addr('127.0.0.1', ready_port), 'ready')
            else:
                reason = host[4] - ord('0') if host.startswith(b'fail') else 2
                send(7, struct.pack('<Q', rid) + bytes([reason]), 'failed')
