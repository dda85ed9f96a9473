#!/usr/bin/env python3
"""A DSU server on loopback, written from the protocol, for the DSU client's tests.

It binds 127.0.0.1 port 0, prints {"port": N} and then takes one JSON command per line on
standard input, answering each with one JSON line. Client requests are checked (magic "DSUC",
version 1001, length, CRC-32 by zlib.crc32) and counted; port-information requests are answered
for the slots asked, and pad-data requests subscribe the sender to the slot's data, which is
sent at once and again on every "pad" command.
"""
import json
import socket
import struct
import sys
import threading
import zlib

VERSION = 1001
PORT_INFO = 0x100001
PAD_DATA = 0x100002

lock = threading.Lock()
slots = [dict(state=0, model=0, connection=0, mac="000000000000", battery=0) for _ in range(4)]
pads = [dict(buttons=0, buttons2=0, ps=0, touch_button=0, sticks=[128, 128, 128, 128],
             analog=[0] * 12, touch=[0, 0, 0, 0], accel=[0.0, 0.0, 0.0], gyro=[0.0, 0.0, 0.0])
        for _ in range(4)]
subscribers = [set() for _ in range(4)]
port_info_client = None
stats = dict(good=0, bad=0, port_info_requests=0, pad_requests=0, client_ids=[], bad_reasons=[])
muted = False
counter = 0

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
foreign.bind(("127.0.0.1", 0))


def seal(msg):
    msg[8:12] = b"\0\0\0\0"
    msg[8:12] = struct.pack("<I", zlib.crc32(bytes(msg)) & 0xFFFFFFFF)
    return msg


def message(msg_type, body):
    payload = struct.pack("<I", msg_type) + body
    msg = bytearray(b"DSUS" + struct.pack("<HHII", VERSION, len(payload), 0, 0x5E12E7) + payload)
    return seal(msg)


def port_body(index, slot):
    return struct.pack("<BBBB6sBB", index, slot["state"], slot["model"], slot["connection"],
                       bytes.fromhex(slot["mac"]), slot["battery"], 0)


def pad_message(index):
    global counter
    counter += 1
    p = pads[index]
    body = port_body(index, slots[index]) + struct.pack(
        "<IBBBB4B12BBBhh14x6f", counter, p["buttons"], p["buttons2"], p["ps"], p["touch_button"],
        *p["sticks"], *p["analog"], p["touch"][0], p["touch"][1], p["touch"][2], p["touch"][3],
        *p["accel"], *p["gyro"])
    assert len(body) == 80
    return message(PAD_DATA, body)


def port_message(index, slot):
    return message(PORT_INFO, port_body(index, slot))


def spoil(msg, kind):
    """The message with one fault; resealed unless the fault is the CRC itself."""
    if kind == "crc":
        msg[8] ^= 0xFF
        return msg
    if kind == "version":
        msg[4:6] = struct.pack("<H", VERSION + 1)
    elif kind == "type":
        old = struct.unpack_from("<I", msg, 16)[0]
        msg[16:20] = struct.pack("<I", PAD_DATA if old == PORT_INFO else PORT_INFO)
    elif kind == "length":
        msg[6:8] = struct.pack("<H", len(msg) - 16 + 1)
    elif kind == "magic":
        msg[0:4] = b"DSUC"
    return seal(msg)


def send_pad(index):
    for address in subscribers[index]:
        sock.sendto(bytes(pad_message(index)), address)


def check_request(data):
    if len(data) < 20:
        return "short"
    magic, version, length, crc, client_id = struct.unpack_from("<4sHHII", data)
    zeroed = bytearray(data)
    zeroed[8:12] = b"\0\0\0\0"
    if crc != zlib.crc32(bytes(zeroed)) & 0xFFFFFFFF:
        return "crc"
    if magic != b"DSUC" or version != VERSION or length != len(data) - 16:
        return "header"
    if client_id not in stats["client_ids"]:
        stats["client_ids"].append(client_id)
    return None


def serve():
    global port_info_client
    while True:
        data, address = sock.recvfrom(2048)
        with lock:
            problem = check_request(data)
            if problem:
                stats["bad"] += 1
                stats["bad_reasons"].append(problem)
                continue
            stats["good"] += 1
            msg_type = struct.unpack_from("<I", data, 16)[0]
            if msg_type == PORT_INFO:
                stats["port_info_requests"] += 1
                port_info_client = address
                count = struct.unpack_from("<i", data, 20)[0]
                if muted:
                    continue
                for index in data[24:24 + max(0, min(count, 4))]:
                    if index < 4:
                        sock.sendto(bytes(port_message(index, slots[index])), address)
            elif msg_type == PAD_DATA:
                stats["pad_requests"] += 1
                index = data[21]
                if index < 4:
                    subscribers[index].add(address)
                    if not muted and slots[index]["state"] == 2:
                        sock.sendto(bytes(pad_message(index)), address)


def command(cmd):
    global muted
    name = cmd["cmd"]
    index = cmd.get("slot", 0)
    if name == "slot":
        slots[index].update({k: v for k, v in cmd.items() if k in slots[index]})
    elif name == "pad":
        pads[index].update({k: v for k, v in cmd.items() if k in pads[index]})
        if not muted:
            send_pad(index)
    elif name == "inject":
        kind = cmd["kind"]
        if cmd["message"] == "pad":
            saved = dict(pads[index])
            pads[index].update(cmd.get("bad", {}))
            bad = spoil(pad_message(index), kind)
            pads[index] = saved
            for address in subscribers[index]:
                (foreign if kind == "foreign" else sock).sendto(bytes(bad), address)
            pads[index].update(cmd.get("then", {}))
            send_pad(index)
        else:
            slot = dict(slots[index])
            slot.update(cmd.get("bad", {}))
            msg = port_message(4 if kind == "slot4" else index, slot)
            msg = seal(msg) if kind in ("slot4", "foreign") else spoil(msg, kind)
            if port_info_client:
                (foreign if kind == "foreign" else sock).sendto(bytes(msg), port_info_client)
    elif name == "mute":
        muted = cmd["on"]
    elif name == "stats":
        return dict(stats)
    return {"ok": True}


def main():
    threading.Thread(target=serve, daemon=True).start()
    print(json.dumps({"port": sock.getsockname()[1]}), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        cmd = json.loads(line)
        if cmd["cmd"] == "quit":
            break
        with lock:
            reply = command(cmd)
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()
