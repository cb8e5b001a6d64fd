/*
 * Drives a child process over line-based JSON-RPC, to run one prompt or to probe what the agent
 * reports about itself. A Session holds the state of one exchange: its coroutines send a request
 * and wait on a slot in `pending`, which onLine fills when the response with that id arrives, or
 * onExit when the child ends first. Meanwhile notifications grow the reply buffer and report tool
 * activity, and permission questions run in a coroutine of their own. A turn goes in a fixed
 * order: spawn, initialize, load or create a session, prompt. The public methods add the time
 * limit and dispose of the session before they return.
 */
#include "app/core/services/local_agent/hermes_acp_client.h"

#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QMap>
#include <QStringList>
#include <coroutine>
#include <deque>

namespace ostrel {

/// The response to one request, filled in by the reader; the waiting step resumes on a later
/// pass of the event loop, never inside the child's read signal.
struct AcpReplySlot {
    std::optional<Json> value;
    std::coroutine_handle<> waiter;

    // The first response wins and later ones are ignored. If nothing waits yet, the value stays
    // here and await_ready finds it, so a reply that comes before the co_await is not lost.
    void complete(Json response) {
        if (value) return;
        value = std::move(response);
        if (!waiter) return;
        // The handle is taken out before it is posted, so one suspension is resumed at most once.
        const std::coroutine_handle<> resume = std::exchange(waiter, {});
        postMicrotask(qApp, [resume] { resume.resume(); });
    }
};

// Makes a slot awaitable for one coroutine: a second waiter would overwrite the first one's
// handle. The shared pointer keeps the slot alive after `pending` has let go of it.
struct AcpReplyAwaiter {
    std::shared_ptr<AcpReplySlot> slot;
    bool await_ready() const { return slot->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { slot->waiter = handle; }
    Json await_resume() { return *slot->value; }
};

namespace {

// Bound on Session::log. The oldest lines go first, so what remains is what was logged closest to
// the failure.
constexpr int kAcpLogLines = 40;



// Checks the shape first, so a value that is not an object gives none.
std::optional<QString> acpText(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    return jsonOptString(object, key);
}

// Picks the most readable form: a non-empty "message", else the error itself when it is a string,
// else its JSON text. An object such as {"code": 5} is therefore shown whole.
QString acpErrorMessage(const Json& error) {
    if (error.is_object()) {
        const QString message = jsonString(error, "message");
        if (!message.isEmpty()) return message;
    }
    return error.is_string() ? QString::fromStdString(error.get<std::string>()) : dumpJsonString(error);
}

}  // namespace

// State of one child from spawn to dispose. It is held by shared pointer because coroutines and
// callbacks outlive single calls. The callbacks given to the child and to the host capture it
// weakly: the session owns the child, so a strong capture there would be a cycle that keeps both
// alive.
struct HermesAcpClient::Session : std::enable_shared_from_this<HermesAcpClient::Session> {
    QString executable;
    QString hermesHome;
    QString cwd;
    HostApprovalCallback onApproval;
    HostActivityCallback onActivity;
    HostCancelablePublisher onCancelable;
    std::shared_ptr<Scheduler> scheduler;
    ProcessBounds bounds;
    /// Its standard error joins the log when it ends, for the exit message's tail.
    std::unique_ptr<ChildProcess> child;
    // Requests sent and not yet answered, by id. An entry leaves when its response arrives or when
    // the child exits.
    QMap<qint64, std::shared_ptr<AcpReplySlot>> pending;
    // The agent's message text, joined from chunks in the order they arrive. It is also the
    // partial text returned with a failed or timed-out turn.
    QString replyBuffer;
    std::deque<QString> log;
    // Incremented before use, so ids start at 1 and -1 can stand for an id that matches no
    // request.
    qint64 nextId = 0;
    bool disposed = false;
    // Set once the agent has loaded or created a session, and handed back in the result for a
    // later turn to resume.
    std::optional<QString> sessionId;
    bool cancelled = false;

    // Turns an empty buffer into none, so callers can tell "no text" from a text.
    std::optional<QString> textSoFar() const {
        return replyBuffer.isEmpty() ? std::nullopt : std::optional<QString>(replyBuffer);
    }

