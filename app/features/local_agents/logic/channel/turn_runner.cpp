/*
 * Runs one turn of an agent on its host program, from the prompt to the messages sent back to the
 * chat. runHost sets up typing and the activity log and cleans up afterwards; in between,
 * runHostBody lends the tools, completes the prompt, runs the program and sends its reply or
 * failure. While the program runs, its tool calls and approval questions come back through
 * closures that carry the turn's scope and activity. The environment can end during any co_await,
 * so an AliveToken is taken beforehand and tested before the environment is used again.
 * TurnToolBox holds the tool server, which outlasts single turns.
 */
#include "app/features/local_agents/logic/channel/turn_runner.h"

#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/logic/channel/reply_shaping.h"
#include "app/features/local_agents/logic/channel/reply_sender.h"
#include "app/features/local_agents/logic/channel/system_prompt.h"
#include "app/features/local_agents/logic/channel/turn_outcome_texts.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

const Logger turnRunnerLog(QStringLiteral("local_agent.turn"));

// Resolves `done` after a failed start too, because turns wait on it in
// TurnToolBox::ensureStarted. A start that finishes after the box was closed finds its token dead
// and counts as not started, and its error is then not logged.
QCoro::Task<void> startToolServerOnce(TurnToolServer* server, SharedCompletion<bool> done, AliveToken alive) {
    bool started = false;
    try {
        auto starting = server->start();
        started = co_await std::move(starting);
    } catch (...) {
        if (alive) turnRunnerLog.w(QStringLiteral("the tool server did not start"), std::current_exception());
    }
    done.resolve(started && bool(alive));
}

/// The tool surface lent to one turn, and the token it was granted under.
struct TurnGrant {
    HostToolSurface surface;
    /// The token whose listing tells whether the program mounted the tools.
    QString mountToken;
};

/// A tool call's text, or its failure kept for the caller to rethrow once the activity log has
/// been told how the call ended.
struct CaughtToolCall {
    QString text;
    std::exception_ptr failure;
};

// Turns an exception into a value, so the caller can report the end of the call first; `text`
// stays empty when `failure` is set. `actions` is taken by value and so lives in this coroutine's
// frame while the call is suspended.
QCoro::Task<CaughtToolCall> runCatching(TurnEnvironment& env, TurnToolActions actions, TurnToolCall call) {
    CaughtToolCall caught;
    try {
        auto running = actions(env, std::move(call));
        caught.text = co_await std::move(running);
    } catch (...) {
        caught.failure = std::current_exception();
    }
    co_return caught;
}

/// The program's question whether one of its tool calls may run: the activity log shows that call
/// as waiting for the owner meanwhile, then as running from the approval on, or as denied.
QCoro::Task<QString> runApprovalToolCall(TurnEnvironment& env, TurnToolActions actions, TurnToolCall call,
                                         AgentActivityTurn activity) {
    // Without a tool use id there is no command in the activity log to mark, so the question is
    // passed on unreported. Arguments that are not an object end up the same way.
    const QString toolUseId = call.arguments.isObject() ? jsonString(call.arguments.get(), "tool_use_id") : QString();
    if (toolUseId.isEmpty()) {
        auto running = actions(env, std::move(call));
        co_return co_await std::move(running);
    }
    activity.approvalAsked(toolUseId);
    auto running = runCatching(env, actions, std::move(call));
    auto [text, failure] = co_await std::move(running);
    // The program takes a failed question as a refusal.
    const std::optional<Json> answer = failure ? std::nullopt : parseJsonObject(text.toUtf8());
    // Only a behavior of exactly "allow" is shown as approved; a failure, an unparsed answer or
    // another behavior is shown as denied. This affects the log alone: the program still gets the
    // text unchanged, or the failure.
    activity.approvalAnswered(toolUseId, answer && jsonString(*answer, "behavior") == QLatin1String("allow"));
    if (failure) std::rethrow_exception(failure);
    co_return text;
}

