/*
 * Runs one agent turn against a child process that speaks JSON-RPC line by line, and turns its
 * messages into activity reports, approval questions and a final HostTurn. `run` drives the
 * sequence as a coroutine, while onAppServerLine takes what the child writes and sorts it into
 * answers, requests and notifications. The two sides meet in State: an answer wakes the completion
 * kept under its id, and turnDone wakes `run` when the turn ends. The static methods map between
 * JSON and host types without touching State. Every return of `run` passes through
 * disposeAppServer, after which nothing more is written or handled.
 */
#include "app/core/services/local_agent/codex_app_server.h"

#include "app/framework/async/shared_completion.h"
#include "app/core/services/local_agent/codex_host.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>

namespace ostrel {

// Shared by `run`, the child's callbacks and the helper coroutines. Callbacks that may outlive the
// turn hold it weakly and do nothing once it is gone.
struct CodexAppServer::State {
    std::shared_ptr<Scheduler> scheduler;
    CodexBounds bounds;
    std::shared_ptr<ChildProcess> child;
    // Set once by disposeAppServer and never cleared, so a State serves a single turn.
    bool disposed = false;
    // Requests still waiting for an answer, by the id they were sent with. An entry leaves when
    // its answer arrives, when callAppServer times out, or when dropPending empties the hash.
    QHash<qint64, SharedCompletion<std::optional<Json>>> pending;
    qint64 nextId = 0;
    // Empty until "turn/start" has been sent. The exit handler reads it to tell a failed
    // handshake, where `run` gives none, from a turn that was cut short.
    std::optional<qint64> turnStartId;
    // Every item object in arrival order, so one item can appear several times, for example when
    // started and again when completed. buildAppServerTurn looks for the reply here.
    QList<Json> items;
    // The latest form of each item, for approval requests that name an item only by its id.
    QHash<QString, Json> itemsById;
    SharedCompletion<void> turnDone;
    std::optional<QString> failureDetail;
    /// The turn failed because the service refused the program's sign-in.
    bool signedOut = false;
    std::optional<QString> threadId;
    // Held only between the opening of the thread and the first usable "turn/started", which moves
    // it out so that the cancel action is published once.
    HostCancelablePublisher publish;
    HostApprovalCallback onApproval;
    HostActivityCallback onActivity;
    /// Commands reported started and not yet ended.
    QSet<QString> openCommands;
    bool interrupted = false;

    void write(const Json& message) {
        // Messages are dropped silently after disposal, so a late approval answer needs no check
        // of its own.
        if (disposed || !child) return;
        child->writeLine(dumpJson(message));
    }

    /// Sends a request; its answer completes the returned completion (none when the server goes).
    std::pair<qint64, SharedCompletion<std::optional<Json>>> send(const QString& method, Json params) {
        const qint64 id = ++nextId;
        SharedCompletion<std::optional<Json>> answer;
        // Registered before the write, so that an answer always finds its completion.
        pending.insert(id, answer);
        write(Json::object(
            {{"jsonrpc", "2.0"}, {"id", id}, {"method", method.toStdString()}, {"params", std::move(params)}}));
        return {id, answer};
    }

    void dropPending() {
        // The hash is emptied before anyone is woken, so a request sent by a resumed waiter lands
        // in the new hash and not in the one being walked.
        const auto waiting = std::exchange(pending, {});
        for (const auto& answer : waiting) SharedCompletion<std::optional<Json>>(answer).resolve(std::nullopt);
    }

