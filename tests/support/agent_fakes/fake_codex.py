#!/usr/bin/python3
"""A stand-in for the Codex program. Every call appends JSON lines to $FAKE_CODEX_LOG: one "call"
entry (arguments, working folder, environment names, CODEX_HOME, whether OSTREL_MCP_TOKEN and
OPENAI_API_KEY are set, standard input), then what the scenario saw and answered.

  --version          "codex-cli 0.46.0"; $FAKE_CODEX_VERSION=hang sleeps, =signed-out fails
  login status       "Logged in using ChatGPT", or signed out with $FAKE_CODEX_LOGGED_IN=0
  exec --ephemeral   the checkup's trial: "sure: ok"; $FAKE_CODEX_TRIAL=slow hangs, =signed-out fails
  exec ...           JSON events; $FAKE_CODEX_SCENARIO: reply (default), tools, refused-origin,
                     stale-denial, error, unauthorized, stderr-only, hang, no-message, long-command
                     (a command "sleep 90" in a session of its own, with OSTREL_COMMAND_OF=its own pid,
                     logged as {"long_child": PID, "program": PID};
                     once it ended, one request to $FAKE_MODEL_URL, then the reply)
  app-server         JSON-RPC on standard input and output, messages without "jsonrpc", its own
                     request ids from 0; $FAKE_CODEX_APPSERVER: reply (default), approvals, stop,
                     turn-error, crash, killed, no-init, tools, unknown-request, commentary,
                     approval-stream, unauthorized
                     ($FAKE_CODEX_APPROVALS command approvals, each sent once the last is answered);
                     in any of them, a turn whose input names "long build" runs a real `sleep 60`,
                     reports it with its process id and ends the turn once it has ended; "stubborn
                     build" and "detached build" do the same with a shell in a session of its own
                     that ignores SIGTERM, or that leaves a `sleep` behind that double-forked away
                     from it; every process of such a command carries OSTREL_COMMAND_OF=<pid>-<kind>,
                     logged as {"long_child": PID, "command_mark": MARK}; one that names "left
                     running" starts a real `sleep 60`, reports it without a process id and ends the
                     turn while it runs
Both exec and app-server warn on standard error, as the real program does, when the working folder
holds a .codex folder.
"""
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request


def log(entry):
    path = os.environ.get("FAKE_CODEX_LOG")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps(entry) + "\n")


def out(obj):
    sys.stdout.write(json.dumps(obj, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def call_entry(args, stdin_text):
    call = "app-server" if args and args[-1] == "app-server" else (args[0] if args else "")
    return {"call": call, "argv": args, "cwd": os.getcwd(), "env": sorted(os.environ.keys()),
            "CODEX_HOME": os.environ.get("CODEX_HOME"), "token": "OSTREL_MCP_TOKEN" in os.environ,
            "openai_key": "OPENAI_API_KEY" in os.environ, "stdin": stdin_text, "pid": os.getpid()}


def tool_server_url(args):
    for i, arg in enumerate(args):
        if arg == "-c" and i + 1 < len(args) and args[i + 1].startswith("mcp_servers.ostrel="):
            text = args[i + 1]
            start = text.index('url="') + 5
            return text[start:text.index('"', start)]
    return None


def mcp(url, token, method, params, rid):
    body = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}).encode()
    request = urllib.request.Request(url, data=body, method="POST", headers={
        "Content-Type": "application/json", "Authorization": "Bearer " + token})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    try:
        with opener.open(request, timeout=10) as reply:
            return reply.status, json.loads(reply.read() or b"null")
    except urllib.error.HTTPError as error:
        return error.code, None


def use_tools(args):
    """Lists the tools and calls the first with the turn's token, as an MCP client does."""
    url, token = tool_server_url(args), os.environ.get("OSTREL_MCP_TOKEN")
    if not url or not token:
        log({"tools": None})
        return
    _, listed = mcp(url, token, "tools/list", {}, 1)
    names = [t["name"] for t in (listed or {}).get("result", {}).get("tools", [])]
    status, called = mcp(url, token, "tools/call", {"name": names[0] if names else "none", "arguments": {}}, 2)
    text = ((called or {}).get("result", {}).get("content") or [{}])[0].get("text")
    log({"tools": names, "call_status": status, "call_text": text})


def agent_message(text, item_id="m1"):
    out({"type": "item.completed", "item": {"id": item_id, "type": "agent_message", "text": text}})


