#!/usr/bin/python3
"""A terminal coding-agent session on the machine channel, as the shim script drives it: it reads
the discovery file, registers with "POST /v1/session" and sends its reply with "POST /v1/send",
both with the bearer token of the file. Each answer is printed as one JSON line.

  fake_terminal_session.py DISCOVERY_FILE TEXT [--agent LABEL] [--to CONVERSATION]
                           [--host HOST] [--host-session-id ID]

Exits 0 when both calls were answered 200, 1 otherwise (the failing answer is printed).
"""
import json
import os
import sys
import urllib.error
import urllib.request


def post(port, token, verb, body):
    request = urllib.request.Request(
        "http://127.0.0.1:%d/v1/%s" % (port, verb),
        data=json.dumps(body).encode(),
        headers={"authorization": "Bearer " + token, "content-type": "application/json"},
        method="POST",
    )
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=20) as answer:
            return answer.status, json.loads(answer.read() or b"{}")
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")


def main():
    arguments = sys.argv[1:]
    options = {}
    while len(arguments) > 2 and arguments[-2].startswith("--"):
        options[arguments[-2][2:]] = arguments[-1]
        arguments = arguments[:-2]
    discovery_path, text = arguments[0], arguments[1]
    with open(discovery_path) as handle:
        discovery = json.load(handle)
    port, token = discovery["port"], discovery["token"]
    agent = options.get("agent", "")

    session = {"pid": os.getpid(), "cwd": os.getcwd(), "agent": agent}
    if "host" in options:
        session["host"] = options["host"]
    if "host-session-id" in options:
        session["host_session_id"] = options["host-session-id"]
    status, registered = post(port, token, "session", session)
    print(json.dumps({"verb": "session", "status": status, "answer": registered}), flush=True)
    if status != 200:
        return 1
    send = {"session_id": registered.get("session_id", ""), "agent": agent, "text": text}
    if "to" in options:
        send["to"] = options["to"]
    status, sent = post(port, token, "send", send)
    print(json.dumps({"verb": "send", "status": status, "answer": sent}), flush=True)
    return 0 if status == 200 else 1


if __name__ == "__main__":
    sys.exit(main())
