#!/usr/bin/python3
# An account service on 127.0.0.1 for the KD request tests.
#
# Usage: kd_account_server.py PORT_FILE LOG_FILE HDID SERNO REPLY_FOLDER
# The port goes to PORT_FILE once the server listens. A POST's body must be a registration
# ("mlid=w" and 16 digits, then "hdid" and "rgncd" equal to HDID and SERNO); each body is
# appended to LOG_FILE as one line. The path picks the reply:
#   /reply/<name>     status 200 with the bytes of the file REPLY_FOLDER/<name>
#   /status/<n>       status n and a body of its own
#   /slow/<s>/<name>  the reply of /reply/<name> after s seconds
# A body that is not a registration is answered with status 400.
import http.server
import os
import re
import sys
import time

port_file, log_file, hdid, serno, reply_folder = sys.argv[1:6]
BODY = re.compile(r"mlid=w(\d{16})&hdid=(\d+)&rgncd=(.*)", re.S)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("latin-1")
        with open(log_file, "a") as log:
            log.write(body + "\n")
        match = BODY.fullmatch(body)
        if not match or match.group(2) != hdid or match.group(3) != serno:
            self.reply(400, b"cd=999\n")
            return
        parts = self.path.strip("/").split("/")
        if parts[0] == "status":
            self.reply(int(parts[1]), b"cd=100\n")
        elif parts[0] == "slow":
            time.sleep(float(parts[1]))
            self.reply(200, self.stored(parts[2]))
        else:
            self.reply(200, self.stored(parts[1]))

    def stored(self, name):
        with open(os.path.join(reply_folder, os.path.basename(name)), "rb") as f:
            return f.read()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
