#!/usr/bin/python3
"""A stand-in for the Claude Code program. $FAKE_CLAUDE_SCENARIO picks what a "-p" turn does;
every call appends one JSON line to $FAKE_CLAUDE_LOG: its arguments, working folder, the names of
its environment (and MCP_TOOL_TIMEOUT, HTTPS_PROXY values), standard input, and what the
scenario saw.

  --version      "2.1.3 (Claude Code)"; $FAKE_CLAUDE_VERSION=hang sleeps, =signed-out fails
  auth status    {"loggedIn": ...} from $FAKE_CLAUDE_LOGGED_IN (default 1)
  -p --output-format json   the trial: one result object; $FAKE_CLAUDE_TRIAL=down fails it as a
                 model service that does not answer
  -p (stream-json) scenarios: reply, tools, is-error, no-result, signed-out, crash, garbage,
                 hang (a grandchild holds standard output), stop (waits to be killed),
                 tool-surface (reads the --mcp-config file, lists the tools and calls
                 $FAKE_CLAUDE_TOOL with $FAKE_CLAUDE_TOOL_ARGS, else the first one),
                 wake (waits $FAKE_CLAUDE_WAKE_DELAY seconds, then exits with $FAKE_CLAUDE_WAKE_EXIT),
                 by-message (a message naming "npm test" asks the owner's permission for it, then
                 calls $FAKE_CLAUDE_TOOL with $FAKE_CLAUDE_TOOL_ARGS and logs both answers; any other
                 message is the plain reply),
                 long-command (a Bash command "sleep 90" in a session of its own, as the program runs
                 its commands, with OSTREL_COMMAND_OF=its own pid in the command's environment, logged
                 as {"long_child": PID, "program": PID}; once it ended, one request to
                 $FAKE_MODEL_URL, logged as {"model_request": ...}, then the reply)
"""
import json
import os
import stat
import subprocess
import sys
import time
import urllib.request

SESSION = "sess-fake-1"


def out(obj):
    sys.stdout.write((obj if isinstance(obj, str) else json.dumps(obj, separators=(",", ":"))) + "\n")
    sys.stdout.flush()


def log(entry):
    path = os.environ.get("FAKE_CLAUDE_LOG")
    if not path:
        return
    with open(path, "a") as f:
        f.write(json.dumps(entry) + "\n")


def init_line():
    out({"type": "system", "subtype": "init", "cwd": os.getcwd(), "session_id": SESSION, "tools": ["Bash", "Read"]})


def long_command(log_entry):
    """Runs a command the way the program does, detached into a session of its own, and waits."""
    child = subprocess.Popen(["/bin/sh", "-c", "sleep 90; echo done"], start_new_session=True,
                             env=dict(os.environ, OSTREL_COMMAND_OF=str(os.getpid())),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log_entry({"long_child": child.pid, "program": os.getpid()})
    return child


def model_request(log_entry):
    """What the program does with a tool's result: asks the model again."""
    url = os.environ.get("FAKE_MODEL_URL")
    log_entry({"model_request": time.time()})
    if not url:
        return
    body = json.dumps({"model": "m", "messages": [{"role": "user", "content": "the tool result"}]}).encode()
    request = urllib.request.Request(url + "/v1/chat/completions", data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request, timeout=10).read()
    except Exception:
        pass


def result_line(text, is_error=False):
    out({"type": "result", "subtype": "success", "is_error": is_error, "result": text, "session_id": SESSION})


def assistant(blocks):
    out({"type": "assistant", "message": {"content": blocks}, "session_id": SESSION})


def user(blocks):
    out({"type": "user", "message": {"content": blocks}, "session_id": SESSION})


def mcp_call(url, token, method, params, rid, timeout=10):
    body = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}).encode()
    request = urllib.request.Request(url, data=body, method="POST", headers={
        "Content-Type": "application/json", "Authorization": "Bearer " + token})
    try:
        # The tool server is on loopback: no proxy of the environment applies.
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=timeout) as reply:
            return reply.status, json.loads(reply.read() or b"null")
    except urllib.error.HTTPError as error:
        return error.code, None