    void addLog(const QString& line) {
        log.push_back(line);
        while (log.size() > kAcpLogLines) log.pop_front();
    }

    // Starts the child and gives the error text, or none on success. It must have succeeded before
    // the first request, since send drops messages while there is no child.
    QCoro::Task<std::optional<QString>> spawn() {
        ProcessLaunch launch;
        launch.program = executable;
        launch.workingDirectory = cwd;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Replaces an inherited HERMES_HOME, so the child uses the home chosen for this client
        // while the rest of the environment passes through.
        environment.insert(QStringLiteral("HERMES_HOME"), hermesHome);
        launch.environment = environment;
        std::weak_ptr<Session> weak = weak_from_this();
        child = std::make_unique<ChildProcess>(launch, scheduler, bounds, [weak](const QString& line) {
            if (auto self = weak.lock()) self->onLine(line);
        });
        // The child is also the context object, so the connection ends with it.
        QObject::connect(child.get(), &ChildProcess::exited, child.get(), [weak](int code) {
            if (auto self = weak.lock()) self->onExit(code);
        });
        QCoro::Task<std::optional<QString>> starting = child->start();
        std::optional<QString> error = co_await starting;
        // Without a child, a later send is logged and dropped, and dispose has nothing to kill.
        if (error) child.reset();
        co_return error;
    }

    // Writes one message as one line. Failures are noted in the log and not reported to the
    // caller, so a request that could not be written keeps its slot in `pending` and relies on
    // onExit or the time limit to end the wait.
    void send(const Json& message) {
        if (!child || disposed) {
            addLog(QStringLiteral("[client] send after dispose: ") + jsonString(message, "method"));
            return;
        }
        if (!child->writeLine(dumpJson(message)))
            addLog(QStringLiteral("[client] stdin write failed: the child's input is closed"));
    }

    // Sends at once, not when the result is awaited. The awaiter yields the whole response object,
    // so the caller has to look for "error" itself.
    AcpReplyAwaiter request(const std::string& method, Json params) {
        const qint64 id = ++nextId;
        auto slot = std::make_shared<AcpReplySlot>();
        // Registered before the send, so the slot is there whenever the answer comes.
        pending.insert(id, slot);
        send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
        return {slot};
    }

    // Sorts a line by two members: an id without a method is a response, both together are a
    // request from the agent, and a method alone is a notification. Blank lines, text that is not
    // a JSON object and objects with neither member are dropped.
    void onLine(const QString& line) {
        if (line.trimmed().isEmpty()) return;
        const std::optional<Json> message = parseJsonObject(line.toUtf8());
        if (!message) return;
        try {
            const bool hasId = message->contains("id");
            const std::optional<QString> method = jsonOptString(*message, "method");
            if (hasId && !method) {
                const Json& id = (*message)["id"];
                // The ids sent are integers, so an id of another type cannot be one of them and
                // becomes -1, which finds no slot.
                const qint64 key = id.is_number_integer() ? id.get<qint64>() : -1;
                // Taking the slot removes it, so a second response with the same id finds nothing.
                const std::shared_ptr<AcpReplySlot> slot = pending.take(key);
                if (slot) slot->complete(*message);
            } else if (hasId && method) {
                onServerRequest((*message)["id"], *method, message->value("params", Json::object()));
            } else if (method) {
                onNotification(*method, message->value("params", Json::object()));
            }
        } catch (const std::exception&) {
            // A line the agent got wrong is dropped; the turn goes on with the next.
        }
    }

    // Handles session/update and ignores other notifications. Message chunks extend the reply, and
    // tool calls become host activities.
    void onNotification(const QString& method, const Json& rawParams) {
        if (method != u"session/update") return;
        // The default in onLine covers a missing "params" but not one of the wrong type, such as
        // null, so the shape is checked again here.
        const Json params = rawParams.is_object() ? rawParams : Json::object();
        const Json* update = jsonObject(params, "update");
        if (!update) return;
        const QString kind = jsonString(*update, "sessionUpdate");
        if (kind == u"agent_message_chunk") {
            const Json* content = jsonObject(*update, "content");
            if (content && jsonString(*content, "type") == u"text") replyBuffer += jsonString(*content, "text");
        } else if (kind == u"tool_call") {
            reportActivity(*update, HostActivityPhase::started, std::nullopt);
        } else if (kind == u"tool_call_update") {
            const QString status = jsonString(*update, "status");
            // Other statuses, such as "in_progress", report nothing: the host hears of a start and
            // an end.
            if (status == u"completed" || status == u"failed")
                reportActivity(*update, HostActivityPhase::completed, status == u"failed");
        }
    }