// Entry point for each tool call that arrives under a turn's token. Two tools are followed in the
// activity log, owner_permission as an approval and read_page as a started and completed entry;
// other tools, and all tools of a turn without an activity, go straight to the actions. Calls that
// cannot be served are answered by throwing McpToolError.
QCoro::Task<QString> runTurnToolCall(TurnEnvironment& env, AliveToken alive, TurnToolCall call,
                                     std::optional<AgentActivityTurn> activity) {
    // The token is tested first: once it is dead, `env` may refer to something already destroyed,
    // and the short circuit keeps isDisposed from being called on it.
    if (!alive || env.isDisposed()) throw McpToolError(QStringLiteral("The agent's connection has closed."));
    const TurnToolActions actions = env.toolBox().actions();
    if (!actions) throw McpToolError(QStringLiteral("This tool is not available here."));
    if (call.toolName == QLatin1String("owner_permission") && activity) {
        auto asking = runApprovalToolCall(env, actions, std::move(call), *activity);
        co_return co_await std::move(asking);
    }
    if (call.toolName != QLatin1String("read_page") || !activity) {
        auto running = actions(env, std::move(call));
        co_return co_await std::move(running);
    }
    HostActivity report;
    // The start and the end are reported with the same id, so that both belong to one entry.
    report.id = QStringLiteral("read_page/%1").arg(env.toolBox().nextPageRead());
    report.phase = HostActivityPhase::started;
    // A call without URLs would leave "read_page " with its trailing space, which the loop below
    // trims to "read_page".
    QString label = QStringLiteral("read_page ") + readPageUrls(call.arguments).join(QLatin1Char(' '));
    while (label.endsWith(QLatin1Char(' '))) label.chop(1);
    report.command = label;
    activity->report(report);
    auto running = runCatching(env, actions, std::move(call));
    auto [text, failure] = co_await std::move(running);
    // Reported for a failed read as well, before the rethrow, so that the entry does not stay in
    // its started phase.
    report.phase = HostActivityPhase::completed;
    report.isError = bool(failure);
    activity->report(report);
    if (failure) std::rethrow_exception(failure);
    co_return text;
}

// Gives none when the host is offered no tools, the server did not start or the connection ended
// meanwhile; in the first case the server is not even started. Otherwise a token is minted for
// this turn alone and bound to its scope, page reader and activity, which is how a call is matched
// to its turn. runHost revokes that token at the end.
QCoro::Task<std::optional<TurnGrant>> grantToolSurface(TurnEnvironment& env, std::shared_ptr<McpTurnScope> scope,
                                                       std::optional<AgentActivityTurn> activity) {
    const AliveToken alive = env.aliveToken();
    const QStringList names = env.toolBox().server().toolNamesFor(env.host());
    if (names.isEmpty()) co_return std::nullopt;
    auto starting = env.toolBox().ensureStarted();
    const bool started = co_await std::move(starting);
    if (!alive) co_return std::nullopt;
    // The environment still exists but was disposed during the start, so the box is closed here to
    // shut down a server that has just come up. If the box is closed already, this does nothing.
    if (env.isDisposed()) {
        env.toolBox().close();
        co_return std::nullopt;
    }
    if (!started) co_return std::nullopt;
    TurnToolBox& box = env.toolBox();
    TurnToolServer& server = box.server();
    // Hosts that need it get a second token that stays the same from turn to turn. Mounting is
    // then looked up under that one, and under the turn's own token for the other hosts.
    std::optional<QString> listing;
    if (env.host().needsListingToken()) listing = box.listingToken();
    const QString token = server.mintToken();
    const std::shared_ptr<TurnPageReader> reader = box.pageReaderFor(env, *scope);
    TurnEnvironment* const environment = &env;
    // The closure can be called after the environment has gone. It therefore holds a plain pointer
    // together with the token, and runTurnToolCall tests the token before it uses the environment.
    server.grant(token, [environment, alive, scope, reader, activity](QString toolName, JsonValue arguments) {
        TurnToolCall call{std::move(toolName), std::move(arguments), scope, reader};
        return runTurnToolCall(*environment, alive, std::move(call), activity);
    });
    TurnGrant grant;
    grant.surface.url = server.endpoint();
    grant.surface.token = token;
    grant.surface.allowedTools = names;
    grant.surface.listingToken = listing;
    grant.mountToken = listing.value_or(token);
    co_return grant;
}