    // The first end wins: a server exit after "turn/completed" changes nothing. The detail is
    // stored before the completion resolves, because the waiter reads it as soon as it wakes.
    void endTurn(std::optional<QString> detail) {
        if (turnDone.isDone()) return;
        failureDetail = std::move(detail);
        turnDone.resolve();
    }
};

namespace {

using AppServerState = CodexAppServer::State;

// Treats an empty string like a missing one. The text is not trimmed, so a single space still
// counts as a value.
std::optional<QString> nonEmptyAppServerText(const Json& object, std::string_view key) {
    const std::optional<QString> text = jsonOptString(object, key);
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

// Also accepts values that are not strings by writing them out as JSON: a numeric processId of 42
// becomes "42". Missing, null and blank values give none.
std::optional<QString> trimmedAppServerText(const Json& object, std::string_view key) {
    const auto value = object.find(key);
    if (value == object.end() || value->is_null()) return std::nullopt;
    const QString text =
        (value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString::fromUtf8(dumpJson(*value)))
            .trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Accepts null, since the item an approval names may be unknown; the list is then empty. Blank
// paths are left out.
QStringList changedPathsOf(const Json* item) {
    QStringList paths;
    const Json* changes = item ? jsonArray(*item, "changes") : nullptr;
    if (!changes) return paths;
    for (const Json& change : *changes) {
        const QString path = jsonString(change, "path").trimmed();
        if (!path.isEmpty()) paths.push_back(path);
    }
    return paths;
}

// The program name to show for a command. The first entry of the proposed amendment is preferred;
// otherwise it is the first word of the first inner command, so "git status\nls" gives "git".
std::optional<QString> commandHeadOf(const Json& params) {
    if (const Json* amendment = jsonArray(params, "proposedExecpolicyAmendment"); amendment && !amendment->empty()) {
        const Json& first = amendment->front();
        const QString text =
            (first.is_string() ? QString::fromStdString(first.get<std::string>()) : QString::fromUtf8(dumpJson(first)))
                .trimmed();
        if (!text.isEmpty()) return text;
    }
    const std::optional<QString> inner = CodexAppServer::innerCommandOf(params);
    if (!inner) return std::nullopt;
    static const QRegularExpression space(QStringLiteral("\\s"));
    const QString head = inner->section(u'\n', 0, 0).trimmed().section(space, 0, 0);
    if (head.isEmpty()) return std::nullopt;
    return head;
}

// Reads the id from either answer shape, "result.threadId" first and then "result.thread.id". An
// error answer has no "result" object and gives none, which makes `run` give up before the turn
// starts.
std::optional<QString> appServerThreadIdOf(const std::optional<Json>& response) {
    if (!response) return std::nullopt;
    const Json* result = jsonObject(*response, "result");
    if (!result) return std::nullopt;
    if (std::optional<QString> id = nonEmptyAppServerText(*result, "threadId")) return id;
    if (const Json* thread = jsonObject(*result, "thread")) return nonEmptyAppServerText(*thread, "id");
    return std::nullopt;
}

/// How the server ended, and, when it ended by itself, the last lines of its own error words on
/// one line; never its warnings, and nothing it said when something killed it.
QString appServerExitDetail(const ChildProcess& child) {
    ProcessRunResult end;
    // The exit code may be absent, for instance when a signal ended the process; -1 then stands in
    // for it.
    end.exitCode = child.exitCode().value_or(-1);
    end.exitSignal = child.exitSignal();
    QString detail = describeProcessEnd(end);
    if (detail.isEmpty()) detail = activeAppLocalizations().localAgentProcessExitedWithCode(QString::number(end.exitCode));
    if (end.exitSignal) return detail;
    QStringList lines;
    for (const QString& line : CodexHost::programErrorText(child.standardError()).split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty()) lines.push_back(trimmed);
    }
    // Keeps at most the last three lines: with five lines `mid` starts at 2, and with two the
    // `max` keeps the start at 0 instead of -1. Lines a to e end up as ": c | d | e".
    if (!lines.isEmpty()) detail += QStringLiteral(": ") + lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QStringLiteral(" | "));
    return CodexHost::codexFirstMeaningfulLine(detail);
}

// The cancel action. It only asks the server to stop; the turn itself ends when the server reports
// a turn with the status "interrupted", or by the time-out in `run`. The weak pointer lets the
// owner keep the action after the turn is gone.
QCoro::Task<void> interruptAppServerTurn(std::weak_ptr<AppServerState> weak, QString turnId) {
    const std::shared_ptr<AppServerState> state = weak.lock();
    if (!state || state->interrupted || !state->threadId) co_return;
    // Set before the first suspension, so that a second cancel during the wait sends nothing.
    state->interrupted = true;
    auto [id, answer] = state->send(
        QStringLiteral("turn/interrupt"),
        Json::object({{"threadId", state->threadId->toStdString()}, {"turnId", turnId.toStdString()}}));
    Q_UNUSED(id);
    // The answer's content is not used. The wait is bounded so that a server that does not reply
    // cannot hold the caller for good.
    auto waiting = answer.waitFor(*state->scheduler, state->bounds.interrupt);
    try {
        co_await waiting;
    } catch (const TimeoutException&) {
    }
}

// Puts the question to the owner and writes the answer when it comes. The arguments are taken by
// value because the line they were parsed from is gone by the time the owner decides. The caller
// has already checked that onApproval is set.
QCoro::Task<void> answerAppServerApproval(std::shared_ptr<AppServerState> state, Json id, QString method, Json params,
                                          HostApprovalRequest request) {
    bool approved = false;
    try {
        auto asking = state->onApproval(std::move(request));
        // An exception while asking counts as a refusal, so the server still gets its answer and
        // nothing is approved by accident.
        approved = co_await std::move(asking);
    } catch (...) {
        approved = false;
    }
    state->write(Json::object(
        {{"jsonrpc", "2.0"}, {"id", id}, {"result", CodexAppServer::approvalResultFor(method, params, approved)}}));
}

void onAppServerNotification(const std::shared_ptr<AppServerState>& state, const QString& method, const Json& params) {
    if (method == QStringLiteral("item") || method.startsWith(QStringLiteral("item/"))) {
        const Json* item = jsonObject(params, "item");
        // Notifications under "item/" that carry no item object are ignored.
        if (!item) return;
        state->items.push_back(*item);
        if (const std::optional<QString> id = nonEmptyAppServerText(*item, "id")) state->itemsById.insert(*id, *item);
        if (!state->onActivity) return;
        if (const std::optional<HostActivity> activity = CodexAppServer::activityOf(method, *item)) {
            // openCommands follows the reported activity, so that disposal can close whatever is
            // still open. It is kept only while there is an onActivity to tell.
            if (activity->phase == HostActivityPhase::started)
                state->openCommands.insert(activity->id);
            else
                state->openCommands.remove(activity->id);
            // A throwing callback must not break the reading of further lines, so its exception is
            // dropped.
            try {
                state->onActivity(*activity);
            } catch (...) {
            }
        }
        return;
    }
    if (method == QStringLiteral("turn/started")) {
        const Json* turn = jsonObject(params, "turn");
        const std::optional<QString> turnId = turn ? nonEmptyAppServerText(*turn, "id") : std::nullopt;
        // The cancel action needs both ids, because "turn/interrupt" sends the thread and the
        // turn.
        if (!turnId || !state->threadId || !state->publish) return;
        const HostCancelablePublisher publish = std::exchange(state->publish, {});
        const std::weak_ptr<AppServerState> weak = state;
        publish([weak, id = *turnId] { return interruptAppServerTurn(weak, id); });
        return;
    }
    if (method == QStringLiteral("turn/completed") || method == QStringLiteral("turn/failed")) {
        // Decided before endTurn, which wakes the waiter that reads signedOut, and only while the
        // turn is open, so a later message cannot change the reason for a turn that has already
        // ended.
        if (!state->turnDone.isDone()) state->signedOut = CodexAppServer::isSignedOutFailure(params);
        state->endTurn(CodexAppServer::describeTurnFailure(params, method == QStringLiteral("turn/failed")));
    }
}

// Answers requests made by the server. In JSON-RPC a request expects a response, so each branch
// leads to one, with the server's own id echoed as it came.
void onAppServerRequest(const std::shared_ptr<AppServerState>& state, const Json& id, const QString& method,
                        const Json& params) {
    if (!CodexAppServer::isApprovalMethod(method)) {
        // Requests that are not approvals get an empty result, so that the server does not wait on
        // them.
        state->write(Json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}}));
        return;
    }
    const QString itemId = jsonString(params, "itemId");
    const auto found = state->itemsById.constFind(itemId);
    // Points into the hash and is valid only until itemsById changes. It is used up by
    // approvalRequestOf before any suspension; the coroutine below receives only the finished
    // request.
    const Json* item = found == state->itemsById.constEnd() ? nullptr : &found.value();
    HostApprovalRequest request = CodexAppServer::approvalRequestOf(method, params, item);
    if (!state->onApproval) {
        state->write(Json::object(
            {{"jsonrpc", "2.0"}, {"id", id}, {"result", CodexAppServer::approvalResultFor(method, params, false)}}));
        return;
    }
    fireAndForget(answerAppServerApproval(state, id, method, params, std::move(request)),
                  QStringLiteral("codex approval"));
}

