#!/usr/bin/env python3
"""The loopback test relay (relay.py) gone wrong, to show that a listener lives through it.

The first --bad-streams streaming GETs misbehave as --mode says; the later ones, publishing
and polling work as in relay.py, except that every stream hands out the whole cache again
whatever its `since` (a relay that forgets cursors), so a listener sees old commands anew
after each reconnect, and with --stream-seconds ends good streams after that long, as
relays end idle streams, so that a listener reconnects. It listens on 127.0.0.1 only. GET /_stats tells what it saw:

  {"streams": <streaming GETs so far>,
   "bad": [{"mode": ..., "outcome": ..., "sent": <bytes of the long line sent>,
            "seconds": <how long the stream lasted>}, ...]}

Modes:
  cut-line      the open event, then the first half of the first cached event's line (of a
                keep-alive when nothing is cached), then the connection closes
  long-line     the open event and the cache, then a line of 10 MiB (its one newline at the
                end) paced in 64 KiB pieces, then the stream goes on as usual; "sent"
                counts the bytes of it the client took before it hung up
  strangers     every topic's messages, cached and new, not only the topics asked for
  stall-open    the open event and the cache, then nothing until the client hangs up
  stall-silent  nothing at all, not even the response headers, until the client hangs up

The start-up flags are relay.py's (--port-file, --owner-pid, --close-delimited,
--keepalive) plus --mode, --bad-streams and --stream-seconds.
"""

import argparse
import json
import os
import select
import socket
import sys
import threading
import time
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay  # noqa: E402  (the good relay this one builds on)

MODES = ("cut-line", "long-line", "strangers", "stall-open", "stall-silent")
LONG_LINE = 10 * 1024 * 1024
PIECE = 64 * 1024


class BadHandler(relay.Handler):
    def do_GET(self):
        if urlsplit(self.path).path == "/_stats":
            self.reply(200, "application/json", json.dumps(self.server.snapshot()))
            return
        super().do_GET()

    def stream(self, topic_list, topics, since):
        mode = self.server.next_stream()
        started = time.monotonic()
        record = {"mode": mode, "outcome": "served", "sent": 0, "seconds": 0.0}
        try:
            self.misbehave(mode, topic_list, topics, record)
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, TimeoutError):
            record["outcome"] = "client hung up"
        record["seconds"] = round(time.monotonic() - started, 3)
        if mode is not None:
            self.server.note(record)
        self.close_connection = True

    def misbehave(self, mode, topic_list, topics, record):
        store = self.server.store
        if mode == "stall-silent":
            record["outcome"] = self.wait_for_hang_up()
            return
        every_topic = mode == "strangers"
        position = store.position()
        self.begin_stream()
        self.send_event({"id": relay.new_id(), "time": int(time.time()), "event": "open",
                         "topic": topic_list})
        with store.changed:
            cache = [e for cached, e in store.messages
                     if cached and (every_topic or e["topic"] in topics)]
        if mode == "cut-line":
            first = cache[0] if cache else {"id": relay.new_id(), "time": int(time.time()),
                                            "event": "keepalive", "topic": topic_list}
            line = (json.dumps(first, separators=(",", ":")) + "\n").encode("utf-8")
            half = line[:len(line) // 2]
            if self.server.close_delimited:
                self.wfile.write(half)
            else:
                # The chunk announces the whole line; the connection ends inside it.
                self.wfile.write(b"%x\r\n%s" % (len(line), half))
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            record["outcome"] = "cut"
            return
        for event in cache:
            self.send_event(event)
        if mode == "long-line":
            self.send_long_line(record)
        if mode == "stall-open":
            record["outcome"] = self.wait_for_hang_up()
            return
        next_keepalive = time.monotonic() + self.server.keepalive
        ends = time.monotonic() + self.server.stream_seconds if self.server.stream_seconds else None
        while not self.server.closing and (ends is None or time.monotonic() < ends):
            wait = max(0.0, min(next_keepalive - time.monotonic(), 0.5))
            events, position = store.wait_after(position, wait)
            for event in events:
                if every_topic or event["topic"] in topics:
                    self.send_event(event)
            if time.monotonic() >= next_keepalive:
                self.send_event({"id": relay.new_id(), "time": int(time.time()),
                                 "event": "keepalive", "topic": topic_list})
                next_keepalive = time.monotonic() + self.server.keepalive
        if not self.server.close_delimited:
            self.wfile.write(b"0\r\n\r\n")  # a clean end of the chunked body

    def send_long_line(self, record):
        # A small send buffer and a pause between pieces keep what sits in the buffers
        # small, so "sent" is close to what the client read before it hung up.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, PIECE)
        piece = b"x" * PIECE
        framed = piece if self.server.close_delimited else b"%x\r\n%s\r\n" % (len(piece), piece)
        while record["sent"] < LONG_LINE:
            self.wfile.write(framed)
            record["sent"] += len(piece)
            time.sleep(0.002)
        self.wfile.write(b"\n" if self.server.close_delimited else b"1\r\n\n\r\n")
        record["outcome"] = "sent all"

    def wait_for_hang_up(self):
        while not self.server.closing:
            ready, _, _ = select.select([self.connection], [], [], 0.2)
            if ready:
                try:
                    if not self.connection.recv(4096):
                        return "client hung up"
                except OSError:
                    return "client hung up"
        return "relay closing"


class BadRelay(relay.Relay):
    def __init__(self, address, handler, mode, bad_streams):
        super().__init__(address, handler)
        self.mode = mode
        self.bad_streams = bad_streams
        self.streams = 0
        self.bad = []
        self.lock = threading.Lock()

    def next_stream(self):
        """The misbehaviour for the stream starting now, if any."""
        with self.lock:
            self.streams += 1
            return self.mode if self.streams <= self.bad_streams else None

    def note(self, record):
        with self.lock:
            self.bad.append(record)

    def snapshot(self):
        with self.lock:
            return {"streams": self.streams, "bad": list(self.bad)}


def main():
    parser = argparse.ArgumentParser(description="A loopback relay that misbehaves.")
    parser.add_argument("--mode", choices=MODES, required=True, help="how the bad streams go wrong")
    parser.add_argument("--bad-streams", type=int, default=1,
                        help="how many streams, from the first, misbehave (1)")
    parser.add_argument("--stream-seconds", type=float, default=0.0,
                        help="end a good stream after this many seconds (0: never)")
    parser.add_argument("--keepalive", type=float, default=45.0,
                        help="seconds between keep-alive events on a good stream (45)")
    parser.add_argument("--close-delimited", action="store_true",
                        help="send streams unchunked, ended by closing the connection")
    parser.add_argument("--port-file",
                        help="write the port here once listening; the relay ends when it is removed")
    parser.add_argument("--owner-pid", type=int, help="end when the process with this id has ended")
    options = parser.parse_args()
    if options.keepalive <= 0:
        parser.error("--keepalive must be positive")

    server = BadRelay(("127.0.0.1", 0), BadHandler, options.mode, options.bad_streams)
    server.store = relay.Store()
    server.keepalive = options.keepalive
    server.stream_seconds = options.stream_seconds
    server.captive = False
    server.close_delimited = options.close_delimited
    server.verbose = False
    relay.serve(server, options.port_file, options.owner_pid)

if __name__ == "__main__":
    main()
