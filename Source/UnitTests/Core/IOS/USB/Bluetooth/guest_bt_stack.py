#!/usr/bin/python3
"""A guest Bluetooth stack for the emulated Wii Bluetooth adapter.

Written from the HCI and L2CAP packet formats of the Bluetooth core specification and the SDP
and HID profiles, it plays the console's stack against the adapter: the test process carries
its packets to the adapter as USB V0 messages over a UNIX socket and hands back what the adapter
answers. Every HCI packet in both directions is written into a btsnoop capture (HCI UART
datalink), for btmon and tshark to decode.

Usage: guest_bt_stack.py SOCKET CAPTURE RESULT

Frames on the socket: one type byte, a little-endian u16 length, the payload.
  to the test:   0x01 HCI command, 0x02 ACL data, 0x03 run (u32 milliseconds of emulated
                 time), 0x04 held buttons (u16), 0x05 done
  from the test: 0x81 HCI event, 0x82 ACL data, 0x7F end of the answer to one frame
The script writes RESULT as "ok" or the first failed check, and exits 0 only when all held.
"""

import socket
import struct
import sys
import time

HCI_COMMAND, HCI_ACL, HCI_EVENT = 0x01, 0x02, 0x04

# Remote 0 of the adapter: its address as HCI carries it and the handle the adapter gives it.
REMOTE = bytes([0x11, 0x02, 0x19, 0x79, 0x00, 0x00])
LOCAL = bytes([0x11, 0x02, 0x19, 0x79, 0x00, 0xFF])
HANDLE = 0x100

PSM_SDP, PSM_HID_CONTROL, PSM_HID_INTERRUPT = 0x0001, 0x0011, 0x0013
SIGNALLING = 0x0001
# Buttons the test holds while reports flow: A and 1.
HELD_BUTTONS = 0x0802


class CheckFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CheckFailed(what)


class Snoop:
    """btsnoop version 1 with datalink 1002 (HCI UART): each record's packet starts with its
    H4 type byte."""

    EPOCH_DELTA = 0x00DCDDB30F2F8000  # microseconds from year 0 to 1970

    def __init__(self, path):
        self.file = open(path, "wb")
        self.file.write(b"btsnoop\0" + struct.pack(">II", 1, 1002))

    def record(self, h4_type, packet, received):
        data = bytes([h4_type]) + packet
        flags = (1 if received else 0) | (2 if h4_type in (HCI_COMMAND, HCI_EVENT) else 0)
        stamp = self.EPOCH_DELTA + int(time.time() * 1_000_000)
        self.file.write(struct.pack(">IIIIQ", len(data), len(data), flags, 0, stamp) + data)

    def close(self):
        self.file.close()


class Adapter:
    """The adapter as the test process carries it."""

    def __init__(self, path, snoop):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.snoop = snoop
        self.events = []
        self.acl = []

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise CheckFailed("the test closed the socket")
            data += chunk
        return data

    def _frame(self, kind, payload):
        self.sock.sendall(bytes([kind]) + struct.pack("<H", len(payload)) + payload)
        while True:
            head = self._read(3)
            body = self._read(struct.unpack("<H", head[1:])[0])
            if head[0] == 0x7F:
                return
            if head[0] == 0x81:
                self.snoop.record(HCI_EVENT, body, True)
                self.events.append(body)
            elif head[0] == 0x82:
                self.snoop.record(HCI_ACL, body, True)
                self.acl.append(body)
            else:
                raise CheckFailed(f"unknown frame {head[0]:#x} from the test")

    def command(self, opcode, params=b""):
        packet = struct.pack("<HB", opcode, len(params)) + params
        self.snoop.record(HCI_COMMAND, packet, False)
        self._frame(0x01, packet)

    def send_acl(self, payload, handle=HANDLE):
        # Packet boundary: first automatically flushable packet (0b10), point-to-point.
        packet = struct.pack("<HH", handle | 0x2000, len(payload)) + payload
        self.snoop.record(HCI_ACL, packet, False)
        self._frame(0x02, packet)

    def run(self, milliseconds):
        self._frame(0x03, struct.pack("<I", milliseconds))

    def hold(self, buttons):
        self._frame(0x04, struct.pack("<H", buttons))

    def done(self):
        self.sock.sendall(bytes([0x05, 0, 0]))

    def take_events(self):
        events, self.events = self.events, []
        return events

    def take_acl(self):
        packets, self.acl = self.acl, []
        return packets


def command_complete(event, opcode):
    """The return parameters of a Command Complete event for opcode, or None."""
    if event[0] != 0x0E or len(event) < 5 or event[1] != len(event) - 2:
        return None
    if struct.unpack("<H", event[3:5])[0] != opcode:
        return None
    return event[5:]