// Puts the host's question to the owner and reduces the decision to yes or no. A connection that
// has ended answers no without asking.
QCoro::Task<bool> askHostApproval(TurnEnvironment& env, AliveToken alive, HostApprovalRequest request,
                                  McpTurnScope scope) {
    if (!alive || env.isDisposed()) co_return false;
    Json details = Json::object();
    // Set before the host's own details are copied over it, so a "message" among those replaces
    // the summary.
    details["message"] = request.summary;
    if (request.details.isObject()) {
        for (const auto& [key, value] : request.details.get().items()) details[key] = value;
    }
    auto asking = env.askOwnerPermission(JsonValue(std::move(details)), std::move(scope), request.operation);
    const AskDecision decision = co_await std::move(asking);
    co_return decision.allowed;
}

/// A program's question that names the command it is about: the activity log shows that command
/// as waiting for the owner meanwhile, then as running from the approval on, or as denied.
QCoro::Task<bool> askHostApprovalOfActivity(TurnEnvironment& env, AliveToken alive, HostApprovalRequest request,
                                            McpTurnScope scope, std::optional<AgentActivityTurn> activity) {
    // Copied out before the request is moved into the question below, as it is needed again for
    // the answer. Without an activity it is none, and both marks are skipped.
    const std::optional<QString> activityId = activity ? request.activityId : std::nullopt;
    if (activityId) activity->approvalAsked(*activityId);
    auto asking = askHostApproval(env, alive, std::move(request), std::move(scope));
    const bool allowed = co_await std::move(asking);
    if (activityId) activity->approvalAnswered(*activityId, allowed);
    co_return allowed;
}

// The test is for presence, not value: a stored 0 means zero seconds and does not fall back to the
// default.
std::chrono::seconds turnTimeoutOf(const LocalAgentBinding& binding) {
    return binding.timeoutSeconds ? std::chrono::seconds(*binding.timeoutSeconds) : kDefaultTurnTimeout;
}

/// The stop a host published, and then the turn's commands settled: the host's stop completes
/// once everything the turn started is gone.
QCoro::Task<void> stopAndSettle(HostCancelAction stop, std::optional<AgentActivityTurn> activity) {
    auto stopping = stop();
    co_await std::move(stopping);
    if (activity) activity->settleStopped();
}

/// Stop in the activity log on a command of this turn: the same as "/stop" in its chat.
QCoro::Task<void> stopFromActivityLog(TurnEnvironment* env, AliveToken alive, QString chatId) {
    if (!alive || env->isDisposed()) co_return;
    auto stopping = env->cancelCurrentTurn(std::move(chatId));
    co_await std::move(stopping);
}

// What the runs of one turn have in common. runHostBody keeps it and passes copies, so a second
// run starts from the same prompt, surface and scope as the first.
struct HostRunInputs {
    QString prompt;
    QStringList readablePaths;
    std::optional<QString> declared;
    std::optional<HostToolSurface> surface;
    std::shared_ptr<McpTurnScope> scope;
    std::optional<AgentActivityTurn> activity;
    std::shared_ptr<InFlightTurn> inFlight;
};

