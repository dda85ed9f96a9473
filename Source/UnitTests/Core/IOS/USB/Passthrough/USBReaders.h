#pragma once

// Python readers of what the USB interfaces write into guest memory: each prints the fields it
// finds, one line per record, and fails on a record whose own lengths disagree.

namespace USBReaders
{
// Reads the OH0 device list's 8-byte entries, the count first.
constexpr const char* kDeviceList = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
count = data[0]
for n in range(count):
    zero, vid, pid = struct.unpack_from('>IHH', data, 4 + 8 * n)
    assert zero == 0
    print('%04x:%04x' % (vid, pid))
print('count', count)
)";

// Reads HIDv4 device entries up to the end marker, field by field.
constexpr const char* kHidEntries = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 0
while struct.unpack_from('>I', data, at)[0] != 0xFFFFFFFF:
    length, ios_id = struct.unpack_from('>II', data, at)
    print('entry', length, ios_id)
    p = at + 8
    print('device', ' '.join('%x' % v for v in struct.unpack_from('>BBHBBBBHHHBBBB', data, p)))
    p += 20
    config = struct.unpack_from('>BBHBBBBB', data, p)
    print('config', ' '.join('%x' % v for v in config))
    p += 12
    while p < at + length:
        interface = struct.unpack_from('>BBBBBBBBB', data, p)
        print('interface', ' '.join('%x' % v for v in interface))
        p += 12
        for e in range(interface[4]):
            print('endpoint', ' '.join('%x' % v for v in struct.unpack_from('>BBBBHB', data, p)))
            p += 8
    assert p == at + length, (p, at + length)
    at += (length + 3) & ~3
print('end', at)
)";

// What kHidEntries prints for the HID test device (USBDevices::kHid) as IOS id 0: 88 bytes, its
// second alternate setting first.
constexpr const char* kHidDeviceEntry = "entry 88 0\n"
                                        "device 12 1 200 0 0 0 40 46d c216 100 0 0 0 1\n"
                                        "config 9 2 30 1 1 0 80 32\n"
                                        "interface 9 4 0 1 2 3 0 0 0\n"
                                        "endpoint 7 5 81 3 40 1\n"
                                        "endpoint 7 5 2 3 40 1\n"
                                        "interface 9 4 0 0 1 3 0 0 0\n"
                                        "endpoint 7 5 81 3 8 a\n"
                                        "end 88\n";

// Reads USBv5 device-change records (12 bytes each) up to the guest's 0xEE filler.
constexpr const char* kV5Records = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
at = 0
while at + 12 <= len(data) and data[at] != 0xEE:
    first, index, number, vid, pid, number2, interface, alts = struct.unpack_from('>BBHHHHBB', data, at)
    assert number == number2, (number, number2)
    print('%02x %d %d %04x:%04x %d %d' % (first, index, number, vid, pid, interface, alts))
    at += 12
print('records', at // 12)
)";
} // namespace USBReaders