// Sorts one line of output by its shape: method and id make a server request, a method alone a
// notification, an id alone an answer to one of our requests. So {"id":3,"result":{}} wakes
// whoever waits under 3. Lines that do not parse as a JSON object are skipped.
void onAppServerLine(const std::shared_ptr<AppServerState>& state, const QString& line) {
    if (state->disposed) return;
    const QStringView trimmed = QStringView(line).trimmed();
    if (!trimmed.startsWith(u'{')) return;
    const std::optional<Json> message = parseJsonObject(trimmed.toUtf8());
    if (!message) return;
    const std::optional<QString> method = jsonOptString(*message, "method");
    const auto id = message->find("id");
    // A null id is treated as no id, so such a message with a method is a notification.
    const bool hasId = id != message->end() && !id->is_null();
    const Json* paramsObject = jsonObject(*message, "params");
    const Json params = paramsObject ? *paramsObject : Json::object();
    if (method && hasId) {
        onAppServerRequest(state, *id, *method, params);
        return;
    }
    if (method) {
        onAppServerNotification(state, *method, params);
        return;
    }
    // Our own ids are integers, so an answer with any other id cannot belong to a request sent
    // here.
    if (!hasId || !id->is_number_integer()) return;
    const qint64 responseId = id->get<qint64>();
    // For an unknown id, or one whose wait has timed out, `take` gives a fresh completion that
    // nobody awaits, and resolving it below has no effect.
    const auto answer = state->pending.take(responseId);
    // Only an error ends the turn here. A successful answer merely says that the turn was
    // accepted, and its end arrives as a notification.
    if (state->turnStartId == responseId) {
        // An error answer to "turn/start" means no turn runs: waiting for the time-out would only
        // delay the failure.
        if (const Json* error = jsonObject(*message, "error")) {
            state->endTurn(nonEmptyAppServerText(*error, "message").value_or(QStringLiteral("turn/start failed")));
        }
    }
    SharedCompletion<std::optional<Json>>(answer).resolve(*message);
}