def expect_complete(adapter, opcode, what):
    """The command's Command Complete; the other events stay for later."""
    events = adapter.take_events()
    answers = [command_complete(e, opcode) for e in events]
    adapter.events = [e for e, a in zip(events, answers) if a is None] + adapter.events
    answers = [a for a in answers if a is not None]
    check(len(answers) == 1, f"{what}: one Command Complete, got {[e.hex() for e in events]}")
    check(answers[0][0] == 0x00, f"{what}: status {answers[0][0]:#x}")
    return answers[0]


class L2CAP:
    """The guest's side of the L2CAP channels over one ACL link."""

    def __init__(self, adapter):
        self.adapter = adapter
        self.next_cid = 0x0040
        self.next_id = 1
        # Guest CID -> {"psm", "remote", "configured_in", "configured_out"}
        self.channels = {}
        self.data = {}  # guest CID -> list of payloads received
        self.completed = 0  # credits from Number Of Completed Packets
        self.sent = 0

    def send(self, cid, payload):
        self.adapter.send_acl(struct.pack("<HH", len(payload), cid) + payload)
        self.sent += 1

    def signal(self, code, params, identifier=None):
        if identifier is None:
            identifier = self.next_id
            self.next_id = self.next_id % 255 + 1
        self.send(SIGNALLING, struct.pack("<BBH", code, identifier, len(params)) + params)
        return identifier

    def new_channel(self, psm, remote=0):
        cid = self.next_cid
        self.next_cid += 1
        self.channels[cid] = {"psm": psm, "remote": remote, "in": False, "out": False}
        self.data[cid] = []
        return cid

    def configure(self, cid):
        channel = self.channels[cid]
        # MTU option: type 0x01, length 2, our MTU.
        self.signal(0x04, struct.pack("<HHBBH", channel["remote"], 0, 0x01, 2, 672))

    def pump(self):
        """Handles everything the adapter sent: events and L2CAP packets."""
        for event in self.adapter.take_events():
            if event[0] == 0x13:  # Number Of Completed Packets
                count = event[2]
                check(event[1] == 1 + 4 * count, "completed packets: parameter length")
                for i in range(count):
                    handle, credits = struct.unpack("<HH", event[3 + 4 * i : 7 + 4 * i])
                    if handle == HANDLE:
                        self.completed += credits
                    else:
                        check(credits == 0, f"credits for handle {handle:#x}")
        for packet in self.adapter.take_acl():
            word, length = struct.unpack("<HH", packet[:4])
            check(word & 0x0FFF == HANDLE, f"ACL for handle {word & 0xFFF:#x}")
            check(word >> 12 == 0x2, f"ACL packet boundary flags {word >> 12:#x}")
            check(length == len(packet) - 4, "ACL length")
            l2cap_length, cid = struct.unpack("<HH", packet[4:8])
            check(l2cap_length == length - 4, "L2CAP length")
            payload = packet[8:]
            if cid == SIGNALLING:
                self._signalling(payload)
            else:
                check(cid in self.data, f"data for unknown CID {cid:#x}")
                self.data[cid].append(payload)

    def _signalling(self, payload):
        while payload:
            code, identifier, length = struct.unpack("<BBH", payload[:4])
            params = payload[4 : 4 + length]
            check(len(params) == length, "signalling command length")
            payload = payload[4 + length :]
            if code == 0x02:  # Connection Request from the remote
                psm, source = struct.unpack("<HH", params)
                cid = self.new_channel(psm, source)
                self.signal(0x03, struct.pack("<HHHH", cid, source, 0, 0), identifier)
                self.configure(cid)
            elif code == 0x03:  # Connection Response
                destination, source, result, _ = struct.unpack("<HHHH", params)
                check(result == 0, f"connection refused: {result:#x}")
                self.channels[source]["remote"] = destination
                self.configure(source)
            elif code == 0x04:  # Configuration Request
                destination, flags = struct.unpack("<HH", params[:4])
                check(destination in self.channels, f"configuration of {destination:#x}")
                channel = self.channels[destination]
                # Success, the options echoed back.
                self.signal(0x05, struct.pack("<HHH", channel["remote"], 0, 0) + params[4:],
                            identifier)
                channel["in"] = True
            elif code == 0x05:  # Configuration Response
                source, flags, result = struct.unpack("<HHH", params[:6])
                check(result == 0, f"configuration refused: {result:#x}")
                self.channels[source]["out"] = True
            elif code == 0x07:  # Disconnection Response
                pass
            else:
                raise CheckFailed(f"unexpected signalling code {code:#x}")

    def open(self, psm):
        cid = self.new_channel(psm)
        self.signal(0x02, struct.pack("<HH", psm, cid))
        return cid

    def channel_for(self, psm):
        for cid, channel in self.channels.items():
            if channel["psm"] == psm:
                return cid
        return None

    def is_open(self, cid):
        channel = self.channels.get(cid)
        return channel is not None and channel["in"] and channel["out"]


