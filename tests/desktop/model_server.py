#!/usr/bin/env python3
"""A chat-model server on 127.0.0.1 that speaks the OpenAI chat API, for the
prompt-mode desktop test and benchmark.

  model_server.py STATE_DIR

Writes its port to STATE_DIR/port. Before each answer it reads STATE_DIR/mode
("answer" or "fail"). Each request adds one JSON line to STATE_DIR/requests:
the user message, whether the expected key came in the Authorization header
(the key itself is not written down), and the time the last byte of the
answer was sent (seconds since 1970).
"""
import http.server
import json
import os
import sys
import time

STATE = sys.argv[1]
KEY = os.environ.get("MODEL_SERVER_KEY", "")


def read(name, default=""):
    try:
        with open(os.path.join(STATE, name)) as f:
            return f.read().strip()
    except OSError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            user = json.loads(body)["messages"][1]["content"]
        except (ValueError, KeyError, IndexError, TypeError):
            user = ""
        if read("mode", "answer") == "fail" or self.path != "/v1/chat/completions":
            status, answer = 500, {"error": {"message": "The model is overloaded."}}
        elif "Summarize this concisely" in user:
            status, answer = 200, {"choices": [{"message": {"content": "The numbers are fine."}}]}
        else:
            content = '"**Shorter:** the numbers are fine."'
            status, answer = 200, {"choices": [{"message": {"content": content}}]}
        data = json.dumps(answer).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()
        sent = time.time()
        record = {"user": user, "keyed": self.headers.get("Authorization") == "Bearer " + KEY, "sent": sent}
        with open(os.path.join(STATE, "requests"), "a") as f:
            f.write(json.dumps(record) + "\n")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(STATE, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(STATE, "port.tmp"), os.path.join(STATE, "port"))
server.serve_forever()