// Sends a request and waits for its answer. None means that the time ran out or the server went
// away; an error from the server comes back as an ordinary message, which the caller must inspect.
QCoro::Task<std::optional<Json>> callAppServer(std::shared_ptr<AppServerState> state, QString method, Json params,
                                               std::chrono::milliseconds bound) {
    auto [id, answer] = state->send(method, std::move(params));
    auto waiting = answer.waitFor(*state->scheduler, bound);
    try {
        std::optional<Json> response = co_await waiting;
        co_return response;
    } catch (const TimeoutException&) {
        // The entry is removed so that a late answer finds no waiter and the hash does not keep
        // dead requests.
        state->pending.remove(id);
        co_return std::nullopt;
    }
}

// The last non-empty agent message becomes the reply, so later forms of an item replace earlier
// ones. Without one the turn counts as failed, even if the server reported no error; the detail is
// then empty.
HostTurn buildAppServerTurn(const AppServerState& state) {
    std::optional<QString> reply;
    for (const Json& item : state.items) {
        const QString type = jsonString(item, "type");
        if (type != QStringLiteral("agentMessage") && type != QStringLiteral("agent_message")) continue;
        const auto phase = item.find("phase");
        // Messages marked with another phase are skipped, while those with no phase count as
        // replies. For "commentary" A, "final_answer" B and then an unmarked C, the reply is C.
        if (phase != item.end() && phase->is_string() && phase->get<std::string>() != "final_answer") continue;
        if (std::optional<QString> text = nonEmptyAppServerText(item, "text")) reply = text;
    }
    // A reply takes precedence over a recorded failure: signedOut and failureDetail are not looked
    // at when there is text.
    if (reply) return HostTurn{.text = reply, .sessionId = state.threadId};
    return HostTurn{.sessionId = state.threadId,
                    .failure = state.signedOut ? HostTurnFailure::notLoggedIn : HostTurnFailure::other,
                    .detail = state.failureDetail};
}

