# A netplay player written from the wire format alone, on Debian's ENet binding: it says hellos
# our client never says and prints what the server answers, one line per fact.
#   netplay_peer.py admission PORT VERSION COMPAT
#   netplay_peer.py sequence PORT VERSION COMPAT
#   netplay_peer.py bad-input PORT VERSION COMPAT
#   netplay_peer.py relays PORT VERSION COMPAT   (the test starts a game once four players sit)
#   netplay_peer.py late-wiimote PORT VERSION COMPAT   (player 2: sends its Wii Remote reports
#     50 ms into the game the test starts)
#   netplay_peer.py serve PORT_FILE LOG_FILE SCENARIO   (a host for one client: it admits the
#     client as player 1, sends the scenario's messages, logs every packet it gets and answers a
#     chat line "echo" at once)
#   netplay_peer.py refuse PORT_FILE BYTE   (a host that answers every hello with the result byte
#     BYTE and nothing more)
import os
import struct
import sys
import time

import enet

MODE = sys.argv[1]
if MODE not in ('serve', 'refuse'):
    PORT, VERSION, COMPAT = int(sys.argv[2]), sys.argv[3], sys.argv[4]
    host = enet.Host(None, 16, 3, 0, 0)
# Packets that arrived for a peer but were not read yet, in order.
inbox = {}
closed = set()


def text(value):
    data = value.encode() if isinstance(value, str) else value
    return struct.pack('>I', len(data)) + data


def hello(name='peer', pads=1, version=None, compat=None):
    return (text(VERSION if version is None else version) + text('test build') + text(name) +
            text(COMPAT if compat is None else compat) + bytes([pads]))