def wait_for(adapter, l2cap, condition, what, limit_ms=2000, step_ms=5):
    waited = 0
    while not condition():
        check(waited < limit_ms, what)
        adapter.run(step_ms)
        waited += step_ms
        l2cap.pump()


def parse_data_element(data, at):
    """One SDP data element: (type, value bytes, next offset)."""
    header = data[at]
    kind, size_index = header >> 3, header & 7
    at += 1
    if kind == 0:
        return kind, b"", at
    if size_index < 5:
        length = 1 << size_index
    else:
        width = 1 << (size_index - 5)
        length = int.from_bytes(data[at : at + width], "big")
        at += width
    check(at + length <= len(data), "SDP element runs past its list")
    return kind, data[at : at + length], at + length


def sdp(adapter, l2cap, cid):
    remote = l2cap.channels[cid]["remote"]
    # Service Search: the HID service class (UUID16 0x1124), at most 16 records.
    pattern = bytes([0x35, 0x03, 0x19, 0x11, 0x24])
    params = pattern + struct.pack(">H", 16) + b"\x00"
    l2cap.send(remote, struct.pack(">BHH", 0x02, 0x0001, len(params)) + params)
    wait_for(adapter, l2cap, lambda: l2cap.data[cid], "no SDP service search response")
    response = l2cap.data[cid].pop(0)
    pdu, transaction, length = struct.unpack(">BHH", response[:5])
    check(pdu == 0x03 and transaction == 0x0001, "service search response header")
    check(length == len(response) - 5, "service search parameter length")
    total, current = struct.unpack(">HH", response[5:9])
    check(total == 1 and current == 1, "one HID record")
    handle = struct.unpack(">I", response[9:13])[0]
    check(handle == 0x00010000, f"record handle {handle:#x}")

    # Service Attribute over all attribute ids, following the continuation states.
    attributes = b""
    continuation = b"\x00"
    transaction = 2
    while True:
        params = (struct.pack(">IH", handle, 0x0200) + bytes([0x35, 0x05, 0x0A]) +
                  struct.pack(">HH", 0x0000, 0xFFFF) + continuation)
        l2cap.send(remote, struct.pack(">BHH", 0x04, transaction, len(params)) + params)
        wait_for(adapter, l2cap, lambda: l2cap.data[cid], "no SDP attribute response")
        response = l2cap.data[cid].pop(0)
        pdu, answered, length = struct.unpack(">BHH", response[:5])
        check(pdu == 0x05 and answered == transaction, "attribute response header")
        check(length == len(response) - 5, "attribute response parameter length")
        count = struct.unpack(">H", response[5:7])[0]
        attributes += response[7 : 7 + count]
        state = response[7 + count :]
        check(len(state) == 1 + state[0], "continuation state length")
        transaction += 1
        if state[0] == 0:
            break
        check(transaction < 10, "the continuation states never end")
        continuation = state
    # The whole list is one data element sequence of attribute id / value pairs.
    kind, body, end = parse_data_element(attributes, 0)
    check(kind == 6 and end == len(attributes), "attribute list is one sequence")
    ids = []
    at = 0
    while at < len(body):
        kind, value, at = parse_data_element(body, at)
        check(kind == 1 and len(value) == 2, "attribute id")
        ids.append(int.from_bytes(value, "big"))
        _, _, at = parse_data_element(body, at)
    check(ids == sorted(ids) and 0x0206 in ids, f"attribute ids {ids}")