// Ends the server and everyone waiting on it. The flag goes up first, so the exit caused by the
// kill is not taken for a failure and lines that still arrive are ignored. It works without a
// child too.
QCoro::Task<void> disposeAppServer(std::shared_ptr<AppServerState> state) {
    state->disposed = true;
    state->dropPending();
    const std::shared_ptr<ChildProcess> child = state->child;
    if (!child) co_return;
    auto killing = child->kill();
    const bool gone = co_await std::move(killing);
    // A command the program left running (one that went on past its yield, say) went with the
    // server's tree: it has ended, though the program never said so.
    if (!gone || !state->onActivity) co_return;
    // Moving the set out first means that each open command is reported as completed once. When
    // the kill did not succeed this step is skipped, since the commands may still be running.
    for (const QString& id : std::exchange(state->openCommands, {})) {
        try {
            state->onActivity(HostActivity{.id = id, .phase = HostActivityPhase::completed});
        } catch (...) {
        }
    }
}

}  // namespace

// Only stores its arguments; no process starts until `run`. The host is kept by reference and must
// outlive this object.
CodexAppServer::CodexAppServer(CodexHost& host, QString codexHome, QString executable,
                               std::optional<QString> keepEnvVar, QStringList promptSkills)
    : m_host(host),
      m_codexHome(std::move(codexHome)),
      m_executable(std::move(executable)),
      m_keepEnvVar(std::move(keepEnvVar)),
      m_promptSkills(std::move(promptSkills)),
      m_state(std::make_shared<State>()) {}

CodexAppServer::~CodexAppServer() = default;

QStringList CodexAppServer::launchArgs(const HostRunRequest& request) {
    return CodexHost::overrideArgs(request.effort, request.model) + CodexHost::toolSurfaceArgs(request.toolSurface) +
           QStringList{QStringLiteral("app-server")};
}

QString CodexAppServer::composeInput(const HostRunRequest& request, const QStringList& promptSkills) {
    return CodexHost::composeStdin(request.prompt, promptSkills, request.systemPrompt);
}

// Matches by suffix, so approval kinds not named elsewhere here are still put to the owner,
// through the general case of approvalRequestOf.
bool CodexAppServer::isApprovalMethod(const QString& method) {
    return method == QStringLiteral("mcpServer/elicitation/request") || method.endsWith(QStringLiteral("/requestApproval"));
}

// All or nothing: with the literal `bash -lc "git status && ls"`, the actions "git status" and
// "ls" give both on separate lines, but an action "cat a" would give none. The owner is thus never
// shown a command that the literal text does not contain.
std::optional<QString> CodexAppServer::innerCommandOf(const Json& x) {
    const Json* actions = jsonArray(x, "commandActions");
    if (!actions || actions->empty()) return std::nullopt;
    QStringList commands;
    for (const Json& action : *actions) {
        const QString command = jsonString(action, "command").trimmed();
        if (!command.isEmpty()) commands.push_back(command);
    }
    if (commands.isEmpty()) return std::nullopt;
    const QString literal = jsonString(x, "command");
    for (const QString& command : commands)
        if (!literal.contains(command)) return std::nullopt;
    return commands.join(u'\n');
}