    // The start carries the command, directory and kind, while the end carries the id and whether
    // the call failed. The id is what ties the two together, so an update without one is not
    // reported.
    void reportActivity(const Json& update, HostActivityPhase phase, std::optional<bool> isError) {
        if (!onActivity) return;
        const QString id = jsonString(update, "toolCallId");
        if (id.isEmpty()) return;
        HostActivity activity{.id = id, .phase = phase};
        if (phase == HostActivityPhase::completed) {
            activity.isError = isError;
        } else {
            if (const Json* input = jsonObject(update, "rawInput")) activity.command = jsonOptString(*input, "command");
            activity.cwd = cwd;
            activity.kind = jsonOptString(update, "kind");
        }
        onActivity(activity);
    }

    void onServerRequest(const Json& id, const QString& method, const Json& params) {
        if (method == u"session/request_permission") {
            // Runs detached, so lines from the child are still handled while the host decides.
            fireAndForget(answerPermission(weak_from_this(), id, params), QStringLiteral("hermes permission"));
            return;
        }
        // Refused with an error response instead of silence, so the agent is not left waiting.
        // -32601 is JSON-RPC's code for an unknown method.
        addLog(QStringLiteral("[client] refused server request: ") + method);
        send({{"jsonrpc", "2.0"},
              {"id", id},
              {"error", {{"code", -32601}, {"message", "Method not supported by this client"}}}});
    }