def pump(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        event = host.service(20)
        if event.type == enet.EVENT_TYPE_RECEIVE:
            inbox.setdefault(event.peer.incomingPeerID, []).append(bytes(event.packet.data))
        elif event.type == enet.EVENT_TYPE_DISCONNECT:
            closed.add(event.peer.incomingPeerID)
        elif event.type == enet.EVENT_TYPE_CONNECT:
            return


def connect():
    peer = host.connect(enet.Address(b'127.0.0.1', PORT), 3)
    deadline = time.monotonic() + 5
    while peer.state != enet.PEER_STATE_CONNECTED and time.monotonic() < deadline:
        pump(0.05)
    assert peer.state == enet.PEER_STATE_CONNECTED, 'no connection'
    return peer


def next_packet(peer, seconds=5):
    deadline = time.monotonic() + seconds
    queue = inbox.setdefault(peer.incomingPeerID, [])
    while not queue and time.monotonic() < deadline:
        pump(0.02)
    return queue.pop(0) if queue else None


def send(peer, data):
    peer.send(0, enet.Packet(data, enet.PACKET_FLAG_RELIABLE))


def join(data, **fields):
    """A new peer that says this hello; returns (peer, answer bytes)."""
    peer = connect()
    send(peer, data if data is not None else hello(**fields))
    return peer, next_packet(peer)


def leave(peer):
    if peer.incomingPeerID not in closed:
        peer.disconnect()
    deadline = time.monotonic() + 5
    while peer.incomingPeerID not in closed and time.monotonic() < deadline:
        pump(0.02)
    inbox.pop(peer.incomingPeerID, None)
    closed.discard(peer.incomingPeerID)


def answer_line(label, answer):
    print('%s %s' % (label, 'none' if answer is None else answer[:2].hex()), flush=True)


def refused(label, data=None, **fields):
    peer, answer = join(data, **fields)
    answer_line(label, answer)
    leave(peer)


def admission():
    refused('version', version='0123456789abcdef|corvane-netplay-5')
    refused('compatibility', compat=COMPAT + ' ')
    refused('no-pads', pads=0)
    refused('five-pads', pads=5)
    refused('name-31', name='a' * 31)
    peer, answer = join(None, name='\u00e9' * 30)
    answer_line('name-30x2', answer)
    leave(peer)

    players = {}
    for index in range(4):
        players[index], answer = join(None, name='p%d' % index)
        answer_line('fill-%d' % index, answer)
    refused('slots-full')
    leave(players.pop(2))
    players[2], answer = join(None, name='back')
    answer_line('after-3-left', answer)
    leave(players.pop(0))
    leave(players.pop(3))
    players[0], answer = join(None, name='first')
    answer_line('after-1-left', answer)
    for peer in players.values():
        leave(peer)

    first, answer = join(None, name='two', pads=2)
    answer_line('two-pads', answer)
    second, answer = join(None, name='three', pads=3)
    answer_line('three-pads', answer)
    while True:
        packet = next_packet(second)
        if packet is None:
            print('granted none', flush=True)
            break
        if packet[0] == 115 and packet[1] == answer[1]:
            print('granted %d' % packet[2], flush=True)
            break
    leave(second)
    leave(first)


def until_wiimote_mapping(peer, label):
    """Prints each packet up to the Wii Remote map, the last of an admission's messages."""
    while True:
        packet = next_packet(peer)
        if packet is None:
            print('%s timeout' % label, flush=True)
            return
        print('%s %s' % (label, packet.hex()), flush=True)
        if packet[0] == 113:
            return


def sequence():
    first, answer = join(None, name='first', pads=1)
    answer_line('first', answer)
    until_wiimote_mapping(first, 'drained')
    second, answer = join(None, name='second', pads=1)
    print('second %s' % answer.hex(), flush=True)
    until_wiimote_mapping(second, 'second')
    until_wiimote_mapping(first, 'first')
    leave(second)
    leave(first)


def bad_input():
    witness, answer = join(None, name='witness')
    answer_line('witness', answer)
    whole = hello(name='cut')
    # Every field boundary: the three strings and the compatibility text end, the pads byte.
    cuts, offset = [], 0
    for field in (VERSION, 'test build', 'cut', COMPAT):
        offset += 4 + len(field.encode())
        cuts.append(offset)
    for cut in [0] + cuts:
        refused('cut-%d' % cut, whole[:cut])
    refused('garbage', bytes((i * 7919) & 0xFF for i in range(65536)))
    # A refused peer that leaves at once, before the answer reaches it.
    for _ in range(3):
        peer = connect()
        send(peer, hello(pads=0))
        peer.disconnect_now()
    peer, answer = join(None, name='after')
    answer_line('still-serving', answer)
    leave(peer)
    # The admitted player saw the newcomer leave and is still connected.
    while True:
        packet = next_packet(witness)
        if packet is None or packet[0] == 17:
            break
    print('witness %s' % ('left' if witness.incomingPeerID in closed or packet is None else 'kept'),
          flush=True)
    leave(witness)


def pad_record(port, buttons=0x0100):
    return bytes([port]) + struct.pack('>H', buttons) + bytes([0, 0, 0x80, 0x80, 0x80, 0x80, 0, 0, 1])


def received(peer, first_byte, seconds=1):
    """The first packet with this id that reaches the peer in time, skipping the others."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        packet = next_packet(peer, deadline - time.monotonic())
        if packet is not None and packet[0] == first_byte:
            return packet
    return None


def drain(peer):
    while next_packet(peer, 0.2) is not None:
        pass


def dropped(peer, seconds=5):
    deadline = time.monotonic() + seconds
    while peer.incomingPeerID not in closed and time.monotonic() < deadline:
        pump(0.02)
    return peer.incomingPeerID in closed


BAD_INPUT = [
    # Port 0 belongs to the witness.
    ('foreign-port', b'\x60' + pad_record(0)),
    ('port-4', b'\x60' + pad_record(4)),
    # The golfer is player 1, the witness.
    ('host-pad-from-non-golfer', b'\x63' + pad_record(2)),
    ('foreign-wiimote-slot', b'\x70\x00\x02ab'),
    ('wiimote-size-31', b'\x70\x02\x1f' + bytes(31)),
    ('wiimote-cut', b'\x70\x02\x05ab'),
    ('unknown-id', b'\xfe'),
    ('unknown-save-sub-id', b'\xf1\x09'),
    ('unknown-code-sub-id', b'\xf2\x09'),
    ('pad-buffer-21', b'\x65' + struct.pack('>I', 21)),
    ('pad-buffer-cut', b'\x65\x00'),
]


def relays():
    witness, answer = join(None, name='witness')
    answer_line('witness', answer)
    other, answer = join(None, name='other')
    answer_line('other', answer)
    # Each bad sender holds slot 2 and port 2; each fault drops it alone.
    for label, data in BAD_INPUT:
        bad, answer = join(None, name='bad')
        drain(bad)
        send(bad, data)
        print('%s %s' % (label, 'dropped' if dropped(bad) else 'kept'), flush=True)
        leave(bad)
    drain(witness)
    drain(other)

    # Relayed to the others, not back to the author.
    send(witness, b'\x30' + text('hello'))
    chat = received(other, 0x30)
    print('chat %s' % (chat.hex() if chat else 'none'), flush=True)
    print('chat-echo %s' % ('yes' if received(witness, 0x30, 0.5) else 'no'), flush=True)
    send(witness, b'\x60' + pad_record(0, 0x0123))
    pad = received(other, 0x60)
    print('pad %s' % (pad.hex() if pad else 'none'), flush=True)
    send(witness, b'\x70\x00\x02ab\x00\x00')
    wiimote = received(other, 0x70)
    print('wiimote %s' % (wiimote.hex() if wiimote else 'none'), flush=True)

    third, _ = join(None, name='third')
    fourth, _ = join(None, name='fourth')
    start = received(other, 0xa0, 10)
    print('started %s' % ('yes' if start else 'no'), flush=True)
    drain(witness)
    # The others have not echoed this game's stamp: their input is last game's.
    send(other, b'\x60' + pad_record(1, 0x0042))
    send(other, b'\x70\x01\x01z')
    send(witness, b'\xa0' + start[1:5])
    send(other, b'\xa0' + start[1:5])
    send(other, b'\x60' + pad_record(1, 0x0043))
    pad = received(witness, 0x60)
    print('after-start %s' % (pad.hex() if pad else 'none'), flush=True)
    print('stale-wiimote %s' % ('relayed' if received(witness, 0x70, 0.5) else 'ignored'),
          flush=True)
    print('other %s' % ('left' if other.incomingPeerID in closed else 'kept'), flush=True)
    print('witness %s' % ('left' if witness.incomingPeerID in closed else 'kept'), flush=True)
    for peer in (fourth, third, other, witness):
        leave(peer)


def late_wiimote():
    peer, answer = join(None, name='late')
    answer_line('late', answer)
    start = received(peer, 0xa0, 10)
    print('started %s' % ('yes' if start else 'no'), flush=True)
    send(peer, b'\xa0' + start[1:5])
    pump(0.05)
    for frame in range(3):
        send(peer, b'\x70\x01\x02' + bytes([frame, 0x55]))
    # Until the test has seen the reports arrive.
    received(peer, 0xa2, 10)
    leave(peer)


SCENARIOS = {
    # Players the client does not know yet, chat, leaves, an id nobody sends, then a pad buffer
    # of 77 as the end mark.
    'dispatch': [
        b'\x10\x02' + text('bob') + text('bob build'),
        b'\x30\x02' + text('hi all'),
        b'\x11\x09',
        b'\xd0\x0c',
        b'\xa4\x07\x01',
        b'\xe2\x08' + struct.pack('>I', 80),
        b'\x30\x05' + text('ghost'),
        b'\x11\x02',
        b'\xfe',
        b'\x62' + struct.pack('>I', 77),
    ],
    # The client gets Wii Remote slot 1 (and with it GameCube port 1).
    'slot': [b'\x61\x01\x00\x00\x00', b'\x71\x01\x00\x00\x00', b'\x62' + struct.pack('>I', 77)],
    'none': [b'\x62' + struct.pack('>I', 77)],
    # Transfers gone wrong: payload and end of one never started; one that carries its own end;
    # one that announces more than arrives; one that outgrows the receive limit the test sets
    # (6000 bytes) and is never ended.
    'chunked': [
        b'\x42' + struct.pack('>I', 7) + b'lost',
        b'\x41' + struct.pack('>I', 7),
        b'\x40' + struct.pack('>I', 1) + text('nested') + struct.pack('>Q', 5),
        b'\x42' + struct.pack('>I', 1) + b'\x41' + struct.pack('>I', 1),
        b'\x41' + struct.pack('>I', 1),
        b'\x40' + struct.pack('>I', 2) + text('short') + struct.pack('>Q', 1000),
        b'\x42' + struct.pack('>I', 2) + b'\x30\x02' + text('hi'),
        b'\x41' + struct.pack('>I', 2),
        b'\x40' + struct.pack('>I', 3) + text('endless') + struct.pack('>Q', 1 << 40),
    ] + [b'\x42' + struct.pack('>I', 3) + bytes(2500)] * 4 + [
        b'\x41' + struct.pack('>I', 3),
        b'\x62' + struct.pack('>I', 77),
    ],
}


def serve():
    port_path, log_path, scenario = sys.argv[2], sys.argv[3], sys.argv[4]
    server = enet.Host(enet.Address(b'127.0.0.1', 0), 4, 3, 0, 0)
    with open(port_path + '.tmp', 'w') as port_file:
        port_file.write(str(server.address.port))
    os.rename(port_path + '.tmp', port_path)
    log = open(log_path, 'a', buffering=1)
    admitted = set()
    while True:
        event = server.service(100)
        if event.type == enet.EVENT_TYPE_DISCONNECT:
            admitted.discard(event.peer.incomingPeerID)
        if event.type != enet.EVENT_TYPE_RECEIVE:
            continue
        peer, data = event.peer, bytes(event.packet.data)
        if peer.incomingPeerID not in admitted:
            admitted.add(peer.incomingPeerID)
            log.write('hello pads %d\n' % data[-1])
            send(peer, b'\x00\x01')
            for message in SCENARIOS[scenario]:
                send(peer, message)
            continue
        log.write('got %s\n' % data.hex())
        if data == b'\x30' + text('echo'):
            send(peer, b'\x62' + struct.pack('>I', 99))


def refuse():
    port_path, answer = sys.argv[2], int(sys.argv[3])
    server = enet.Host(enet.Address(b'127.0.0.1', 0), 4, 3, 0, 0)
    with open(port_path + '.tmp', 'w') as port_file:
        port_file.write(str(server.address.port))
    os.rename(port_path + '.tmp', port_path)
    while True:
        event = server.service(100)
        if event.type == enet.EVENT_TYPE_RECEIVE:
            send(event.peer, bytes([answer]))


{'admission': admission, 'sequence': sequence, 'refuse': refuse, 'bad-input': bad_input, 'relays': relays,
 'late-wiimote': late_wiimote, 'serve': serve}[MODE]()