def model_request():
    """What the program does with a command's result: asks the model again."""
    url = os.environ.get("FAKE_MODEL_URL")
    log({"model_request": time.time()})
    if not url:
        return
    body = json.dumps({"model": "m", "messages": [{"role": "user", "content": "the command result"}]}).encode()
    request = urllib.request.Request(url + "/v1/chat/completions", data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
    try:
        urllib.request.build_opener(urllib.request.ProxyHandler({})).open(request, timeout=10).read()
    except Exception:
        pass


def warn_of_project_config():
    """What the real program says on every run once the project folder holds a .codex folder."""
    if os.path.isdir(os.path.join(os.getcwd(), ".codex")):
        log({"warned": os.getpid()})
        sys.stderr.write("warning: Untrusted project-local configuration is disabled. Run `codex exec --trust` to "
                         "allow project configuration and MCP servers from " + os.getcwd() + "/.codex\n")
        sys.stderr.flush()


def run_exec(args):
    warn_of_project_config()
    sys.stderr.write("Reading additional input from stdin...\n")
    sys.stderr.flush()
    stdin_text = sys.stdin.read()
    log(call_entry(args, stdin_text))
    scenario = os.environ.get("FAKE_CODEX_SCENARIO", "reply")
    trial = os.environ.get("FAKE_CODEX_TRIAL", "") if "--ephemeral" in args else ""
    if trial == "signed-out":
        sys.stderr.write("401 Unauthorized: please log in\n")
        return 1
    thread = args[args.index("resume") + 1] if "resume" in args else "th-exec-1"
    out({"type": "thread.started", "thread_id": thread})
    if "--ephemeral" in args:
        if trial == "slow":
            time.sleep(600)
        if tool_server_url(args):
            use_tools(args)
        agent_message("sure: ok")
        return 0
    if scenario == "reply" or scenario == "tools":
        if scenario == "tools":
            use_tools(args)
        out({"type": "item.started", "item": {"id": "c1", "type": "command_execution", "command": "  ls -la "}})
        out({"type": "item.completed", "item": {"id": "c1", "type": "command_execution", "exit_code": 2}})
        agent_message("first", "m1")
        agent_message("final reply", "m2")
        out({"type": "turn.completed"})
        return 0
    if scenario in ("refused-origin", "stale-denial"):
        words = "the user denied permission" if scenario == "refused-origin" else "a saved user permission setting"
        out({"type": "item.completed", "item": {"id": "t1", "type": "mcp_tool_call", "result": {"content": [
            {"type": "text", "text": "nothing to see"},
            {"type": "text", "text": "cannot access https://shop.example.com/cart because " + words}]}}})
        agent_message("could not open it")
        return 0
    if scenario == "error":
        inner = json.dumps({"error": {"message": json.dumps({"error": {"message": "quota exceeded"}})}})
        out({"type": "error", "message": "stream disconnected"})
        out({"type": "turn.failed", "error": {"message": inner}})
        return 1
    if scenario == "unauthorized":
        sys.stderr.write("unexpected status 401 Unauthorized\n")
        return 1
    if scenario == "stderr-only":
        sys.stderr.write("Error: model not found\n")
        return 1
    if scenario == "no-message":
        return 0
    if scenario == "long-command":
        child = subprocess.Popen(["/bin/bash", "-c", "sleep 90; echo done"], start_new_session=True,
                                 env=dict(os.environ, OSTREL_COMMAND_OF=str(os.getpid())),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log({"long_child": child.pid, "program": os.getpid()})
        item = {"id": "c-long", "type": "command_execution", "command": "/bin/bash -lc 'sleep 90'"}
        out({"type": "item.started", "item": item})
        code = child.wait()
        out({"type": "item.completed", "item": dict(item, exit_code=code)})
        model_request()
        agent_message("the command finished")
        return 0
    if scenario == "hang":
        time.sleep(600)
    return 0


class AppServer:
    def __init__(self, args):
        self.args = args
        self.next_id = 0
        self.answers = {}
        self.scenario = os.environ.get("FAKE_CODEX_APPSERVER", "reply")

    def send(self, obj):
        out(obj)

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"id": rid, "method": method, "params": params})
        return rid

    def read(self):
        line = sys.stdin.readline()
        if not line:
            sys.exit(0)
        message = json.loads(line)
        log({"recv": message.get("method"), "id": message.get("id"), "jsonrpc": message.get("jsonrpc"),
             "result": message.get("result")})
        return message

    def wait_answers(self, ids):
        """Reads until every id has its answer; requests met meanwhile are handled."""
        while not all(i in self.answers for i in ids):
            message = self.read()
            if "method" not in message:
                self.answers[message["id"]] = message.get("result")
            else:
                self.handle(message)

    def notify(self, method, params):
        self.send({"method": method, "params": params})

    def handle(self, message):
        method, rid = message.get("method"), message.get("id")
        params = message.get("params") or {}
        if rid is None:
            return
        if method == "initialize":
            if self.scenario == "no-init":
                return
            self.send({"id": rid, "result": {"userAgent": "fake"}})
        elif method == "thread/start":
            self.send({"id": rid, "result": {"thread": {"id": "th-app-1"}}})
        elif method == "thread/resume":
            self.send({"id": rid, "result": {"thread": {"id": params.get("threadId")}}})
        elif method == "turn/start":
            self.turn(rid, params)
        elif method == "turn/interrupt":
            self.interrupted = getattr(self, "interrupted", 0) + 1
            self.send({"id": rid, "result": {}})

    def command_item(self):
        return {"id": "cmd1", "type": "commandExecution", "command": "/bin/bash -lc 'ls -la && make'",
                "commandActions": [{"type": "listFiles", "command": "ls -la"}, {"type": "unknown", "command": "make"}],
                "cwd": os.getcwd(), "processId": "4242"}

    def turn(self, rid, params):
        s = self.scenario
        if s == "turn-error":
            self.send({"id": rid, "error": {"code": -32600, "message": "model is not supported"}})
            time.sleep(600)
        if s != "stop":
            self.send({"id": rid, "result": {"turn": {"id": "tu-1"}}})
        self.notify("turn/started", {"turn": {"id": "tu-1"}})
        if s == "unauthorized":
            self.notify("turn/completed", {"turn": {"id": "tu-1", "status": "failed", "error": {
                "message": "unexpected status 401 Unauthorized: Missing bearer or basic authentication in header",
                "codexErrorInfo": "unauthorized"}}})
            return
        for kind in ("long", "stubborn", "detached"):
            if kind + " build" in json.dumps(params):
                self.long_build(kind)
                return
        if "left running" in json.dumps(params):
            self.left_running()
            return
        if s == "tools":
            use_tools(self.args)
        if s == "crash":
            sys.stderr.write("warning: a set-up warning\n  that goes on\npanic: fake app-server crash\nbacktrace line\n")
            sys.stderr.flush()
            os._exit(2)
        if s == "killed":
            sys.stderr.write("error: what it said before\n")
            sys.stderr.flush()
            os.kill(os.getpid(), signal.SIGKILL)
        item = self.command_item()
        self.notify("item/started", {"item": item})
        if s == "approvals":
            ids = [
                self.request("item/commandExecution/requestApproval", {
                    "itemId": "cmd1", "command": item["command"], "commandActions": item["commandActions"],
                    "proposedExecpolicyAmendment": ["make"], "cwd": "/w"}),
                self.request("item/commandExecution/requestApproval", {"itemId": "cmd1"}),
                self.request("item/fileChange/requestApproval", {"itemId": "f1", "cwd": "/w"}),
                self.request("item/permissions/requestApproval", {"permissions": {"fs": ["/etc"]}}),
                self.request("mcpServer/elicitation/request", {"_meta": {"tool_name": "browse"}}),
                self.request("item/tool/somethingNew", {}),
            ]
            self.wait_answers(ids)
            log({"answers": [self.answers[i] for i in ids]})
        elif s in ("reply", "tools", "commentary"):
            # The command runs only once the owner said yes.
            ask = self.request("item/commandExecution/requestApproval", {
                "itemId": "cmd1", "command": item["command"], "commandActions": item["commandActions"]})
            self.wait_answers([ask])
            log({"ran_command": self.answers[ask].get("decision") == "accept"})
        elif s == "approval-stream":
            for _ in range(int(os.environ.get("FAKE_CODEX_APPROVALS", "1000"))):
                self.wait_answers([self.request("item/commandExecution/requestApproval", {
                    "itemId": "cmd1", "command": item["command"], "commandActions": item["commandActions"]})])
        elif s == "unknown-request":
            ask = self.request("account/refresh", {})
            self.wait_answers([ask])
            log({"unknown_answer": self.answers[ask]})
        elif s == "stop":
            while not getattr(self, "interrupted", 0):
                self.handle(self.read())
            # The answer to "turn/start" comes after the one to "turn/interrupt".
            self.send({"id": rid, "result": {"turn": {"id": "tu-1"}}})
            self.notify("turn/completed", {"turn": {"id": "tu-1", "status": "interrupted"}})
            deadline = time.monotonic() + 1.0
            while time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(600)
        done = dict(item, exitCode=0)
        self.notify("item/completed", {"item": done})
        if s == "commentary":
            self.notify("item/completed", {"item": {"id": "a1", "type": "agentMessage", "phase": "commentary",
                                                     "text": "thinking out loud"}})
        else:
            self.notify("item/completed", {"item": {"id": "a0", "type": "agentMessage", "text": "draft"}})
            self.notify("item/completed", {"item": {"id": "a1", "type": "agentMessage", "phase": "final_answer",
                                                     "text": "app reply"}})
            self.notify("item/completed", {"item": {"id": "a2", "type": "agentMessage", "phase": "commentary",
                                                     "text": "after thoughts"}})
        self.notify("turn/completed", {"turn": {"id": "tu-1", "status": "completed"}})

    def long_build(self, kind="long"):
        """A command that runs until something stops it: the owner's Stop signals the real child."""
        if kind == "long":
            child = subprocess.Popen(["sleep", "60"])
            log({"long_child": child.pid})
        else:
            mark = f"{os.getpid()}-{kind}"
            script = "trap '' TERM; sleep 600" if kind == "stubborn" else "(sleep 600 &); sleep 600"
            child = subprocess.Popen(["/bin/sh", "-c", script], env=dict(os.environ, OSTREL_COMMAND_OF=mark),
                                     start_new_session=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
            log({"long_child": child.pid, "command_mark": mark})
        item = {"id": "cmd-long", "type": "commandExecution", "command": "/bin/bash -lc 'make build'",
                "commandActions": [{"type": "unknown", "command": "make build"}], "cwd": os.getcwd(),
                "processId": str(child.pid)}
        self.notify("item/started", {"item": item})
        code = child.wait()
        log({"long_child_exit": code})
        self.notify("item/completed", {"item": dict(item, exitCode=code)})
        self.notify("item/completed", {"item": {"id": "a-long", "type": "agentMessage", "phase": "final_answer",
                                                 "text": "the build was stopped"}})
        self.notify("turn/completed", {"turn": {"id": "tu-1", "status": "completed"}})

    def left_running(self):
        """A command that goes on past its yield: the turn ends while it runs, and it is never said
        to have ended (it is reported without a process id, as the program's own sessions are)."""
        child = subprocess.Popen(["sleep", "60"])
        log({"left_child": child.pid})
        self.notify("item/started", {"item": {"id": "cmd-left", "type": "commandExecution",
                                              "command": "/bin/bash -lc 'npm run dev'", "cwd": os.getcwd()}})
        self.notify("item/completed", {"item": {"id": "a-left", "type": "agentMessage", "phase": "final_answer",
                                                 "text": "it runs in the background"}})
        self.notify("turn/completed", {"turn": {"id": "tu-1", "status": "completed"}})

    def serve(self):
        log(call_entry(self.args, ""))
        warn_of_project_config()
        while True:
            self.handle(self.read())


def main():
    args = sys.argv[1:]
    if args == ["--version"]:
        log(call_entry(args, ""))
        mode = os.environ.get("FAKE_CODEX_VERSION", "")
        if mode == "hang":
            time.sleep(600)
        if mode == "signed-out":
            sys.stderr.write("Not logged in. Run `codex login` first.\n")
            sys.exit(1)
        print("codex-cli 0.46.0-alpha.2")
        return 0
    if args == ["login", "status"]:
        log(call_entry(args, ""))
        if os.environ.get("FAKE_CODEX_LOGGED_IN", "1") == "1":
            print("Logged in using ChatGPT")
            return 0
        sys.stderr.write("Not logged in\n")
        return 1
    if args and args[0] == "exec":
        return run_exec(args)
    if args and args[-1] == "app-server":
        AppServer(args).serve()
    return 2


if __name__ == "__main__":
    sys.exit(main())
