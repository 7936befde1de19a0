#!/usr/bin/env python3
"""A model server on 127.0.0.1 that speaks the OpenAI chat and audio
transcription APIs, for the prompt-mode desktop test and benchmark.

  model_server.py STATE_DIR

Writes its port to STATE_DIR/port. Before each answer it reads STATE_DIR/mode
("answer"; "fail": chat requests fail with HTTP 500; "hang": transcription
requests are held, each adding a line to STATE_DIR/held, until the mode
changes). A transcription request is answered with
the text in STATE_DIR/transcript. Each request adds one JSON line to STATE_DIR/requests: the path,
the chat's user message, whether the expected key came in the Authorization
header (the key itself is not written down), and the time the last byte of
the answer was sent (seconds since 1970).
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
        if self.path == "/v1/audio/transcriptions" and read("mode") == "hang":
            with open(os.path.join(STATE, "held"), "a") as f:
                f.write(self.path + "\n")
            while read("mode") == "hang":
                time.sleep(0.1)
        if self.path == "/v1/audio/transcriptions":
            good = b'name="model"\r\n\r\ngpt-4o-transcribe' in body and b"RIFF" in body
            status, answer = (200, {"text": " %s " % read("transcript")}) if good else (400, {})
        elif read("mode", "answer") == "fail":
            status, answer = 500, {"error": {"message": "The model is overloaded."}}
        elif self.path != "/v1/chat/completions":
            status, answer = 404, {"error": {"message": "No such path."}}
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
        record = {"path": self.path, "user": user, "keyed": self.headers.get("Authorization") == "Bearer " + KEY, "sent": sent}
        with open(os.path.join(STATE, "requests"), "a") as f:
            f.write(json.dumps(record) + "\n")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(STATE, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(STATE, "port.tmp"), os.path.join(STATE, "port"))
server.serve_forever()