// Only command items become activity, and only when they start or complete; other stages give
// none. An item without an id is dropped, since its start and end could not be matched.
std::optional<HostActivity> CodexAppServer::activityOf(const QString& method, const Json& item) {
    if (jsonString(item, "type") != QStringLiteral("commandExecution")) return std::nullopt;
    const std::optional<QString> id = nonEmptyAppServerText(item, "id");
    if (!id) return std::nullopt;
    if (method.endsWith(QStringLiteral("/completed"))) {
        HostActivity done{.id = *id, .phase = HostActivityPhase::completed};
        const auto code = item.find("exitCode");
        // Exit code 0 gives false and 2 gives true. Without an integer code isError keeps its
        // default, so an unknown outcome is not reported as a success or an error.
        if (code != item.end() && code->is_number_integer()) done.isError = code->get<qint64>() != 0;
        return done;
    }
    if (!method.endsWith(QStringLiteral("/started"))) return std::nullopt;
    std::optional<QString> command = innerCommandOf(item);
    // Falls back to the literal command when the inner commands are missing or do not match it.
    if (!command) command = trimmedAppServerText(item, "command");
    if (!command) return std::nullopt;
    std::optional<QString> kind;
    if (const Json* actions = jsonArray(item, "commandActions")) {
        for (const Json& action : *actions) {
            if (!action.is_object()) continue;
            const std::optional<QString> type = trimmedAppServerText(action, "type");
            // The first informative type wins: "unknown", "read", "search" gives "read".
            if (type && *type != QStringLiteral("unknown")) {
                kind = type;
                break;
            }
        }
    }
    return HostActivity{.id = *id,
                        .phase = HostActivityPhase::started,
                        .command = command,
                        .processId = trimmedAppServerText(item, "processId"),
                        .cwd = trimmedAppServerText(item, "cwd"),
                        .kind = kind};
}

