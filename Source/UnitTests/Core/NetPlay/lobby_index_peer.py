#!/usr/bin/python3
"""A lobby-index web service and address lookup on 127.0.0.1, and the listing password's formula.

serve SCRIPT: SCRIPT is a JSON object from a request prefix (path and query) to a list of
replies, used in turn, the last one again and again; the longest matching prefix answers. A
reply is a JSON object {"status": code, "body": text}, or {"close": true} to drop the
connection without an answer. Prints the port, then one line per request:
"<path and query>\t<X-Is-Orvex header>\t<monotonic seconds>".

encrypt ID_HEX PASSWORD_HEX: prints the encrypted server id.
"""
import http.server
import json
import sys
import threading
import time


def encrypt(server_id, password):
    plain = server_id + bytes([sum(server_id) % 256])
    out = []
    for i, b in enumerate(plain):
        position = i % 256
        c = (position + (password[position % len(password)] ^ b)) % 256
        out.append(chr(ord("A") + c // 16) + chr(ord("A") + c % 16))
    return "".join(out)


def serve(script):
    used = {}
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def do_GET(self):
            with lock:
                print(f"{self.path}\t{self.headers.get('X-Is-Orvex', '')}\t{time.monotonic():.3f}",
                      flush=True)
                keys = [key for key in script if self.path.startswith(key)]
                if not keys:
                    reply = {"status": 404, "body": "no such path"}
                else:
                    key = max(keys, key=len)
                    index = used.get(key, 0)
                    used[key] = index + 1
                    replies = script[key]
                    reply = replies[min(index, len(replies) - 1)]
            if reply.get("close"):
                self.close_connection = True
                return
            body = reply["body"].encode()
            self.send_response(reply["status"])
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    # Ends when the test closes its end of the standard input.
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


def main():
    if sys.argv[1] == "serve":
        serve(json.loads(sys.argv[2]))
    elif sys.argv[1] == "encrypt":
        print(encrypt(bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])))


if __name__ == "__main__":
    main()
