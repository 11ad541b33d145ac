#!/usr/bin/env python3
"""A stand-in for the three agents' model services on the loopback interface, just enough
for one turn each: the first answer asks for one shell command (which the agent asks the
person to approve), the answer after the command's result ends the turn with a line of
text. It speaks

  POST /v1/messages                          Anthropic Messages (Claude Code), streamed or not;
                                             with Lidwarden's MCP tools offered, the call is
                                             mcp__lidwarden__hold
  POST /v1/responses                         OpenAI Responses, streamed (Codex)
  POST /v1beta/models/<m>:streamGenerateContent, :generateContent, :countTokens
                                             the Gemini API (Gemini CLI)

and answers anything else with an empty JSON object, so a side request of an agent never
stalls its turn. Every request is logged as one JSON line (method, path, which answer it
got) to --log.

  model_standin.py --port-file FILE [--log FILE] [--command TEXT] [--hold DIR]

The port it listens on (chosen by the system) is written to --port-file once it listens.
With --hold, the answer that asks for the command waits until a file named "go" appears
in DIR (two minutes at most), so a test can look at the agent while its turn is under way.
"""

import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 64 << 20
HOLD_LIMIT = 120
HOLD_TOOL = "mcp__lidwarden__hold"
DONE_TEXT = "Done: the file is there."


def hold(handler, answer):
    folder = handler.server.hold
    if answer != "tool" or not folder:
        return
    handler.note("held")
    end = time.monotonic() + HOLD_LIMIT
    while not os.path.exists(os.path.join(folder, "go")) and time.monotonic() < end:
        time.sleep(0.05)


def sse(handler, events):
    handler.send_response(200)
    handler.send_header("Content-Type", "text/event-stream")
    handler.send_header("Cache-Control", "no-cache")
    handler.send_header("Connection", "close")
    handler.end_headers()
    for name, data in events:
        chunk = ""
        if name:
            chunk += f"event: {name}\n"
        chunk += f"data: {json.dumps(data)}\n\n"
        handler.wfile.write(chunk.encode())
        handler.wfile.flush()
    handler.close_connection = True


def send_json(handler, value, code=200):
    body = json.dumps(value).encode()
    handler.send_response(code)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


# --- Anthropic Messages -------------------------------------------------------------

def anthropic_has_result(request):
    for message in request.get("messages", []):
        content = message.get("content")
        if isinstance(content, list) and any(isinstance(b, dict) and b.get("type") == "tool_result"
                                             for b in content):
            return True
    return False


def anthropic(handler, request, command):
    tools = [t.get("name") for t in request.get("tools", []) if isinstance(t, dict)]
    # With Lidwarden's MCP server connected the one call is its hold tool, else the command.
    if HOLD_TOOL in tools and not anthropic_has_result(request):
        block = {"type": "tool_use", "id": "toolu_standin_1", "name": HOLD_TOOL, "input": {}}
        args = json.dumps({"minutes": 30, "reason": "stand-in build"})
        stop, answer = "tool_use", "tool"
    elif "Bash" in tools and not anthropic_has_result(request):
        block = {"type": "tool_use", "id": "toolu_standin_1", "name": "Bash", "input": {}}
        args = json.dumps({"command": command, "description": "Make the file"})
        stop, answer = "tool_use", "tool"
    else:
        block = {"type": "text", "text": ""}
        args = None
        stop, answer = "end_turn", "text"
    hold(handler, answer)
    model = request.get("model", "claude-standin")
    usage = {"input_tokens": 10, "output_tokens": 5, "cache_creation_input_tokens": 0,
             "cache_read_input_tokens": 0}
    if not request.get("stream"):
        full = dict(block)
        if args is not None:
            full["input"] = json.loads(args)
        else:
            full["text"] = DONE_TEXT
        send_json(handler, {"id": "msg_standin", "type": "message", "role": "assistant", "model": model,
                            "content": [full], "stop_reason": stop, "stop_sequence": None, "usage": usage})
        return answer
    delta = ({"type": "input_json_delta", "partial_json": args} if args is not None
             else {"type": "text_delta", "text": DONE_TEXT})
    sse(handler, [
        ("message_start", {"type": "message_start", "message": {
            "id": "msg_standin", "type": "message", "role": "assistant", "model": model, "content": [],
            "stop_reason": None, "stop_sequence": None, "usage": usage}}),
        ("content_block_start", {"type": "content_block_start", "index": 0, "content_block": block}),
        ("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": delta}),
        ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                           "usage": {"output_tokens": 5}}),
        ("message_stop", {"type": "message_stop"}),
    ])
    return answer


# --- OpenAI Responses ---------------------------------------------------------------

SHELL_TOOLS = ("shell_command", "exec_command", "shell", "local_shell")


