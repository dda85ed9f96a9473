#!/usr/bin/python3
# A WiiConnect24 mail and download service on 127.0.0.1 for the KD request tests.
#
# Usage: kd_mail_server.py PORT_FILE LOG_FILE USER_ID FILE_FOLDER
# The port goes to PORT_FILE once the server listens. Every request appends lines to LOG_FILE.
#
# POST /check/good/FLAG/MAILSPAN/DLSPAN   a proven check reply with mail.flag FLAG; each span
#                                         header is sent unless its value is "-"
# POST /check/KIND/FLAG                   KIND: cd101 (cd=101), nocd (no cd line), otherchallenge
#                                         (proof over the challenge plus one), upper (proof in
#                                         upper case)
# POST /send/NAME                         a multipart form, parsed with email.parser; each part
#                                         is logged as "part NAME HEX"; the reply is the file
#                                         FILE_FOLDER/NAME
# GET  /file/NAME                         the file FILE_FOLDER/NAME (404 when there is none);
#                                         logged as "get PATH"
# any  /status/N                          status N
# A check body that is not "mlchkid=...&chlng=N" is answered with status 400.
import email.parser
import hashlib
import hmac
import http.server
import os
import re
import sys

port_file, log_file, user_id, file_folder, key_file = sys.argv[1:6]
# The console's mail check key, which the service proves its replies with.
with open(key_file, "rb") as f:
    KEY = f.read()
CHECK = re.compile(r"mlchkid=([^&]*)&chlng=(\d+)")


def log(line):
    with open(log_file, "a") as f:
        f.write(line + "\n")


def proof(challenge, flag, interval):
    message = f"{challenge}\nw{int(user_id):016}\n{flag}\n{interval}".encode()
    return hmac.new(KEY, message, hashlib.sha1).hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stored(self, name):
        with open(os.path.join(file_folder, os.path.basename(name)), "rb") as f:
            return f.read()

    def do_GET(self):
        log(f"get {self.path}")
        parts = self.path.strip("/").split("/")
        if parts[0] == "status":
            self.reply(int(parts[1]), b"failed\n")
        elif not os.path.exists(os.path.join(file_folder, os.path.basename(parts[-1]))):
            self.reply(404, b"missing\n")
        else:
            self.reply(200, self.stored(parts[-1]))

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        parts = self.path.strip("/").split("/")
        if parts[0] == "status":
            self.reply(int(parts[1]), b"cd=100\n")
        elif parts[0] == "check":
            self.check(body.decode("latin-1"), parts[1:])
        elif parts[0] == "send":
            self.send(body, parts[1])
        else:
            self.reply(404, b"")

    def check(self, body, args):
        log(f"check {body}")
        match = CHECK.fullmatch(body)
        if not match:
            self.reply(400, b"cd=999\n")
            return
        challenge = int(match.group(2))
        kind, flag = args[0], args[1]
        interval = "15"
        headers = []
        if kind == "good":
            for name, value in (("X-Wii-Mail-Check-Span", args[2]),
                                ("X-Wii-Download-Span", args[3])):
                if value != "-":
                    headers.append((name, value))
        res = proof(challenge + (kind == "otherchallenge"), flag, interval)
        if kind == "upper":
            res = res.upper()
        lines = [f"res={res}", f"mail.flag={flag}", f"interval={interval}"]
        if kind != "nocd":
            lines.insert(0, "cd=101" if kind == "cd101" else "cd=100")
        self.reply(200, ("\n".join(lines) + "\n").encode(), headers)

    def send(self, body, name):
        message = email.parser.BytesParser().parsebytes(
            b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n" + body)
        log(f"send {len(message.get_payload())}")
        for part in message.get_payload():
            log(f"part {part.get_param('name', header='content-disposition')} "
                f"{part.get_payload(decode=True).hex()}")
        self.reply(200, self.stored(name))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
