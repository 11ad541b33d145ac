#!/usr/bin/env python3
"""A small publish/subscribe relay on the loopback interface, for tests and for trying
phone control at home. It speaks the JSON-stream protocol the app listens with:

  GET  /<topic>[,<topic>...]/json[?since=...][&poll=1]   a stream of JSON lines
  POST /<topic>[?title=...] (or PUT) with a text body     publish a message
  OPTIONS <any>                                           a cross-origin preflight

See docs/phone.md ("The test relay") for the flags and the details.
"""

import argparse
import json
import os
import re
import secrets
import string
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

TOPIC = re.compile(r"[A-Za-z0-9_-]{1,64}")
ID_ALPHABET = string.ascii_letters + string.digits
MAX_BODY = 64 * 1024
STREAM_TYPE = "application/x-ndjson; charset=utf-8"
# What a page or a relay client may send across origins: the publishing headers and the
# X- forms some clients use.
ALLOWED_HEADERS = ", ".join([
    "Authorization", "Content-Type", "Cache", "Title", "Priority", "Tags",
    "X-Cache", "X-Title", "X-Priority", "X-Tags",
])

CAPTIVE_PAGE = (
    "<!DOCTYPE html>\r\n"
    "<html><head><title>Sign in to Wi-Fi</title></head>\r\n"
    "<body><h1>Welcome</h1><p>Accept the terms to go online.</p></body>\r\n"
    "</html>"
)


def new_id():
    return "".join(secrets.choice(ID_ALPHABET) for _ in range(12))


class Store:
    """Every message published, in order. Messages sent with "Cache: no" reach the open
    streams but are never handed out again for a `since`."""

    def __init__(self):
        self.messages = []  # (cached, event)
        self.changed = threading.Condition()

    def publish(self, topic, text, cached, title=None):
        event = {"id": new_id(), "time": int(time.time()), "event": "message",
                 "topic": topic, "message": text}
        if title:
            event["title"] = title
        with self.changed:
            self.messages.append((cached, event))
            self.changed.notify_all()
        return event

    def position(self):
        with self.changed:
            return len(self.messages)

    def cached(self, topics, since):
        """The cached messages of `topics` that `since` asks for (None: none of them)."""
        with self.changed:
            events = [e for cached, e in self.messages if cached and e["topic"] in topics]
        if since is None:
            return []
        if since == "all":
            return events
        if since == "latest":
            return events[-1:]
        if since.isdigit():
            return [e for e in events if e["time"] >= int(since)]
        for index, event in enumerate(events):
            if event["id"] == since:
                return events[index + 1:]
        return events  # an id we never gave out: everything, as a new subscriber would want

    def wait_after(self, position, timeout):
        """The messages published after `position` (waiting up to `timeout` for one) and
        the new position."""
        with self.changed:
            if len(self.messages) <= position:
                self.changed.wait(timeout)
            return [e for _, e in self.messages[position:]], len(self.messages)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "test-relay"
    sys_version = ""

    def log_message(self, fmt, *args):
        if self.server.verbose:
            # Paths only: queries can carry cursors, which are nobody's business in a log.
            sys.stderr.write("%s %s\n" % (self.command, urlsplit(self.path).path))

    # Like the public relays, answer pages from any origin: the phone page is served from
    # somewhere other than the relay, and it sends no credentials.
    def end_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def do_OPTIONS(self):
        self.send_response(204)
        self.send_header("Access-Control-Allow-Methods", "GET, POST, PUT")
        self.send_header("Access-Control-Allow-Headers", ALLOWED_HEADERS)
        self.send_header("Access-Control-Max-Age", "3600")
        self.end_headers()

    def reply(self, status, content_type, body):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def not_found(self):
        self.reply(404, "application/json", '{"code":40401,"http":404,"error":"page not found"}\n')

    def do_GET(self):
        url = urlsplit(self.path)
        if self.server.captive:
            self.reply(200, "text/html; charset=utf-8", CAPTIVE_PAGE)
            return
        parts = url.path.split("/")
        if len(parts) != 3 or parts[0] != "" or parts[2] != "json":
            self.not_found()
            return
        topics = parts[1].split(",")
        if not all(TOPIC.fullmatch(t) for t in topics):
            self.not_found()
            return
        query = parse_qs(url.query)
        since = query.get("since", [None])[-1]
        poll = query.get("poll", ["0"])[-1] in ("1", "true", "yes")
        if poll:
            events = self.server.store.cached(topics, since or "all")
            lines = [json.dumps(e, separators=(",", ":")) + "\n" for e in events]
            self.reply(200, STREAM_TYPE, "".join(lines))
            return
        self.stream(",".join(topics), set(topics), since)

    def begin_stream(self):
        self.send_response(200)
        self.send_header("Content-Type", STREAM_TYPE)
        if self.server.close_delimited:
            self.send_header("Connection", "close")
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()

    def stream(self, topic_list, topics, since):
        store = self.server.store
        position = store.position()
        self.begin_stream()
        try:
            self.send_event({"id": new_id(), "time": int(time.time()), "event": "open",
                             "topic": topic_list})
            for event in store.cached(topics, since):
                self.send_event(event)
            next_keepalive = time.monotonic() + self.server.keepalive
            while not self.server.closing:
                wait = max(0.0, min(next_keepalive - time.monotonic(), 0.5))
                events, position = store.wait_after(position, wait)
                for event in events:
                    if event["topic"] in topics:
                        self.send_event(event)
                if time.monotonic() >= next_keepalive:
                    self.send_event({"id": new_id(), "time": int(time.time()),
                                     "event": "keepalive", "topic": topic_list})
                    next_keepalive = time.monotonic() + self.server.keepalive
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, TimeoutError):
            pass  # the subscriber went away
        self.close_connection = True

    def send_event(self, event):
        data = (json.dumps(event, separators=(",", ":")) + "\n").encode("utf-8")
        if not self.server.close_delimited:
            data = b"%x\r\n%s\r\n" % (len(data), data)
        self.wfile.write(data)
        self.wfile.flush()

    def do_POST(self):
        url = urlsplit(self.path)
        parts = url.path.split("/")
        if len(parts) != 2 or not TOPIC.fullmatch(parts[1]):
            self.not_found()
            return
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self.close_connection = True
            self.reply(413, "application/json", '{"code":41301,"http":413,"error":"too large"}\n')
            return
        try:
            text = self.rfile.read(length).decode("utf-8")
        except UnicodeDecodeError:
            self.reply(400, "application/json", '{"code":40001,"http":400,"error":"not UTF-8"}\n')
            return
        cached = self.headers.get("Cache", "yes").strip().lower() not in ("no", "0", "false")
        # A title comes as "?title=" (percent-encoded UTF-8) or as a Title header.
        title = parse_qs(url.query).get("title", [self.headers.get("Title", "")])[-1]
        event = self.server.store.publish(parts[1], text, cached, title)
        self.reply(200, "application/json", json.dumps(event, separators=(",", ":")) + "\n")

    do_PUT = do_POST