def arg_after(args, flag):
    return args[args.index(flag) + 1] if flag in args else None


def main():
    args = sys.argv[1:]
    stdin_text = ""
    entry = {"argv": args, "cwd": os.getcwd(), "env": sorted(os.environ.keys()),
             "MCP_TOOL_TIMEOUT": os.environ.get("MCP_TOOL_TIMEOUT"),
             "HTTPS_PROXY": os.environ.get("HTTPS_PROXY"), "pid": os.getpid()}

    if args == ["--version"]:
        log(entry)
        mode = os.environ.get("FAKE_CLAUDE_VERSION", "")
        if mode == "hang":
            time.sleep(600)
        if mode == "signed-out":
            sys.stderr.write("Not logged in · Please run /login\n")
            sys.exit(1)
        out("2.1.3 (Claude Code)")
        return
    if args == ["auth", "status"]:
        log(entry)
        logged_in = os.environ.get("FAKE_CLAUDE_LOGGED_IN", "1") == "1"
        out(json.dumps({"loggedIn": logged_in, "authMethod": "claude.ai"}, indent=2))
        return

    if "-p" in args:
        stdin_text = sys.stdin.read()
    entry["stdin"] = stdin_text
    if arg_after(args, "--output-format") == "json":
        log(entry)
        if os.environ.get("FAKE_CLAUDE_TRIAL") == "down":
            # What the program prints when its model service does not answer: the whole record.
            out({"duration_api_ms": 0, "type": "result", "subtype": "success", "is_error": True, "cwd": os.getcwd(),
                 "session_id": "trial", "tools": ["Task", "Bash", "Glob", "Grep", "Read", "Edit", "Write"] * 30,
                 "result": "API Error: Connection error."})
            sys.exit(1)
        out({"type": "result", "is_error": False, "result": "ok", "session_id": "trial"})
        return

    scenario = os.environ.get("FAKE_CLAUDE_SCENARIO", "reply")
    # by-message lists the tools at every start, as the real program does once its MCP server is up.
    list_tools = scenario == "by-message"
    if scenario == "by-message":
        scenario = "ask" if "npm test" in stdin_text else "reply"
    config_path = arg_after(args, "--mcp-config")
    if config_path:
        entry["mcp_config_mode"] = oct(stat.S_IMODE(os.stat(config_path).st_mode))
        with open(config_path) as f:
            config = json.load(f)
        server = config["mcpServers"]["ostrel"]
        token = server["headers"]["Authorization"][len("Bearer "):]
        with open("/proc/self/cmdline", "rb") as f:
            entry["token_in_cmdline"] = token.encode() in f.read()
        if list_tools:
            mcp_call(server["url"], token, "tools/list", {}, 1)
        if scenario == "tool-surface":
            status, listed = mcp_call(server["url"], token, "tools/list", {}, 1)
            entry["tools"] = [t["name"] for t in (listed or {}).get("result", {}).get("tools", [])]
            # $FAKE_CLAUDE_TOOL and $FAKE_CLAUDE_TOOL_ARGS (JSON) pick the call; else the first tool, bare.
            name = os.environ.get("FAKE_CLAUDE_TOOL") or (entry["tools"][0] if entry["tools"] else "none")
            arguments = json.loads(os.environ.get("FAKE_CLAUDE_TOOL_ARGS") or "{}")
            status, called = mcp_call(server["url"], token, "tools/call", {"name": name, "arguments": arguments}, 2)
            entry["call_status"] = status
            entry["call_text"] = ((called or {}).get("result", {}).get("content") or [{}])[0].get("text")
        if scenario == "ask":
            # Both calls wait for the owner's answer in the chat: a person's pace, not a machine's.
            status, asked = mcp_call(server["url"], token, "tools/call", {"name": "owner_permission", "arguments": {
                "tool_name": "Bash", "input": {"command": "npm test"}, "tool_use_id": "t1"}}, 2, timeout=120)
            text = ((asked or {}).get("result", {}).get("content") or [{}])[0].get("text") or "{}"
            entry["permission"] = json.loads(text).get("behavior")
            name = os.environ.get("FAKE_CLAUDE_TOOL") or "send_friend_request"
            arguments = json.loads(os.environ.get("FAKE_CLAUDE_TOOL_ARGS") or "{}")
            status, called = mcp_call(server["url"], token, "tools/call", {"name": name, "arguments": arguments}, 3,
                                      timeout=120)
            entry["call_status"] = status
            entry["call_text"] = ((called or {}).get("result", {}).get("content") or [{}])[0].get("text")
    log(entry)

    init_line()
    if scenario == "ask":
        assistant([{"type": "text", "text": "tests ran"}])
        result_line("tests ran")
    elif scenario in ("reply", "tool-surface"):
        assistant([{"type": "text", "text": "hello from fake"}])
        result_line("hello from fake")
    elif scenario == "tools":
        assistant([{"type": "tool_use", "id": "t1", "name": "Read", "input": {"file_path": "/tmp/a.txt"}}])
        user([{"type": "tool_result", "tool_use_id": "t1", "is_error": False, "content": "x" * 100000}])
        assistant([{"type": "tool_use", "id": "t2", "name": "mcp__ostrel__send_image", "input": {"path": "/p.png"}}])
        user([{"type": "tool_result", "tool_use_id": "t2", "content": "sent"}])
        assistant([{"type": "tool_use", "id": "t3", "name": "Bash", "input": {"command": "sleep 5 &"}}])
        out({"type": "system", "subtype": "task_started", "tool_use_id": "t3"})
        user([{"type": "tool_result", "tool_use_id": "t3", "content": "started in background"}])
        out({"type": "system", "subtype": "task_notification", "tool_use_id": "t3", "status": "completed"})
        result_line("done with tools")
    elif scenario == "is-error":
        result_line("\n  API Error: overloaded\nretry later", is_error=True)
    elif scenario == "no-result":
        out("something odd happened")
    elif scenario == "signed-out":
        sys.stderr.write("Not logged in · Please run /login\n")
        sys.exit(1)
    elif scenario == "crash":
        sys.stderr.write("\nfatal: the fake crashed\n  at frame 1\n")
        sys.stderr.flush()
        os._exit(3)
    elif scenario == "garbage":
        out("not json at all")
        out("{broken json")
        out("[1, 2, 3]")
        result_line("reply after garbage")
    elif scenario == "hang":
        pid = os.fork()
        if pid == 0:
            time.sleep(600)
            os._exit(0)
        with open(os.environ["FAKE_CLAUDE_LOG"], "a") as f:
            f.write(json.dumps({"grandchild": pid}) + "\n")
        time.sleep(600)
    elif scenario == "wake":
        time.sleep(float(os.environ.get("FAKE_CLAUDE_WAKE_DELAY", "0")))
        sys.exit(int(os.environ.get("FAKE_CLAUDE_WAKE_EXIT", "0")))
    elif scenario == "stop":
        assistant([{"type": "tool_use", "id": "s1", "name": "Bash", "input": {"command": "make"}}])
        time.sleep(600)
    elif scenario == "long-command":
        child = long_command(log)
        assistant([{"type": "tool_use", "id": "b1", "name": "Bash", "input": {"command": "sleep 90"}}])
        child.wait()
        user([{"type": "tool_result", "tool_use_id": "b1", "content": "done"}])
        model_request(log)
        assistant([{"type": "text", "text": "the command finished"}])
        result_line("the command finished")


if __name__ == "__main__":
    main()