bool CodexAppServer::isSignedOutFailure(const Json& params) {
    const Json* turn = jsonObject(params, "turn");
    // The error sits inside the turn when there is one, and directly in the params otherwise.
    const Json* error = jsonObject(turn ? *turn : params, "error");
    if (!error) return false;
    if (jsonString(*error, "codexErrorInfo") == QStringLiteral("unauthorized")) return true;
    // Used when the error code does not settle it. The word boundaries let "status 401:" match but
    // not "4010", and case is ignored.
    static const QRegularExpression refused(QStringLiteral("\\b401\\b|\\bunauthorized\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    return refused.match(jsonString(*error, "message")).hasMatch();
}

// Gives the failure text, or none when the turn did not fail. If a turn object is present its
// status decides and the method name is not consulted; a "failed" status without a message gives
// "the turn failed".
std::optional<QString> CodexAppServer::describeTurnFailure(const Json& params, bool isFailedMethod) {
    if (const Json* turn = jsonObject(params, "turn")) {
        const QString status = jsonString(*turn, "status");
        if (status == QStringLiteral("interrupted")) return QStringLiteral("interrupted by owner");
        if (status == QStringLiteral("failed")) {
            const Json* error = jsonObject(*turn, "error");
            return (error ? nonEmptyAppServerText(*error, "message") : std::nullopt)
                .value_or(QStringLiteral("the turn failed"));
        }
        return std::nullopt;
    }
    if (!isFailedMethod) return std::nullopt;
    const Json* error = jsonObject(params, "error");
    return (error ? nonEmptyAppServerText(*error, "message") : std::nullopt).value_or(QStringLiteral("the turn failed"));
}

HostApprovalRequest CodexAppServer::approvalRequestOf(const QString& method, const Json& params, const Json* item) {
    const AppLocalizations& texts = activeAppLocalizations();
    Json details = Json::object();
    // Absent values leave no key in the details, so a reader can tell missing from empty.
    const auto put = [&details](const char* key, const std::optional<QString>& value) {
        if (value) details[key] = value->toStdString();
    };
    if (method == QStringLiteral("mcpServer/elicitation/request")) {
        const Json* metaObject = jsonObject(params, "_meta");
        const Json meta = metaObject ? *metaObject : Json::object();
        const std::optional<QString> connector = nonEmptyAppServerText(meta, "connector_name");
        QString summary = nonEmptyAppServerText(params, "message").value_or(QString());
        if (summary.isEmpty()) {
            // Builds a question when the server sent no message, naming the connector, then the
            // server, then a general phrase: with only serverName "files" it reads "Allow files?".
            summary = QStringLiteral("Allow ") +
                      connector.value_or(nonEmptyAppServerText(params, "serverName").value_or(QStringLiteral("this tool"))) +
                      u'?';
        }
        put("origin", jsonOptString(meta, "origin"));
        put("connector", jsonOptString(meta, "connector_name"));
        return HostApprovalRequest{.operation = nonEmptyAppServerText(meta, "tool_name").value_or(QStringLiteral("elicitation")),
                                   .summary = summary,
                                   .details = JsonValue(std::move(details))};
    }
    if (method == QStringLiteral("item/fileChange/requestApproval") ||
        method == QStringLiteral("item/permissions/requestApproval")) {
        // The request itself does not list the files, so they come from the item seen earlier. If
        // that is unknown or has no paths, the summary uses the general text about files outside
        // the working directory.
        const QStringList paths = changedPathsOf(item);
        const QString joined = paths.join(u'\n');
        if (!paths.isEmpty()) put("paths", joined);
        put("cwd", jsonOptString(params, "cwd"));
        return HostApprovalRequest{
            .operation = method.startsWith(QStringLiteral("item/fileChange")) ? QStringLiteral("file_change")
                                                                               : QStringLiteral("file_permissions"),
            .summary = paths.isEmpty() ? texts.localAgentApprovalFileOutsideWorkdir()
                                       : texts.localAgentApprovalFilePaths(joined),
            .details = JsonValue(std::move(details))};
    }
    if (method == QStringLiteral("item/commandExecution/requestApproval")) {
        std::optional<QString> command = jsonOptString(params, "command");
        // The command may come under either key; "commandLine" is read only when "command" is
        // absent.
        if (!command) command = jsonOptString(params, "commandLine");
        put("command", command);
        put("command_display", innerCommandOf(params));
        put("command_head", commandHeadOf(params));
        put("cwd", jsonOptString(params, "cwd"));
        // The item the question names is the command reported as activity under the same id.
        const std::optional<QString> itemId = nonEmptyAppServerText(params, "itemId");
        return HostApprovalRequest{
            .operation = QStringLiteral("shell_command"),
            .summary = command ? texts.localAgentApprovalCommand(*command) : texts.localAgentApprovalCommandBare(),
            .details = JsonValue(std::move(details)),
            .activityId = itemId};
    }
    // An approval kind without its own case is shown by its method name, so the owner can still
    // decide.
    put("method", method);
    return HostApprovalRequest{.operation = QStringLiteral("host_approval"),
                               .summary = texts.localAgentApprovalGeneric(method),
                               .details = JsonValue(std::move(details))};
}

// The reply shape depends on the method and must stay in step with approvalRequestOf, which words
// the question for the same methods.
Json CodexAppServer::approvalResultFor(const QString& method, const Json& params, bool approved) {
    if (method == QStringLiteral("mcpServer/elicitation/request")) {
        if (approved) return Json::object({{"action", "accept"}, {"content", Json::object()}});
        return Json::object({{"action", "decline"}});
    }
    // This reply has no word for refusal: declining grants an empty set. Approval hands back
    // exactly the permissions that were asked for, and for this turn only.
    if (method == QStringLiteral("item/permissions/requestApproval")) {
        const Json* permissions = jsonObject(params, "permissions");
        return Json::object({{"scope", "turn"},
                             {"permissions", approved && permissions ? *permissions : Json::object()}});
    }
    return Json::object({{"decision", approved ? "accept" : "decline"}});
}

// Call it once per object, because the State it marks as disposed is never renewed. The object and
// its host must stay alive until the task finishes, since members are read after suspensions.
QCoro::Task<std::optional<HostTurn>> CodexAppServer::run(HostRunRequest request) {
    const std::shared_ptr<State> state = m_state;
    CodexHost& host = m_host;
    state->scheduler = host.options().scheduler;
    state->bounds = host.options().bounds;
    state->onActivity = request.onActivity;
    state->onApproval = request.onApproval;

    auto capturing = host.options().proxyEnv->capture();
    const ProxyVariables proxyEnv = co_await std::move(capturing);
    const std::optional<QString> token = CodexHost::toolTokenFor(request.toolSurface);
    ProcessLaunch launch{.program = m_executable,
                     .arguments = launchArgs(request),
                     .workingDirectory = request.workdir,
                     .environment = CodexHost::buildChildEnv(host.options().appEnvironment, m_codexHome, m_keepEnvVar,
                                                             token, proxyEnv)};
    // The State owns the child and the child owns these callbacks, so a strong pointer here would
    // form a cycle and neither would be freed.
    const std::weak_ptr<State> weak = state;
    state->child = std::make_shared<ChildProcess>(std::move(launch), state->scheduler, state->bounds.process,
                                                  [weak](const QString& line) {
                                                      if (const auto alive = weak.lock()) onAppServerLine(alive, line);
                                                  });
    // Connected before the start so that an early exit is not missed. During the handshake,
    // dropPending wakes callAppServer with none; after "turn/start" the exit also ends the turn,
    // with its detail.
    QObject::connect(state->child.get(), &ChildProcess::exited, state->child.get(), [weak](int) {
        const auto alive = weak.lock();
        if (!alive || alive->disposed) return;
        alive->dropPending();
        if (alive->turnStartId) alive->endTurn(appServerExitDetail(*alive->child));
    });
    auto starting = state->child->start();
    const std::optional<QString> startError = co_await std::move(starting);
    if (startError) {
        auto disposing = disposeAppServer(state);
        co_await std::move(disposing);
        co_return std::nullopt;
    }

    const Json initializeParams = Json::object(
        {{"clientInfo", Json::object({{"name", "ostrel"}, {"version", "1"}, {"title", "Ostrel"}})},
         {"capabilities", Json::object({{"mcpServerOpenaiFormElicitation", true}})}});
    auto initializing = callAppServer(state, QStringLiteral("initialize"), initializeParams, state->bounds.appServerHandshake);
    const std::optional<Json> initialized = co_await std::move(initializing);
    // None here covers both a time-out and a server that exited while starting.
    if (!initialized) {
        auto disposing = disposeAppServer(state);
        co_await std::move(disposing);
        co_return std::nullopt;
    }
    // A notification without an id, so no answer is awaited. It goes out after the "initialize"
    // answer and before the thread is opened.
    state->write(Json::object({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}}));

    // An empty session id means a new thread. A resumed thread is requested by its id alone; the
    // working directory and sandbox are sent only for a new one.
    const bool resuming = request.resumeSessionId && !request.resumeSessionId->isEmpty();
    const Json threadParams =
        resuming ? Json::object({{"threadId", request.resumeSessionId->toStdString()}})
                 : Json::object({{"cwd", request.workdir.toStdString()},
                                 {"sandbox", "workspace-write"},
                                 {"ephemeral", false},
                                 {"skipGitRepoCheck", true}});
    auto opening = callAppServer(state, resuming ? QStringLiteral("thread/resume") : QStringLiteral("thread/start"),
                                 threadParams, state->bounds.appServerHandshake);
    const std::optional<Json> opened = co_await std::move(opening);
    state->threadId = appServerThreadIdOf(opened);
    if (!state->threadId) {
        auto disposing = disposeAppServer(state);
        co_await std::move(disposing);
        co_return std::nullopt;
    }
    // Handed over only now, when the thread id is known, and before "turn/start", so that the
    // "turn/started" notification finds it.
    state->publish = request.onCancelable;

    // From here the turn may run commands: whatever happens, it is not run again with `exec`.
    const Json input = Json::array(
        {Json::object({{"type", "text"}, {"text", composeInput(request, m_promptSkills).toStdString()}})});
    auto [turnStartId, turnStartAnswer] = state->send(
        QStringLiteral("turn/start"), Json::object({{"threadId", state->threadId->toStdString()}, {"input", input}}));
    Q_UNUSED(turnStartAnswer);
    state->turnStartId = turnStartId;
    // An exit before turnStartId was set passed through the handler without ending the turn.
    // Checking here keeps the wait below from running to its full time-out.
    if (state->child->exitCode()) state->endTurn(appServerExitDetail(*state->child));

    HostTurn turn;
    // The owner's time-out covers the turn alone; the handshake steps above have their own bounds.
    auto waiting = state->turnDone.waitFor(*state->scheduler, request.timeout);
    try {
        co_await waiting;
        turn = buildAppServerTurn(*state);
    } catch (const TimeoutException&) {
        // The session id is still returned, though any messages received so far are not.
        turn = HostTurn{.sessionId = state->threadId, .failure = HostTurnFailure::timeout};
    }
    // Placed after the try because C++ does not allow co_await inside a catch handler; both
    // outcomes pass through here.
    auto disposing = disposeAppServer(state);
    co_await std::move(disposing);
    co_return turn;
}

}  // namespace ostrel
