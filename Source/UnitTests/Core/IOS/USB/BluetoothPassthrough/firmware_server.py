#!/usr/bin/python3
"""Serves a folder over HTTP on 127.0.0.1 for the firmware download tests.

usage: firmware_server.py FOLDER PORT_FILE

/files/NAME serves FOLDER/NAME (404 when missing), /once/NAME redirects to /files/NAME and
/twice/NAME to /once/NAME. Writes the port it listens on into PORT_FILE once it listens.
"""

import http.server
import os
import sys

FOLDER = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        for prefix, target in (("/once/", "/files/"), ("/twice/", "/once/")):
            if self.path.startswith(prefix):
                self.send_response(302)
                self.send_header("Location", target + self.path[len(prefix):])
                self.end_headers()
                return
        name = os.path.basename(self.path)
        path = os.path.join(FOLDER, name)
        if not self.path.startswith("/files/") or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