// Builds the request from the binding and the turn's inputs and hands it to the host. With
// `withApproval` false, onApproval stays unset and the program has no way to ask. The callbacks
// capture copies of what they need, not references into `run`.
QCoro::Task<HostTurn> runHostOnce(TurnEnvironment& env, HostRunInputs run, bool withApproval) {
    const LocalAgentBinding& binding = env.binding();
    const AliveToken alive = env.aliveToken();
    HostRunRequest request;
    request.workdir = binding.workdir;
    request.workspaceRoot = binding.workspaceRoot;
    request.agentId = binding.agentId;
    request.agentName = binding.nickname;
    request.prompt = run.prompt;
    request.hostProfile = binding.hostProfile;
    request.readablePaths = run.readablePaths;
    request.conversationId = binding.conversationId;
    request.runCommand = run.declared;
    request.timeout = turnTimeoutOf(binding);
    request.systemPrompt = env.systemPrompt();
    // The working directory stands in when the binding has no workspace root.
    request.workspaceDir =
        OstrelDir::pathFor(binding.workspaceRoot.isEmpty() ? binding.workdir : binding.workspaceRoot);
    request.toolSurface = run.surface;
    request.model = binding.model;
    request.character = binding.character;
    request.effort = binding.effort;
    request.allowOwnerCapabilities = env.ownerCapabilities();
    if (withApproval) {
        TurnEnvironment* const environment = &env;
        const McpTurnScope scope = *run.scope;
        const std::optional<AgentActivityTurn> activity = run.activity;
        request.onApproval = [environment, alive, scope, activity](HostApprovalRequest approval) {
            return askHostApprovalOfActivity(*environment, alive, std::move(approval), scope, activity);
        };
    }
    if (run.activity) {
        const AgentActivityTurn activity = *run.activity;
        request.onActivity = [activity](const HostActivity& report) { activity.report(report); };
    }
    const std::shared_ptr<InFlightTurn> inFlight = run.inFlight;
    const std::optional<AgentActivityTurn> activity = run.activity;
    TurnEnvironment* const environment = &env;
    const QString chatId = run.scope->chatId;
    // Wires both ways to stop a turn. The in-flight turn gets the host's own action, followed by
    // settling the activity; the activity log gets the stop of the whole chat, which goes through
    // the environment's cancelCurrentTurn.
    request.onCancelable = [inFlight, activity, environment, alive, chatId](HostCancelAction action) {
        inFlight->publish([action, activity] { return stopAndSettle(action, activity); });
        if (activity)
            activity->setStop([environment, alive, chatId] { return stopFromActivityLog(environment, alive, chatId); });
    };
    auto running = env.host().run(std::move(request));
    co_return co_await std::move(running);
}

// Joins the parts in a fixed order: history, prompt, workspace location, then at most one notice
// about tools. History "A" and prompt "B" give "A\nB", and each later part follows after a blank
// line. `declared` is tested before `hasSurface`, so a declared service gets its own notice even
// when no tools could be lent.
QString completeTurnPrompt(const TurnSpec& plan, const LocalAgentBinding& binding,
                           const std::optional<QString>& declared, bool hasSurface) {
    QString prompt = plan.history.isEmpty() ? plan.prompt : plan.history + QLatin1Char('\n') + plan.prompt;
    if (!binding.workspaceRoot.isEmpty())
        prompt += QStringLiteral("\n\n") + renderWorkspaceLocationPrompt(binding.workspaceRoot);
    else if (adapterIdOf(binding.hostId) == QLatin1String("machine-channel"))
        prompt += QStringLiteral("\n\n") + renderWorkspaceLocationPrompt(binding.workdir);
    if (declared)
        prompt += QStringLiteral("\n\n") + renderDeclaredServiceTurnPrompt(binding.nickname);
    else if (!hasSurface)
        prompt += QStringLiteral("\n\n") + toolsUnavailablePrompt();
    return prompt;
}

/// The failure text, and once per detail the repair report of a declared service. The report
/// carries the declared command line (which may hold keys), the working directory and PATH, so it
/// goes to the owner's own conversation only; a group sees the failure text alone.
void reportTurnFailure(TurnEnvironment& env, const McpTurnScope& scope, const HostTurn& result,
                       const std::optional<QString>& declared) {
    const LocalAgentBinding& binding = env.binding();
    const QString text = describeFailure(*result.failure, result.detail,
                                         !result.sessionId.value_or(QString()).isEmpty(), env.host(), env.texts());
    // Trimmed before it is compared and stored, so that a difference in outer white space does not
    // count as a new detail.
    const QString detail = result.detail.value_or(QString()).trimmed();
    QHash<QString, QString>& repairs = env.repairDetails();
    const std::optional<QString> previous =
        repairs.contains(scope.chatId) ? std::optional<QString>(repairs.value(scope.chatId)) : std::nullopt;
    const bool ownerChat = !scope.isGroup && scope.chatId == binding.conversationId;
    // Without an owner's conversation there is nowhere to send the report, so none is made and the
    // detail is not stored. Only the latest detail of a chat is remembered: failures A, A, B, A
    // attach a report to the first, third and fourth.
    std::optional<QString> withRepair;
    if (!binding.conversationId.isEmpty() &&
        shouldAttachRepairPrompt(previous, detail, result.failure, declared.has_value())) {
        repairs.insert(scope.chatId, detail);
        withRepair = text + QStringLiteral("\n\n") + env.texts().localAgentDeclaredRepairLead() +
                     QStringLiteral("\n\n") +
                     renderDeclaredServiceRepairPrompt(*declared, detail, qEnvironmentVariable("PATH"),
                                                       turnTimeoutOf(binding).count(), binding.workdir);
    }
    ReplySender& replies = env.replies();
    // In the owner's own chat the failure text and the report form one message. From another chat
    // the report goes separately to the owner's conversation, and it opens with the failure text
    // so that it can be read on its own.
    if (withRepair && ownerChat) {
        replies.sendText(scope.chatId, scope.isGroup, *withRepair);
    } else {
        replies.sendText(scope.chatId, scope.isGroup, text);
        if (withRepair) replies.sendText(binding.conversationId, false, *withRepair);
    }
    // Only an advisory from the host itself is passed on here; after a failure none is derived
    // from whether the tools were mounted.
    if (result.advisory) replies.sendText(scope.chatId, scope.isGroup, describeAdvisory(*result.advisory, env.texts()));
}