def responses(handler, request, command):
    items = request.get("input", [])
    done = any(isinstance(i, dict) and i.get("type", "").endswith("call_output") for i in items)
    names = [t.get("name") or t.get("type") for t in request.get("tools", []) if isinstance(t, dict)]
    tool = next((n for n in SHELL_TOOLS if n in names), None)
    if tool and not done:
        if tool == "exec_command":
            arguments = {"cmd": command}
        elif tool == "shell_command":
            arguments = {"command": command}
        else:
            arguments = {"command": ["bash", "-lc", command]}
        item = {"type": "function_call", "id": "fc_standin_1", "call_id": "call_standin_1", "name": tool,
                "arguments": json.dumps(arguments)}
        answer = "tool"
    else:
        item = {"type": "message", "id": "msg_standin_1", "role": "assistant", "status": "completed",
                "content": [{"type": "output_text", "text": DONE_TEXT, "annotations": []}]}
        answer = "text"
    hold(handler, answer)
    response = {"id": "resp_standin", "object": "response", "status": "completed", "output": [item],
                "usage": {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0},
                          "output_tokens": 5, "output_tokens_details": {"reasoning_tokens": 0},
                          "total_tokens": 15}}
    sse(handler, [
        (None, {"type": "response.created", "response": {"id": "resp_standin", "status": "in_progress"}}),
        (None, {"type": "response.output_item.added", "output_index": 0, "item": item}),
        (None, {"type": "response.output_item.done", "output_index": 0, "item": item}),
        (None, {"type": "response.completed", "response": response}),
    ])
    return answer


# --- Gemini -------------------------------------------------------------------------

def gemini_parts(request, command):
    contents = request.get("contents", [])
    done = any("functionResponse" in p for c in contents for p in c.get("parts", []) if isinstance(p, dict))
    declared = [f.get("name") for t in request.get("tools", []) if isinstance(t, dict)
                for f in t.get("functionDeclarations", []) if isinstance(f, dict)]
    if "run_shell_command" in declared and not done:
        return [{"functionCall": {"name": "run_shell_command",
                                  "args": {"command": command, "description": "Make the file"}}}], "tool"
    return [{"text": DONE_TEXT}], "text"


def gemini_answer(parts):
    return {"candidates": [{"content": {"role": "model", "parts": parts}, "finishReason": "STOP", "index": 0}],
            "usageMetadata": {"promptTokenCount": 10, "candidatesTokenCount": 5, "totalTokenCount": 15},
            "modelVersion": "gemini-standin"}


def gemini(handler, path, request, command):
    if path.endswith(":countTokens"):
        send_json(handler, {"totalTokens": 10})
        return "count"
    if path.endswith(":embedContent") or path.endswith(":batchEmbedContents"):
        send_json(handler, {"embedding": {"values": [0.0]}})
        return "embed"
    parts, answer = gemini_parts(request, command)
    # Side questions (is the turn over, which model fits) ask for JSON back; "{}" parses.
    config = request.get("generationConfig") or {}
    if config.get("responseMimeType") == "application/json" or config.get("responseJsonSchema") or \
            config.get("responseSchema"):
        parts, answer = [{"text": json.dumps({"next_speaker": "user", "reasoning": "done",
                                               "model_choice": "flash", "complexity_score": 1,
                                               "complexity_reasoning": "a small task"})}], "json"
    hold(handler, answer)
    if path.endswith(":streamGenerateContent"):
        sse(handler, [(None, gemini_answer(parts))])
    else:
        send_json(handler, gemini_answer(parts))
    return answer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "model-standin"

    def log_message(self, *args):
        pass

    def note(self, answer, request=None):
        server = self.server
        entry = {"method": self.command, "path": self.path, "answer": answer}
        if isinstance(request, dict) and isinstance(request.get("tools"), list):
            entry["tools"] = [name for t in request["tools"] if isinstance(t, dict)
                              for name in ([f.get("name") for f in t.get("functionDeclarations", [])]
                                           or [t.get("name") or t.get("type")])]
        with server.log_lock:
            if server.log:
                server.log.write(json.dumps(entry) + "\n")
                server.log.flush()

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            return None
        data = self.rfile.read(length) if length else b""
        try:
            return json.loads(data or b"{}")
        except ValueError:
            return {}

    def do_GET(self):
        self.note("empty")
        send_json(self, {})

    def do_HEAD(self):
        self.note("empty")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        request = self.body()
        if request is None:
            send_json(self, {"error": "too large"}, 413)
            return
        path = self.path.split("?", 1)[0]
        command = self.server.command
        if path.endswith("/messages/count_tokens"):
            send_json(self, {"input_tokens": 10})
            answer = "count"
        elif path.endswith("/messages"):
            answer = anthropic(self, request, command)
        elif path.endswith("/responses"):
            answer = responses(self, request, command)
        elif "/models/" in path and ":" in path.rsplit("/", 1)[-1]:
            answer = gemini(self, path, request, command)
        else:
            send_json(self, {})
            answer = "empty"
        self.note(answer, request)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    parser.add_argument("--command", default="touch lidwarden-turn.txt")
    parser.add_argument("--hold")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.command = args.command
    server.hold = args.hold
    server.log = open(args.log, "a", encoding="utf-8") if args.log else None
    server.log_lock = threading.Lock()
    temp = args.port_file + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(temp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
