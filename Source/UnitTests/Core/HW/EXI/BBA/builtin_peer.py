"""Peers of the built-in network tests, run inside their private network namespace.

  scapy SOCKET          answers requests on a UNIX socket, one line each way:
                          build EXPR        the frame a scapy expression makes, as hex
                          dissect HEX       key=value fields of a frame, checksums checked
  tcp-sink PORT LOG [HEX]
                        accepts on 127.0.0.1:PORT, sends the bytes HEX to each client and
                        appends what clients send to LOG
  udp-echo PORT LOG     echoes datagrams on 127.0.0.1:PORT
  upnp-client BIND DATA LOG
                        connects from BIND to 127.0.0.2:1900, sends DATA and writes to LOG
                        whether the connection was closed by the other side
Every listening peer writes LOG.ready (or SOCKET.ready) once it listens.
"""
import socket
import sys
import threading


def ready(path):
    with open(path + ".ready", "w") as f:
        f.write("ok")


def dhcp_options(payload):
    options = []
    at = 240
    while at < len(payload):
        code = payload[at]
        if code == 0:
            at += 1
            continue
        if code == 255:
            options.append("255")
            break
        length = payload[at + 1]
        options.append("%d:%s" % (code, payload[at + 2:at + 2 + length].hex()))
        at += 2 + length
    return ",".join(options)


def dissect(frame):
    from scapy.all import ARP, DNS, IP, TCP, UDP, Ether, raw

    p = Ether(frame)
    out = {"len": len(frame), "eth.src": p.src, "eth.dst": p.dst, "eth.type": hex(p.type)}
    if ARP in p:
        a = p[ARP]
        out.update({"arp.op": a.op, "arp.psrc": a.psrc, "arp.hwsrc": a.hwsrc,
                    "arp.pdst": a.pdst, "arp.hwdst": a.hwdst})
    if IP in p:
        q = Ether(raw(p))
        del q[IP].chksum
        for layer in (TCP, UDP):
            if layer in q:
                del q[layer].chksum
        q = Ether(raw(q))
        ip = p[IP]
        out.update({"ip.src": ip.src, "ip.dst": ip.dst, "ip.id": ip.id, "ip.proto": ip.proto,
                    "ip.len": ip.len,
                    "ip.sum": "ok" if q[IP].chksum == ip.chksum else "bad"})
        for layer, name in ((TCP, "tcp"), (UDP, "udp")):
            if layer in p:
                t = p[layer]
                payload = bytes(t.payload)
                if layer is UDP:
                    payload = payload[:t.len - 8]
                else:
                    payload = payload[:ip.len - ip.ihl * 4 - t.dataofs * 4]
                out.update({name + ".sport": t.sport, name + ".dport": t.dport,
                            name + ".sum": "ok" if q[layer].chksum == t.chksum else "bad",
                            name + ".payload": payload.hex() or "-",
                            name + ".size": len(payload)})
                if layer is TCP:
                    out.update({"tcp.flags": str(t.flags), "tcp.seq": t.seq, "tcp.ack": t.ack,
                                "tcp.options": raw(t)[20:t.dataofs * 4].hex() or "-"})
                else:
                    out["udp.len"] = t.len
                    if t.sport == 67:
                        out["dhcp.yiaddr"] = p["BOOTP"].yiaddr
                        out["dhcp.xid"] = p["BOOTP"].xid
                        out["dhcp.options"] = dhcp_options(payload)
                    if t.sport == 53:
                        d = DNS(payload)
                        out["dns.id"] = d.id
                        out["dns.answer"] = d.an.rdata if d.ancount else "-"
    return " ".join("%s=%s" % item for item in out.items())


def scapy_server(path):
    import scapy.all as scapy

    scapy.conf.verb = 0
    names = {name: getattr(scapy, name) for name in dir(scapy) if not name.startswith("_")}
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    ready(path)
    connection, _ = server.accept()
    stream = connection.makefile("rw")
    for line in stream:
        command, _, rest = line.rstrip("\n").partition(" ")
        try:
            if command == "build":
                answer = scapy.raw(eval(rest, names)).hex()
            elif command == "dissect":
                answer = dissect(bytes.fromhex(rest))
            else:
                answer = "error unknown command"
        except Exception as error:  # the test shows the reason
            answer = "error " + repr(error).replace("\n", " ")
        stream.write(answer + "\n")
        stream.flush()


def tcp_sink(port, log, reply):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    ready(log)

    def serve(client):
        if reply:
            client.sendall(reply)
        while True:
            data = client.recv(65536)
            if not data:
                break
            with open(log, "ab") as f:
                f.write(data)
        client.close()

    while True:
        client, _ = server.accept()
        threading.Thread(target=serve, args=(client,), daemon=True).start()


def udp_echo(port, log):
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", port))
    ready(log)
    while True:
        data, sender = server.recvfrom(65536)
        server.sendto(data, sender)


def upnp_client(bind, data, log):
    client = socket.socket()
    client.bind((bind, 0))
    client.settimeout(20)
    client.connect(("127.0.0.2", 1900))
    client.sendall(data.encode())
    try:
        closed = client.recv(1) == b""
    except (ConnectionResetError, socket.timeout):
        closed = True
    with open(log, "w") as f:
        f.write("closed" if closed else "open")


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "scapy":
        scapy_server(sys.argv[2])
    elif mode == "tcp-sink":
        tcp_sink(int(sys.argv[2]), sys.argv[3],
                 bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else b"")
    elif mode == "udp-echo":
        udp_echo(int(sys.argv[2]), sys.argv[3])
    elif mode == "upnp-client":
        upnp_client(sys.argv[2], sys.argv[3], sys.argv[4])