/// Everything between typing on and the finally step of `runHost`; `grant` is filled as soon as
/// the surface is lent, so the caller revokes it whatever happens next.
QCoro::Task<void> runHostBody(TurnEnvironment& env, TurnSpec plan, std::shared_ptr<InFlightTurn> inFlight,
                              std::shared_ptr<McpTurnScope> scope, std::optional<AgentActivityTurn> activity,
                              std::shared_ptr<std::optional<TurnGrant>> grant) {
    const AliveToken alive = env.aliveToken();
    auto declaring = env.declaredCommand();
    const std::optional<QString> declared = co_await std::move(declaring);
    if (!alive) co_return;
    auto granting = grantToolSurface(env, scope, activity);
    *grant = co_await std::move(granting);
    // A connection that ended meanwhile starts no program.
    if (!alive || env.isDisposed()) co_return;

    HostRunInputs run;
    // A turn that could not be lent tools still runs; the prompt then tells the agent about it,
    // unless the agent is a declared service.
    run.prompt = completeTurnPrompt(plan, env.binding(), declared, grant->has_value());
    run.readablePaths = plan.readablePaths;
    run.declared = declared;
    if (*grant) run.surface = (*grant)->surface;
    run.scope = scope;
    run.activity = activity;
    run.inFlight = inFlight;
    auto running = runHostOnce(env, run, true);
    HostTurn result = co_await std::move(running);
    if (!alive) co_return;
    // Repeated once, not in a loop: whatever the second run returns becomes the turn's result,
    // even another stale denial. Both runs use the same grant.
    if (result.advisory && result.advisory->kind == HostAdvisoryKind::browserOriginStaleDenial) {
        // The program remembered an old refusal; a run that cannot ask gets past it.
        auto again = runHostOnce(env, run, false);
        result = co_await std::move(again);
        if (!alive) co_return;
    }
    // Noted before the check for a stop, so a stopped turn also updates whether the program was
    // found.
    if (!env.isDisposed()) env.noteProgramFound(!isProgramNotFound(result, env.host(), env.texts()));
    // "/stop" answers for itself: nothing of the stopped turn follows it.
    if (inFlight->cancelled || env.isDisposed()) co_return;
    if (result.failure) {
        reportTurnFailure(env, *scope, result, declared);
        co_return;
    }
    // Has to be asked before runHost revokes the grant. None means that no surface was lent, which
    // the code below keeps apart from a known false.
    const std::optional<bool> mounted =
        *grant ? std::optional<bool>(env.toolBox().server().toolSurfaceMounted((*grant)->mountToken)) : std::nullopt;
    const SuppressionCheck check = applySuppression(result.text.value_or(QString()), plan.hasAttachments);
    if (check.suppressed) co_return;
    // An empty reply normally sends nothing. The exception is a declared service that was lent
    // tools, never mounted them and sent no mention: the chat is then told that the turn stayed
    // silent.
    if (check.text.trimmed().isEmpty()) {
        if (declared && !scope->mentionSent && mounted == false)
            env.replies().sendText(scope->chatId, scope->isGroup, env.texts().localAgentDeclaredTurnSilent());
        co_return;
    }
    // The agent already answered through a mention message of its own.
    if (scope->mentionSent) co_return;
    // The reply goes out in chunks but is recorded once, as the whole text.
    for (const QString& chunk : chunkForWire(check.text)) env.replies().sendText(scope->chatId, scope->isGroup, chunk);
    auto recording = env.replies().recordOutbound(scope->chatId, check.text);
    co_await std::move(recording);
    // A declared service that did reply gets no advisory, not even for tools it never mounted.
    if (!alive || declared) co_return;
    if (const std::optional<HostAdvisory> advisory = decideAdvisory(result.advisory, env.host().displayName(), mounted))
        env.replies().sendText(scope->chatId, scope->isGroup, describeAdvisory(*advisory, env.texts()));
}

}  // namespace

