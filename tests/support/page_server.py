#!/usr/bin/env python3
"""Serves one folder on the loopback interface, on an origin of its own beside the test
relay, the way the phone page is hosted apart from the relay:

  python3 page_server.py --dir DIR --port-file PATH [--owner-pid PID] [--connect-src ORIGIN]

Listens on 127.0.0.1 and a free port, writes the port to PATH once listening, and ends
when PATH is removed or process PID has ended.

--connect-src ORIGIN adds ORIGIN to the connect-src of each HTML page's content security
policy as it is served. The phone page lets itself connect to HTTPS addresses only, and
the test relay speaks plain HTTP: this lets a browser use the page with the test relay
while the rest of the policy holds as published.
"""

import argparse
import functools
import os
import re
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import relay  # noqa: E402  (its start-up and lease)


POLICY = re.compile(r'(<meta http-equiv="Content-Security-Policy" content="[^"]*connect-src [^;"]*)')
ORIGIN = re.compile(r"https?://(127\.0\.0\.1|localhost|\[::1\]):[0-9]{1,5}")


class Handler(SimpleHTTPRequestHandler):
    connect_src = None

    def do_GET(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        if not (self.connect_src and path.endswith(".html") and os.path.isfile(path)):
            super().do_GET()
            return
        with open(path, encoding="utf-8") as f:
            html = f.read()
        html, count = POLICY.subn(lambda m: m.group(1) + " " + self.connect_src, html, count=1)
        if count != 1:
            self.send_error(500, "no connect-src in the page's policy")
            return
        data = html.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, fmt, *args):
        pass  # a test's output is no place for an access log

    def end_headers(self):
        # Always the files as they are on disk now, never a copy from an earlier run.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()


def main():
    parser = argparse.ArgumentParser(description="Serve a folder on 127.0.0.1.")
    parser.add_argument("--dir", required=True, help="the folder to serve")
    parser.add_argument("--port-file", required=True,
                        help="write the port here once listening; the server ends when it is removed")
    parser.add_argument("--owner-pid", type=int, help="end when the process with this id has ended")
    parser.add_argument("--connect-src", help="a loopback origin the pages may also connect to")
    options = parser.parse_args()
    if options.connect_src is not None and not ORIGIN.fullmatch(options.connect_src):
        parser.error("--connect-src takes a loopback origin such as http://127.0.0.1:8080")

    Handler.connect_src = options.connect_src
    handler = functools.partial(Handler, directory=os.path.abspath(options.dir))
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    relay.serve(server, options.port_file, options.owner_pid, announce=False)

if __name__ == "__main__":
    main()
