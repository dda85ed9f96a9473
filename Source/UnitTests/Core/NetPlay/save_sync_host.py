# A netplay host for one client, written from the wire format alone on Debian's ENet binding and
# python3-lzo: it admits the client as player 2 (a joiner), sends the save synchronisation items
# of one scenario as plain messages, and logs every packet the client sends as one hex line,
# "got <hex>". A chat line "echo" is answered with a pad buffer of 99, which tells the test that
# the client still listens.
#   save_sync_host.py PORT_FILE LOG_FILE SCENARIO
import os
import struct
import sys

import enet
import lzo

SAVE = b'\xf1'
PIECE = 65536


def text(value):
    data = value.encode() if isinstance(value, str) else value
    return struct.pack('>I', len(data)) + data


def flag(value):
    return b'\x01' if value else b'\x00'


def payload(data):
    """A compressed file or buffer: the total, then LZO1X-1 pieces after their lengths, then 0."""
    out = bytearray(struct.pack('>Q', len(data)))
    if data:
        for start in range(0, len(data), PIECE):
            piece = lzo.compress(data[start:start + PIECE], 1, False)
            out += struct.pack('>I', len(piece)) + piece
        out += struct.pack('>I', 0)
    return bytes(out)


def notify(count):
    return SAVE + b'\x00' + bytes([count])


def raw_card(slot_a, region, size, data):
    return SAVE + b'\x03' + flag(slot_a) + text(region) + struct.pack('>i', size) + payload(data)


def gci_folder(slot_a, files):
    item = SAVE + b'\x04' + flag(slot_a) + bytes([len(files)])
    for name, data in files:
        item += text(name) + payload(data)
    return item


TITLE = 0x00010000534D4E45


def save_header(title, banner):
    return (struct.pack('>QIBB', title, len(banner), 0x3C, 0) + bytes(16) + struct.pack('>H', 0) +
            banner)


def bk_header(title, files):
    return (struct.pack('>8I', 0x70, 0x426B0001, 0, files, 0, 0, 0, 0) + bytes(64) +
            struct.pack('>Q', title) + bytes(6))


def entry(path, data=None):
    """A folder without data, a file with it."""
    return bytes([0x3C, 0, 1 if data is not None else 2]) + text(path) + (
        payload(data) if data is not None else b'')


def wii_item(titles, mii=None):
    """`titles` is a list of (title, bytes of the save after the presence flag, or None)."""
    item = SAVE + b'\x05' + flag(mii is not None) + (payload(mii) if mii is not None else b'')
    item += struct.pack('>I', len(titles))
    for title, save in titles:
        item += struct.pack('>Q', title) + flag(save is not None) + (save or b'')
    return item + flag(False)


def wii_save(entries):
    return save_header(TITLE, b'banner') + bk_header(TITLE, len(entries)) + b''.join(entries)


SCENARIOS = {
    'raw-sizes': [notify(2), raw_card(True, 'USA', -1, b'card one' * 1000),
                  raw_card(True, 'USA', 0, b'card two' * 20000)],
    'raw-kor': [notify(1), raw_card(True, 'KOR', -1, b'korean card')],
    'gci-names': [notify(2), gci_folder(True, [('../x', b'escaped')]),
                  gci_folder(False, [('a/b', b'nested')])],
    'gci-count': [notify(1), SAVE + b'\x04\x01' + bytes([200])],
    'gba': [notify(1), SAVE + b'\x06\x00' + payload(b'gba save')],
    'unknown-id': [SAVE + b'\x01'],
    'wii-saves': [notify(1), wii_item(
        [(TITLE, wii_save([entry('sub'), entry('sub/save.bin', b'wii save data')])),
         (0x0001000053505254, None)], mii=b'mii database')],
    'wii-titles': [notify(1), SAVE + b'\x05\x00' + struct.pack('>I', 0xFFFFFFFF)],
    'wii-entries': [notify(1), SAVE + b'\x05\x00' + struct.pack('>I', 1) + struct.pack('>Q', TITLE) +
                    b'\x01' + save_header(TITLE, b'banner') + bk_header(TITLE, 0xFFFFFFFF)],
    'wii-dotdot': [notify(1), wii_item([(TITLE, wii_save([entry('../../../../../escape',
                                                                 b'outside')]))])],
    'wii-backslash': [notify(1), wii_item([(TITLE, wii_save([entry('sub\\escape', b'x')]))])],
}


def main():
    port_path, log_path, scenario = sys.argv[1], sys.argv[2], sys.argv[3]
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
            peer.send(0, enet.Packet(b'\x00\x02', enet.PACKET_FLAG_RELIABLE))
            for message in SCENARIOS[scenario]:
                peer.send(0, enet.Packet(message, enet.PACKET_FLAG_RELIABLE))
            continue
        log.write('got %s\n' % data.hex())
        if data == b'\x30' + text('echo'):
            peer.send(0, enet.Packet(b'\x62' + struct.pack('>I', 99), enet.PACKET_FLAG_RELIABLE))


main()