class Relay(ThreadingHTTPServer):
    daemon_threads = True
    closing = False

    def handle_error(self, request, client_address):
        # A client that hangs up mid-request is routine here; anything else is worth a line.
        error = sys.exc_info()[1]
        if not isinstance(error, (ConnectionError, TimeoutError)):
            sys.stderr.write("relay: %r\n" % (error,))


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        pass  # there, but not ours to signal (or a system without signals)
    return True


def watch_lease(server, path, owner):
    # The port file doubles as a lease: whoever started us removes it (or its folder) to
    # end us, which works even where the starter holds no handle it could kill us with.
    # An owner killed before it could remove the file is noticed through its pid.
    while (path is None or os.path.exists(path)) and (owner is None or alive(owner)):
        time.sleep(0.2)
    server.closing = True
    server.shutdown()


def serve(server, port_file=None, owner_pid=None, announce=True):
    """Says the port (as the first line of output when `announce`, and in port_file when
    given), serves until interrupted or until the lease of watch_lease ends, then says the
    port is closed."""
    port = server.server_address[1]
    if announce:
        print("port %d" % port, flush=True)
    if port_file:
        temporary = port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d" % port)
        os.replace(temporary, port_file)
    if port_file or owner_pid:
        threading.Thread(target=watch_lease, args=(server, port_file, owner_pid), daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    server.closing = True
    server.server_close()
    if port_file:
        # Tells a starter without a process handle that the port is closed now.
        with open(port_file + ".closed", "w"):
            pass


def main():
    parser = argparse.ArgumentParser(description="A loopback relay for trying phone control.")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (127.0.0.1)")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free one)")
    parser.add_argument("--keepalive", type=float, default=45.0,
                        help="seconds between keep-alive events on a stream (45)")
    parser.add_argument("--captive", action="store_true",
                        help="answer every GET with an HTML page, like a Wi-Fi sign-in page")
    parser.add_argument("--close-delimited", action="store_true",
                        help="send streams unchunked, ended by closing the connection")
    parser.add_argument("--port-file",
                        help="write the port here once listening; the relay ends when it is removed")
    parser.add_argument("--owner-pid", type=int,
                        help="end when the process with this id has ended")
    parser.add_argument("--verbose", action="store_true", help="log each request's path")
    options = parser.parse_args()
    if options.keepalive <= 0:
        parser.error("--keepalive must be positive")
    if options.owner_pid is not None and os.name == "nt":
        # os.kill there ends the process instead of looking at it.
        parser.error("--owner-pid works on Linux and macOS only")

    server = Relay((options.host, options.port), Handler)
    server.store = Store()
    server.keepalive = options.keepalive
    server.captive = options.captive
    server.close_delimited = options.close_delimited
    server.verbose = options.verbose
    serve(server, options.port_file, options.owner_pid)

if __name__ == "__main__":
    main()