    // Asks the host, then maps its yes or no to one of the options the agent offered. `id` and
    // `rawParams` are taken by value because the coroutine outlives the line they came from.
    static QCoro::Task<void> answerPermission(std::weak_ptr<Session> weak, Json id, Json rawParams) {
        const Json params = rawParams.is_object() ? rawParams : Json::object();
        const Json* listed = jsonArray(params, "options");
        const Json options = listed ? *listed : Json::array();
        const Json* call = jsonObject(params, "toolCall");
        const QString title = call ? jsonString(*call, "title") : QString();
        const Json* rawInput = call ? jsonObject(*call, "rawInput") : nullptr;
        HostApprovalCallback ask;
        // The callback is copied out and the lock released, so a pending question does not keep
        // the session alive.
        if (auto self = weak.lock()) ask = self->onApproval;
        // Stays false when the host gave no callback, so the question is then answered as a
        // refusal.
        bool approved = false;
        if (ask) {
            // The tool call the question is about is the one reported as activity under its id.
            const QString toolCallId = call ? jsonString(*call, "toolCallId") : QString();
            HostApprovalRequest question{.operation = title.isEmpty() ? QStringLiteral("command") : title,
                                         .summary = title,
                                         .details = rawInput ? JsonValue(*rawInput) : JsonValue::object(),
                                         .activityId = toolCallId.isEmpty() ? std::nullopt
                                                                            : std::optional<QString>(toolCallId)};
            QCoro::Task<bool> asking = ask(std::move(question));
            approved = co_await asking;
        }
        std::optional<QString> taken;
        std::optional<QString> firstMatch;
        for (const Json& option : options) {
            if (!option.is_object() || !option.contains("optionId") || !option["optionId"].is_string()) continue;
            const QString kind = jsonString(option, "kind");
            // Kinds that start with "allow" fit an approval; all others, an empty kind included,
            // fit a refusal.
            if (kind.startsWith(QStringLiteral("allow")) != approved) continue;
            const QString optionId = jsonString(option, "optionId");
            // A one-time option is preferred, so one answer does not become a standing rule. If
            // the host approves and the agent offers allow_always, then allow_once, the first
            // becomes firstMatch but allow_once is taken. With allow_always alone, that is the
            // choice.
            if (kind.endsWith(QStringLiteral("_once"))) {
                taken = optionId;
                break;
            }
            if (!firstMatch) firstMatch = optionId;
        }
        if (!taken) taken = firstMatch;
        // With no option that fits the decision, the outcome is "cancelled", for an approval as
        // well.
        const Json outcome = taken ? Json{{"outcome", "selected"}, {"optionId", taken->toStdString()}}
                                   : Json{{"outcome", "cancelled"}};
        if (auto self = weak.lock())
            self->send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"outcome", outcome}}}});
    }

    // Fails the requests still waiting when the child ends, so their coroutines go on. With
    // nothing waiting there is nobody to tell.
    void onExit(int code) {
        if (pending.isEmpty()) return;
        // Standard error goes in after the client's own notes, so the tail prefers the child's
        // last words.
        if (child)
            for (const QString& line : child->standardError().split(u'\n', Qt::SkipEmptyParts)) addLog(line);
        QStringList lines(log.begin(), log.end());
        const QString tail = lastLinesOf(lines.join(u'\n'));
        // The count must be read before `pending` is emptied below. Exit code 1 with one request
        // open gives "hermes-acp exited with 1 (waiting on 1 request(s))", followed by the tail if
        // there is one.
        QString message = QStringLiteral("hermes-acp exited with %1 (waiting on %2 request(s))").arg(code).arg(pending.size());
        if (!tail.isEmpty()) message += QStringLiteral(": ") + tail;
        const auto waiting = std::exchange(pending, {});
        // Shaped like an error response from the agent, so classify and shake need no separate
        // case for an exit.
        for (const auto& slot : waiting) slot->complete({{"error", {{"code", -1}, {"message", message.toStdString()}}}});
    }

    // None means the response carries no "error" member and the caller may go on. Otherwise the
    // result is a finished failure that includes the text and session id known so far; the sign-in
    // case leaves the text out.
    std::optional<AcpTurnResult> classify(const Json& response) const {
        if (!response.contains("error")) return std::nullopt;
        const Json& error = response["error"];
        if (error.is_object()) {
            const QString message = jsonOptString(error, "message").value_or(QStringLiteral("ACP error"));
            const Json code = error.value("code", Json());
            // This code is the one reported as authRequired, apart from other errors, so the host
            // can tell a missing sign-in from a failed turn.
            if (code.is_number_integer() && code.get<qint64>() == -32000)
                return AcpTurnResult{.sessionId = sessionId, .failure = AcpFailure::authRequired, .detail = message};
            return AcpTurnResult{.text = textSoFar(),
                                 .sessionId = sessionId,
                                 .failure = AcpFailure::other,
                                 .detail = QStringLiteral("ACP error ") + dumpJsonString(code) + QStringLiteral(": ") + message};
        }
        return AcpTurnResult{
            .text = textSoFar(), .sessionId = sessionId, .failure = AcpFailure::other, .detail = dumpJsonString(error)};
    }

    static Json initializeParams() {
        return {{"protocolVersion", 1},
                {"clientInfo", {{"name", "ostrel"}, {"version", "1"}}},
                {"clientCapabilities", Json::object()}};
    }

    static std::optional<QString> resultSessionId(const Json& response) {
        const Json* result = jsonObject(response, "result");
        return result ? jsonOptString(*result, "sessionId") : std::nullopt;
    }

    // One whole turn. The session and the arguments are taken by value so they live in the
    // coroutine frame across each wait. Expected failures are returned as results, not thrown.
    static QCoro::Task<AcpTurnResult> run(std::shared_ptr<Session> self, QList<Json> mcpServers,
                                          std::optional<QString> model, QString prompt,
                                          std::optional<QString> resumeSessionId) {
        QCoro::Task<std::optional<QString>> spawning = self->spawn();
        if (const std::optional<QString> error = co_await spawning)
            co_return AcpTurnResult{.failure = AcpFailure::spawn, .detail = *error};
        AcpReplyAwaiter initializedReply = self->request(std::string("initialize"), initializeParams());
        const Json initialized = co_await initializedReply;
        if (auto failed = self->classify(initialized)) co_return *failed;

        Json servers = Json::array();
        for (const Json& server : mcpServers) servers.push_back(server);
        const Json sessionParams = {{"cwd", self->cwd.toStdString()}, {"mcpServers", servers}};
        const QString resume = resumeSessionId.value_or(QString());
        bool opened = false;
        if (!resume.isEmpty()) {
            Json loadParams = sessionParams;
            loadParams["sessionId"] = resume.toStdString();
            AcpReplyAwaiter loadedReply = self->request(std::string("session/load"), std::move(loadParams));
            const Json loaded = co_await loadedReply;
            // A session that cannot be loaded does not fail the turn; `opened` stays false and a
            // new one is created below.
            if (!self->classify(loaded)) {
                // The load response need not repeat the id, so the requested one is the fallback.
                self->sessionId = resultSessionId(loaded).value_or(resume);
                opened = true;
            }
        }
        if (!opened) {
            AcpReplyAwaiter createdReply = self->request(std::string("session/new"), sessionParams);
            const Json created = co_await createdReply;
            if (auto failed = self->classify(created)) co_return *failed;
            self->sessionId = resultSessionId(created);
        }
        // Published before the model and prompt requests, so the host can cancel from then on.
        // Without a session id there is nothing to name in the cancel message.
        if (self->sessionId && self->onCancelable) {
            std::weak_ptr<Session> weak = self;
            self->onCancelable([weak]() -> QCoro::Task<void> {
                auto session = weak.lock();
                // Does nothing once the session is gone or a cancel has been sent.
                if (!session || session->cancelled) co_return;
                session->cancelled = true;
                // A notification without an id, so no reply is awaited. The turn still ends
                // through the response to session/prompt.
                session->send({{"jsonrpc", "2.0"},
                               {"method", "session/cancel"},
                               {"params", {{"sessionId", session->sessionId.value_or(QString()).toStdString()}}}});
            });
        }
        const QString modelId = model.value_or(QString());
        if (!modelId.isEmpty() && self->sessionId) {
            AcpReplyAwaiter setReply = self->request(std::string(
                "session/set_model"),
                {{"sessionId", self->sessionId->toStdString()}, {"modelId", modelId.toStdString()}});
            const Json set = co_await setReply;
            // A refused model is logged and the turn goes on.
            if (set.contains("error"))
                self->addLog(QStringLiteral("[client] session/set_model refused: ") + dumpJsonString(set["error"]));
        }
        // Loading a session can replay earlier messages as chunks. They are cleared before the
        // prompt goes out, so the result holds this turn's answer and loses none of it.
        self->replyBuffer.clear();
        AcpReplyAwaiter promptedReply = self->request(std::string(
            "session/prompt"),
            {{"sessionId", self->sessionId.value_or(QString()).toStdString()},
             {"prompt", Json::array({{{"type", "text"}, {"text", prompt.toStdString()}}})}});
        const Json prompted = co_await promptedReply;
        if (auto failed = self->classify(prompted)) co_return *failed;
        // The response supplies the stop reason; the answer's text has already arrived through
        // notifications.
        const Json* result = jsonObject(prompted, "result");
        co_return AcpTurnResult{.text = self->textSoFar(),
                                .sessionId = self->sessionId,
                                .stopReason = result ? jsonOptString(*result, "stopReason") : std::nullopt};
    }

    // Probes the agent with initialize alone and opens no session.
    static QCoro::Task<AcpHandshake> shake(std::shared_ptr<Session> self) {
        QCoro::Task<std::optional<QString>> spawning = self->spawn();
        if (const std::optional<QString> error = co_await spawning) co_return AcpHandshake{.error = *error};
        AcpReplyAwaiter answerReply = self->request(std::string("initialize"), initializeParams());
        const Json answer = co_await answerReply;
        if (answer.contains("error")) co_return AcpHandshake{.error = acpErrorMessage(answer["error"])};
        const Json* result = jsonObject(answer, "result");
        if (!result) co_return AcpHandshake{.error = QStringLiteral("initialize returned no result")};
        AcpHandshake handshake;
        if (const Json* info = jsonObject(*result, "agentInfo")) handshake.version = acpText(*info, "version");
        if (const Json* methods = jsonArray(*result, "authMethods"))
            for (const Json& method : *methods)
                if (method.is_object() && jsonString(method, "type") != u"terminal") handshake.nonTerminalAuth = true;
        co_return handshake;
    }

    /// Once: the child's input closed and its group killed. Requests still waiting fail when its
    /// end is noticed.
    static QCoro::Task<void> dispose(std::shared_ptr<Session> self) {
        if (self->disposed) co_return;
        // Set before the wait, so a second call returns at once and later sends are dropped.
        self->disposed = true;
        if (!self->child) co_return;
        self->child->closeInput();
        QCoro::Task<bool> killing = self->child->kill();
        co_await killing;
    }
};