def main():
    socket_path, capture, result_path = sys.argv[1:4]
    # A real remote asks for the connection once, when it is attached; it has no button the
    # emulation could press.
    real = sys.argv[4:5] == ["real"]
    snoop = Snoop(capture)
    adapter = Adapter(socket_path, snoop)
    l2cap = L2CAP(adapter)
    outcome = "ok"
    try:
        adapter.command(0x0C03)
        expect_complete(adapter, 0x0C03, "reset")
        adapter.command(0x1009)
        address = expect_complete(adapter, 0x1009, "read address")
        check(address[1:] == LOCAL, f"local address {address[1:].hex()}")
        adapter.command(0x1005)
        sizes = expect_complete(adapter, 0x1005, "read buffer size")
        acl_mtu, _, acl_packets, _ = struct.unpack("<HBHH", sizes[1:])
        check(acl_mtu == 339 and acl_packets == 10, f"buffer sizes {sizes.hex()}")
        adapter.command(0x0C1A, b"\x02")
        expect_complete(adapter, 0x0C1A, "write scan enable")

        # The remote asks once; the guest lets it go unanswered, and the remote asks again only
        # when a button is pressed.
        seen = []

        def connection_request():
            events = adapter.take_events()
            seen.extend(e.hex() for e in events)
            return [e for e in events if e[0] == 0x04]

        adapter.run(50)
        first = connection_request()
        check(len(first) == 1 and first[0][2:8] == REMOTE, f"connection request among {seen}")
        check(first[0][8:11] == bytes([0x00, 0x04, 0x48]), "class of device")
        if not real:
            adapter.run(200)
            check(not connection_request(), "a second request without a button")
            adapter.hold(0x0008)
            requests = []
            for _ in range(60):
                adapter.run(50)
                requests += connection_request()
                if requests:
                    break
            check(len(requests) == 1, "no connection request after the button press")
            adapter.hold(0)

        adapter.command(0x0409, REMOTE + b"\x00")
        events = adapter.take_events()
        codes = [e[0] for e in events]
        check(codes == [0x0F, 0x12, 0x03], f"accept: events {[e.hex() for e in events]}")
        check(events[0][2] == 0x00, "accept: command status")
        complete = events[2]
        check(complete[2] == 0x00, "connection complete status")
        check(struct.unpack("<H", complete[3:5])[0] == HANDLE, "connection handle")
        check(complete[5:11] == REMOTE and complete[11] == 0x01, "ACL link to remote 0")

        sdp_cid = l2cap.open(PSM_SDP)
        wait_for(adapter, l2cap, lambda: l2cap.is_open(sdp_cid), "SDP channel not open")
        sdp(adapter, l2cap, sdp_cid)

        wait_for(adapter, l2cap,
                 lambda: all(l2cap.is_open(l2cap.channel_for(psm) or -1)
                             for psm in (PSM_HID_CONTROL, PSM_HID_INTERRUPT)),
                 "the remote did not open its HID channels")
        control = l2cap.channel_for(PSM_HID_CONTROL)
        interrupt = l2cap.channel_for(PSM_HID_INTERRUPT)

        # LED 1 on the control channel: a SET_REPORT output, answered by a handshake.
        l2cap.send(l2cap.channels[control]["remote"], bytes([0x52, 0x11, 0x10]))
        wait_for(adapter, l2cap, lambda: l2cap.data[control], "no handshake")
        check(l2cap.data[control].pop(0) == b"\x00", "handshake: successful")

        # Reporting mode 0x31 (buttons and accelerometer), continuous, on the interrupt channel.
        adapter.hold(HELD_BUTTONS)
        l2cap.data[interrupt].clear()
        l2cap.send(l2cap.channels[interrupt]["remote"], bytes([0xA2, 0x12, 0x04, 0x31]))
        adapter.run(20)
        l2cap.pump()
        l2cap.data[interrupt].clear()
        adapter.run(100)
        l2cap.pump()
        reports = [r for r in l2cap.data[interrupt] if r[:2] == b"\xA1\x31"]
        # One report every 1/200 s of emulated time.
        check(19 <= len(reports) <= 21, f"{len(reports)} reports in 100 ms")
        check(all(len(r) == 7 for r in reports), "report 0x31 holds buttons and three axes")
        buttons = {struct.unpack("<H", r[2:4])[0] & 0x9F1F for r in reports}
        check(buttons == {HELD_BUTTONS}, f"buttons {[hex(b) for b in buttons]}")

        adapter.run(10)
        l2cap.pump()
        check(l2cap.completed == l2cap.sent,
              f"completed packets {l2cap.completed}, sent {l2cap.sent}")

        adapter.command(0x0406, struct.pack("<HB", HANDLE, 0x13))
        events = adapter.take_events()
        check([e[0] for e in events] == [0x0F, 0x05], f"disconnect: {[e.hex() for e in events]}")
        check(struct.unpack("<H", events[1][3:5])[0] == HANDLE, "disconnection handle")
    except CheckFailed as failure:
        outcome = str(failure)
    finally:
        snoop.close()
        with open(result_path, "w") as result:
            result.write(outcome + "\n")
        try:
            adapter.done()
        except OSError:
            pass
    return 0 if outcome == "ok" else 1


if __name__ == "__main__":
    sys.exit(main())