TurnToolBox::TurnToolBox(std::unique_ptr<TurnToolServer> server, TurnToolActions actions,
                         TurnPageReaderFactory pageReaders)
    : m_server(std::move(server)), m_actions(std::move(actions)), m_pageReaders(std::move(pageReaders)) {}

TurnToolBox::~TurnToolBox() { close(); }

// The first caller starts the server, and later or simultaneous callers wait for the same
// completion. A failed start is not tried again: m_start stays set, so each later call on this box
// gets the same false.
QCoro::Task<bool> TurnToolBox::ensureStarted() {
    if (m_closed) co_return false;
    if (!m_start) {
        m_start = SharedCompletion<bool>();
        fireAndForget(startToolServerOnce(m_server.get(), *m_start, m_alive.token()),
                      QStringLiteral("local_agent.tool_server"));
    }
    // Waits on a copy of the shared completion, so the wait does not depend on the member.
    const SharedCompletion<bool> start = *m_start;
    auto waiting = start.wait();
    co_return co_await waiting;
}

// Minted and granted on first need, then kept for the life of the box, so a host sees one listing
// token across its turns.
QString TurnToolBox::listingToken() {
    if (!m_listingToken) {
        m_listingToken = m_server->mintToken();
        m_server->grantListing(*m_listingToken);
    }
    return *m_listingToken;
}

// Null when the box was made without a factory, so the reader in a TurnToolCall can be null.
std::shared_ptr<TurnPageReader> TurnToolBox::pageReaderFor(TurnEnvironment& env, const McpTurnScope& scope) const {
    return m_pageReaders ? m_pageReaders(env, scope) : nullptr;
}

// Can be called repeatedly, as the destructor calls it after an earlier close. Killing the token
// makes a start still under way resolve to false, and the server is closed only if a start was
// ever attempted.
void TurnToolBox::close() {
    if (m_closed) return;
    m_closed = true;
    m_alive.kill();
    if (m_start) m_server->close();
}

QCoro::Task<void> runHost(TurnEnvironment& env, TurnSpec plan, std::shared_ptr<InFlightTurn> inFlight) {
    const AliveToken alive = env.aliveToken();
    auto settling = env.behaviorSettled();
    co_await std::move(settling);
    if (!alive || env.isDisposed()) co_return;

    // Shared rather than copied: the tool calls are given this same object, and runHostBody reads
    // mentionSent from it after the run.
    const auto scope = std::make_shared<McpTurnScope>(plan.scope);
    const TypingTarget typing{scope->chatId, plan.typingPeer, scope->isGroup};
    env.replies().startTyping(typing);
    std::optional<AgentActivityTurn> activity;
    if (AgentActivityLog* log = env.activityLog())
        activity = log->beginTurn(env.binding().agentId, env.binding().hostId);

    const auto grant = std::make_shared<std::optional<TurnGrant>>();
    std::exception_ptr failure;
    try {
        auto running = runHostBody(env, std::move(plan), inFlight, scope, activity, grant);
        co_await std::move(running);
    } catch (...) {
        // Kept until the steps below are done and rethrown last, so success and failure share one
        // cleanup.
        failure = std::current_exception();
    }
    // Resolved even if the host never published a stop, so that nothing keeps waiting for the
    // handle.
    inFlight->handlePublished.resolve();
    if (activity) activity->end();
    // Revoking and stopping the typing need the environment, so they are skipped once it has gone.
    // The two steps above do without it and stay outside this check.
    if (alive) {
        if (*grant) env.toolBox().server().revoke((*grant)->surface.token);
        env.replies().stopTyping(typing);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace ostrel