HermesAcpClient::HermesAcpClient(QString executable, QString hermesHome, std::shared_ptr<Scheduler> scheduler,
                                 ProcessBounds bounds)
    : m_executable(std::move(executable)),
      m_hermesHome(std::move(hermesHome)),
      m_scheduler(std::move(scheduler)),
      m_bounds(bounds) {}

QString HermesAcpClient::lastLinesOf(const QString& text) {
    QStringList lines;
    // For "a", "b", a blank line, "c" and "d", four lines remain, the slice starts at 4 - 3 = 1,
    // and the result is "b / c / d". With two lines the start is held at 0.
    for (const QString& line : text.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.append(trimmed);
    }
    if (lines.isEmpty()) return QString();
    const QString joined = lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QStringLiteral(" / "));
    // The mark comes after the cut, so a shortened text has 201 characters.
    return joined.size() > 200 ? joined.left(200) + QStringLiteral("…") : joined;
}

// Runs the turn within the limit, then disposes of the session on success, time-out and exception
// alike.
QCoro::Task<AcpTurnResult> HermesAcpClient::runTurn(AcpTurnOptions options) {
    auto session = std::make_shared<Session>();
    session->executable = m_executable;
    session->hermesHome = m_hermesHome;
    session->cwd = options.cwd;
    session->onApproval = options.onApproval;
    session->onActivity = options.onActivity;
    session->onCancelable = options.onCancelable;
    session->scheduler = m_scheduler;
    session->bounds = m_bounds;
    const std::chrono::milliseconds limit = options.timeout;
    std::optional<AcpTurnResult> result;
    std::exception_ptr unexpected;
    try {
        QCoro::Task<AcpTurnResult> running =
            Session::run(session, options.mcpServers, options.model, options.prompt, options.resumeSessionId);
        // A limit of zero or less means the turn may run without bound.
        if (limit > std::chrono::milliseconds::zero()) {
            QCoro::Task<AcpTurnResult> bounded = withTimeout(std::move(running), *m_scheduler, limit);
            result = co_await bounded;
        } else {
            result = co_await running;
        }
    } catch (const TimeoutException&) {
        // The session is held outside the bounded task, so the text and id gathered before the
        // time-out can still be returned. The seconds are cut to whole ones: 90500 ms reads "90s".
        result = AcpTurnResult{
            .text = session->textSoFar(),
            .sessionId = session->sessionId,
            .failure = AcpFailure::timeout,
            .detail = QStringLiteral("hermes-acp exceeded %1s")
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count())};
    } catch (...) {
        // Kept for later because co_await is not allowed inside a handler, and the child must be
        // killed before the exception goes on.
        unexpected = std::current_exception();
    }
    QCoro::Task<void> disposing = Session::dispose(session);
    co_await disposing;
    if (unexpected) std::rethrow_exception(unexpected);
    // Set by now: each path without a stored exception has assigned it.
    co_return *result;
}

QCoro::Task<AcpHandshake> HermesAcpClient::handshake(std::chrono::milliseconds bound) {
    auto session = std::make_shared<Session>();
    session->executable = m_executable;
    session->hermesHome = m_hermesHome;
    // A probe has no project directory, so the agent's home serves as the working directory.
    session->cwd = m_hermesHome;
    session->scheduler = m_scheduler;
    session->bounds = m_bounds;
    AcpHandshake answer;
    try {
        QCoro::Task<AcpHandshake> shaking = Session::shake(session);
        QCoro::Task<AcpHandshake> bounded = withTimeout(std::move(shaking), *m_scheduler, bound);
        answer = co_await bounded;
    } catch (const TimeoutException&) {
        // Caught apart from the general handler, so a time-out gets its own wording.
        answer = AcpHandshake{.error = QStringLiteral("initialize timed out")};
    } catch (const std::exception& error) {
        answer = AcpHandshake{.error = QString::fromUtf8(error.what())};
    }
    QCoro::Task<void> disposing = Session::dispose(session);
    co_await disposing;
    co_return answer;
}

}  // namespace ostrel
