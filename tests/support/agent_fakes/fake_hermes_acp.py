#!/usr/bin/python3
"""A stand-in for the Hermes protocol server: JSON-RPC, one object per line on stdin/stdout.

FAKE_HERMES_MODE holds comma-separated behaviours (see `modes` below). Every line received is
appended to $HERMES_HOME/acp_log.jsonl, and the process id is written there first, so tests can
check what the client sent and whether the process group is gone.
"""
import json
import os
import subprocess
import sys

modes = set(filter(None, os.environ.get("FAKE_HERMES_MODE", "").split(",")))
home = os.environ.get("HERMES_HOME", ".")
log_path = os.path.join(home, "acp_log.jsonl")


def log(entry):
    with open(log_path, "a") as f:
        f.write(json.dumps(entry) + "\n")


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def update(session_id, body):
    send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": session_id, "update": body}})


def chunk(session_id, text):
    update(session_id, {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": text}})


def read_message():
    while True:
        line = sys.stdin.readline()
        if not line:
            sys.exit(0)
        try:
            message = json.loads(line)
        except ValueError:
            continue
        log(message)
        return message


def wait_for_answer(request_id):
    while True:
        message = read_message()
        if message.get("id") == request_id and "method" not in message:
            return message


def prompt(request_id, params):
    sid = params.get("sessionId")
    if "crash" in modes:
        chunk(sid, "partial")
        for n in range(5):
            sys.stderr.write("trace line %d\n" % n)
        sys.stderr.flush()
        os._exit(3)
    if "hang" in modes:
        subprocess.Popen(["sleep", "300"])
        while True:
            read_message()
    if "cancel" in modes:
        chunk(sid, "working")
        while True:
            message = read_message()
            if message.get("method") == "session/cancel":
                send({"jsonrpc": "2.0", "id": request_id, "result": {"stopReason": "cancelled"}})
                return
    if "prompt_error" in modes:
        chunk(sid, "partial")
        send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32603, "message": "boom"}})
        return
    if "permission" in modes or "permission_allow_only" in modes:
        options = [{"optionId": "always", "kind": "allow_always", "name": "Always"},
                   {"optionId": "once", "kind": "allow_once", "name": "Once"}]
        if "permission" in modes:
            options.append({"optionId": "no", "kind": "reject_once", "name": "No"})
        send({"jsonrpc": "2.0", "id": 901, "method": "session/request_permission",
              "params": {"sessionId": sid, "options": options,
                         "toolCall": {"toolCallId": "t9", "title": "Run rm", "rawInput": {"command": "rm -rf x"}}}})
        answer = wait_for_answer(901)
        outcome = answer.get("result", {}).get("outcome", {})
        chunk(sid, "chose " + outcome.get("optionId", outcome.get("outcome", "?")))
        send({"jsonrpc": "2.0", "id": request_id, "result": {"stopReason": "end_turn"}})
        return
    if "flood" in modes:
        # FAKE_HERMES_CHUNKS message chunks written in one go, so the client's side is measured.
        count = int(os.environ.get("FAKE_HERMES_CHUNKS", "10000"))
        line = json.dumps({"jsonrpc": "2.0", "method": "session/update",
                           "params": {"sessionId": sid, "update": {"sessionUpdate": "agent_message_chunk",
                                                                   "content": {"type": "text", "text": "token "}}}})
        sys.stdout.write((line + "\n") * count)
        send({"jsonrpc": "2.0", "id": request_id, "result": {"stopReason": "end_turn"}})
        return
    if "whitespace" in modes:
        chunk(sid, "  \n ")
        send({"jsonrpc": "2.0", "id": request_id, "result": {"stopReason": "end_turn"}})
        return
    sys.stdout.write("this is not json\n")
    sys.stdout.write("[1, 2]\n")
    sys.stdout.flush()
    chunk(sid, "Hello ")
    update(sid, {"sessionUpdate": "tool_call", "toolCallId": "t1", "kind": "execute", "title": "ls",
                 "rawInput": {"command": "ls -la"}})
    update(sid, {"sessionUpdate": "tool_call_update", "toolCallId": "t1", "status": "in_progress"})
    update(sid, {"sessionUpdate": "tool_call_update", "toolCallId": "t1", "status": "failed"})
    update(sid, {"sessionUpdate": "plan", "entries": []})
    send({"jsonrpc": "2.0", "id": 900, "method": "fs/read_text_file", "params": {"path": "/etc/hosts"}})
    wait_for_answer(900)
    chunk(sid, "world")
    send({"jsonrpc": "2.0", "id": request_id, "result": {"stopReason": "end_turn"}})


def main():
    if "--version" in sys.argv[1:]:
        if "version_fails" in modes:
            sys.stderr.write("broken install\n")
            sys.exit(2)
        print("hermes-acp 0.4.2-beta.1 (build x)")
        return
    log({"pid": os.getpid()})
    sessions = 0
    while True:
        message = read_message()
        method = message.get("method")
        request_id = message.get("id")
        params = message.get("params") or {}
        if request_id is None:
            continue
        if method == "initialize":
            if "init_hang" in modes:
                continue
            methods = [{"id": "setup", "type": "terminal"}]
            if "terminal_auth_only" not in modes:
                methods.append({"id": "key", "type": "api_key"})
            send({"jsonrpc": "2.0", "id": request_id,
                  "result": {"protocolVersion": 1, "agentInfo": {"name": "hermes", "version": "0.5.0"},
                             "authMethods": methods}})
        elif method == "session/new":
            if "auth_error" in modes:
                send({"jsonrpc": "2.0", "id": request_id,
                      "error": {"code": -32000, "message": "Authentication required"}})
                continue
            sessions += 1
            send({"jsonrpc": "2.0", "id": request_id, "result": {"sessionId": "s-new-%d" % sessions}})
        elif method == "session/load":
            if "load_fails" in modes:
                send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32002, "message": "no such session"}})
            else:
                send({"jsonrpc": "2.0", "id": request_id, "result": {}})
        elif method == "session/set_model":
            if "refuse_model" in modes:
                send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32602, "message": "unknown model"}})
            else:
                send({"jsonrpc": "2.0", "id": request_id, "result": {}})
        elif method == "session/prompt":
            prompt(request_id, params)
        else:
            send({"jsonrpc": "2.0", "id": request_id, "error": {"code": -32601, "message": "unknown"}})


main()
