/*
 * Runs prompts as turns of a dsh harness that is listening at the attach address, and checks the
 * state of that harness. run() attaches to the instance, takes the surface turn if tools are
 * requested, creates a session, listens on the event socket, sends the prompt and waits until the
 * collector has an end reason or the time is up. Approval requests that arrive meanwhile are
 * answered from the same socket. checkup() uses the same attachment without creating a session,
 * and probe() condenses its result. The collector has to listen before the prompt goes out, and a
 * created session is archived on every way out.
 */
#include "app/core/services/local_agent/deepseek_harness_host.h"

#include "app/core/services/local_agent/dsh_instances.h"
#include "app/core/services/local_agent/dsh_mcp_relay.h"
#include "app/core/services/local_agent/host_executable_store.h"
#include "app/core/services/local_agent/npx_cache_scan.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <coroutine>

namespace ostrel {

namespace {

const QString kDshNpxCommand = QStringLiteral("npx @deepseek-ai/dsh web");
const QString kDshSubject = QStringLiteral("dsh");

QString dshNoHarnessDetail(const QUrl& base) {
    return QStringLiteral("no dsh listening at ") + base.toString();
}

/// One turn's cancel action: "session.cancel" once, whoever asks first.
struct DshCancelState {
    std::shared_ptr<DshRpcClient> rpc;
    QString sessionId;
    // Shared by the caller's cancel action and by run()'s own cancelling after a timeout or a bad
    // end, so the harness gets one request at most.
    bool cancelled = false;
};

QCoro::Task<void> dshCancelSession(std::shared_ptr<DshCancelState> state) {
    if (state->cancelled) co_return;
    // Set before the call is awaited, so a second request that comes while the first is under way
    // returns at once. A failed call is not repeated either.
    state->cancelled = true;
    try {
        QCoro::Task<Json> cancelling =
            state->rpc->call(QStringLiteral("session.cancel"), Json{{"sessionId", state->sessionId.toStdString()}});
        co_await cancelling;
    } catch (const std::exception&) {
    }
}

// Best effort: it is started from a destructor and nobody awaits it, so a failure ends here. The
// arguments are taken by value because their owner is gone while the call is still running.
QCoro::Task<void> dshArchiveSession(std::shared_ptr<DshRpcClient> rpc, QString sessionId) {
    try {
        QCoro::Task<Json> archiving =
            rpc->call(QStringLiteral("workspace.archiveSession"), Json{{"sessionId", sessionId.toStdString()}});
        co_await archiving;
    } catch (const std::exception&) {
    }
}

/// Archives the session when the turn leaves, whichever way it leaves.
struct DshArchiveOnExit {
    std::shared_ptr<DshRpcClient> rpc;
    QString sessionId;
    // A destructor cannot await, so the archiving runs detached from the turn.
    ~DshArchiveOnExit() { fireAndForget(dshArchiveSession(rpc, sessionId), QStringLiteral("harness archive")); }
};

/// Collects one turn from the shared event socket: frames of this session only, the last
/// assistant message as the reply, the first end that comes as the reason.
struct DshTurnCollector : std::enable_shared_from_this<DshTurnCollector> {
    std::shared_ptr<DshInstance> instance;
    QString sessionId;
    HostApprovalCallback onApproval;
    HostActivityCallback onActivity;

    // Unset while the turn runs. Once set it is final: settle() keeps the first reason and
    // onFrame() ignores what follows.
    std::optional<QString> reason;
    // Overwritten by each assistant message, so what remains at the end is the last one.
    std::optional<QString> latestText;
    // Set by any frame on the socket, even one that belongs to another session, since it only
    // shows that the connection has worked.
    bool frameSeen = false;
    bool reconnected = false;
    std::shared_ptr<DshMuxChannel> channel;
    QMetaObject::Connection frameLink;
    QMetaObject::Connection closedLink;

    // The suspended run(). Whoever resumes it swaps the handle out first, so the end of the turn
    // and the timer cannot both resume it.
    std::coroutine_handle<> waiter;
    TimerHandle bound;
    bool timedOut = false;

    // Ends the turn: the first caller's reason stands, the links and the timer are dropped, and
    // the waiter is resumed through a microtask, not inside the signal handler that called. If
    // nobody waits yet, the stored reason makes the later await finish without suspending.
    void settle(const QString& why) {
        if (reason) return;
        reason = why;
        unlisten();
        bound.cancel();
        if (const std::coroutine_handle<> resume = std::exchange(waiter, {}))
            postMicrotask(qApp, [resume] { resume.resume(); });
    }

    void unlisten() {
        QObject::disconnect(frameLink);
        QObject::disconnect(closedLink);
    }

    // Moves the collector to a channel, dropping the links to the previous one first so that no
    // frame is handled twice.
    void listen(std::shared_ptr<DshMuxChannel> next) {
        unlisten();
        channel = std::move(next);
        // The links hold the collector weakly, so a forgotten connection does not keep a finished
        // turn alive.
        std::weak_ptr<DshTurnCollector> weak = weak_from_this();
        frameLink = QObject::connect(channel.get(), &DshMuxChannel::frame, qApp, [weak](const Json& frame) {
            if (auto self = weak.lock()) self->onFrame(frame);
        });
        closedLink = QObject::connect(channel.get(), &DshMuxChannel::closed, qApp, [weak] {
            if (auto self = weak.lock()) self->onClosed();
        });
        // A channel may have closed before the links were made, and its signal would then never
        // arrive; without this check the turn would sit until its time ran out.
        if (channel->isClosed()) onClosed();
    }

    void onFrame(const Json& frame);
    void onClosed();
};

// Answers one request of the harness. A question gets the cancelled result, since no callback here
// can answer one; everything else is treated as an approval and put to the owner. If the answer
// cannot be delivered, the turn is settled with that as its reason, because the harness would go
// on waiting for a ruling.
QCoro::Task<void> dshAnswerRequest(std::shared_ptr<DshTurnCollector> collector, DshAnswerable request) {
    Json result;
    if (request.method == QStringLiteral("question/requested")) {
        result = dshCancelledResult();
    } else {
        const QString approvalId = jsonString(request.payload, "approvalId");
        if (approvalId.isEmpty()) {
            collector->settle(QStringLiteral("undelivered ruling: approval frame carried no approvalId"));
            co_return;
        }
        // Rejected is the default: a missing callback or one that throws counts as a refusal, and
        // only an explicit true allows the call, for this one time.
        bool allowed = false;
        if (collector->onApproval) {
            try {
                QCoro::Task<bool> asking = collector->onApproval(DeepseekHarnessHost::approvalCard(request.payload));
                allowed = co_await asking;
            } catch (const std::exception&) {
                allowed = false;
            }
        }
        result = dshOkResult(Json{{"sessionId", collector->sessionId.toStdString()},
                                  {"approvalId", approvalId.toStdString()},
                                  {"outcome", allowed ? "allowed-once" : "rejected"}});
    }
    QCoro::Task<DshReceipt> responding = collector->instance->rpc()->respond(request.rpcId, result);
    const DshReceipt receipt = co_await responding;
    // Without effect if the turn has ended in the meantime, as settle() keeps the first reason.
    if (!receipt.accepted)
        collector->settle(QStringLiteral("undelivered ruling: ") + request.method + QStringLiteral(" → ") +
                          receipt.detail.value_or(QString()));
}

// Handles a frame in a fixed order: requests first, then the event's text and tool activity, and
// its end reason last, so that whatever the final event carries is stored before run() is
// released.
void DshTurnCollector::onFrame(const Json& frame) {
    if (reason) return;
    frameSeen = true;
    if (std::optional<DshAnswerable> request = dshAnswerableFrameOf(frame, sessionId)) {
        // Detached, so frames keep flowing while the owner decides. The shared pointer keeps the
        // collector alive until the answer is sent.
        fireAndForget(dshAnswerRequest(shared_from_this(), std::move(*request)), QStringLiteral("harness answer"));
        return;
    }
    const std::optional<Json> event = dshSessionEventOf(frame, sessionId);
    if (!event) return;
    if (std::optional<QString> text = dshAssistantTextOf(*event)) latestText = std::move(text);
    if (onActivity) {
        // A tool call and its result are reported under the same kind of id, which lets the
        // listener pair the started entry with the completed one.
        if (const auto call = dshToolCallOf(*event))
            onActivity(HostActivity{.id = call->second, .phase = HostActivityPhase::started, .command = call->first});
        if (const auto result = dshToolResultOf(*event))
            onActivity(HostActivity{.id = result->first, .phase = HostActivityPhase::completed, .isError = result->second});
    }
    if (const std::optional<QString> end = dshTurnEndReasonOf(*event)) settle(*end);
}

QCoro::Task<void> dshReconnectCollector(std::shared_ptr<DshTurnCollector> collector) {
    try {
        QCoro::Task<std::shared_ptr<DshMuxChannel>> connecting = collector->instance->mux();
        std::shared_ptr<DshMuxChannel> channel = co_await connecting;
        // The turn may have settled while the socket was connecting; no new links are made then.
        if (collector->reason) co_return;
        collector->listen(std::move(channel));
    } catch (const std::exception&) {
        collector->settle(QStringLiteral("stream closed"));
    }
}

void DshTurnCollector::onClosed() {
    if (reason) return;
    // A socket that the harness closed before saying anything is worth one more try; after
    // frames arrived, the turn's events are lost and the turn cannot be followed on.
    if (!frameSeen && !reconnected) {
        // Set before the attempt, because listen() calls onClosed() itself for a channel that is
        // already closed. With the flag up, that second close settles the turn and does not start
        // another round.
        reconnected = true;
        unlisten();
        fireAndForget(dshReconnectCollector(shared_from_this()), QStringLiteral("harness reconnect"));
        return;
    }
    settle(QStringLiteral("stream closed"));
}

/// Waits for the collector; false when `limit` ran out first.
struct DshCollectorAwaiter {
    std::shared_ptr<DshTurnCollector> collector;
    Scheduler* scheduler;
    std::chrono::milliseconds limit;

    // The turn can end before the prompt call returns. The reason is then already there, and the
    // result is taken without suspending, even with no time left.
    bool await_ready() const { return collector->reason.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) {
        collector->waiter = handle;
        std::weak_ptr<DshTurnCollector> weak = collector;
        // On expiry only `timedOut` is set, not `reason`, so the links stay up and run() has to
        // call unlisten() itself. If settle() came first, the timer does nothing.
        collector->bound = scheduler->singleShot(limit, qApp, [weak] {
            const auto self = weak.lock();
            if (!self || self->reason) return;
            self->timedOut = true;
            if (const std::coroutine_handle<> resume = std::exchange(self->waiter, {}))
                postMicrotask(qApp, [resume] { resume.resume(); });
        });
    }
    bool await_resume() const { return !collector->timedOut; }
};

// Waits for the queue and then takes the turn. It is handed over in a shared_ptr so that it can
// pass through withTimeout() and last as long as the coroutine that holds it.
QCoro::Task<std::shared_ptr<TurnQueue::Turn>> dshTakeSurfaceTurn(std::shared_ptr<DshInstance> instance) {
    auto waiting = instance->surfaceTurns().wait();
    co_await waiting;
    co_return std::make_shared<TurnQueue::Turn>(instance->surfaceTurns());
}

// Mounts a trial surface and gives the harness time to fetch its tools. Queueing and syncing share
// one budget, kToolTrialWait. The return value carries no verdict: it is empty after a timeout and
// after a full run alike.
QCoro::Task<std::optional<QString>> dshToolTrial(std::shared_ptr<DshInstance> instance,
                                                  std::shared_ptr<Scheduler> scheduler, HostToolSurface surface) {
    const qint64 started = scheduler->nowMs();
    const std::chrono::milliseconds wait = DeepseekHarnessHost::kToolTrialWait;
    std::shared_ptr<TurnQueue::Turn> turn;
    try {
        QCoro::Task<std::shared_ptr<TurnQueue::Turn>> taking = withTimeout(dshTakeSurfaceTurn(instance), *scheduler, wait);
        // Kept in a local until the trial ends, so the surface is adopted and synced under one
        // turn.
        turn = co_await taking;
    } catch (const TimeoutException&) {
        co_return std::nullopt;
    }
    QCoro::Task<void> adopting = instance->adoptSurface(surface);
    co_await adopting;
    // What the queueing left of the budget, never below zero.
    const std::chrono::milliseconds left = wait - std::chrono::milliseconds(scheduler->nowMs() - started);
    QCoro::Task<bool> syncing = instance->relay()->waitToolsSynced(std::max(left, std::chrono::milliseconds(0)));
    co_await syncing;
    co_return std::nullopt;
}

// Prefers what is already known: a tool count on the relay answers at once, without a trial.
// Otherwise the probe runs one, and without a probe there is no observation.
QCoro::Task<std::optional<ToolSurfaceObservation>> dshObserveToolSurface(std::shared_ptr<DshInstance> instance,
                                                                          std::shared_ptr<Scheduler> scheduler,
                                                                          std::shared_ptr<ToolSurfaceProbe> probe) {
    // Tests whether a count exists, not its size, so a count of 0 also reads as mounted.
    if (const std::optional<int> count = instance->relay()->toolCount())
        co_return ToolSurfaceObservation{.mounted = true, .detail = QString::number(*count)};
    if (!probe) co_return std::nullopt;
    // Captures shared pointers by value, so the trial does not depend on this coroutine's
    // variables.
    ToolSurfaceTrial trial = [instance, scheduler](HostToolSurface surface) {
        return dshToolTrial(instance, scheduler, std::move(surface));
    };
    QCoro::Task<std::optional<ToolSurfaceObservation>> observing = probe->observe(std::move(trial));
    co_return co_await observing;
}

}  // namespace

// Chooses the advice for a harness that does not answer: with a known command the owner is told to
// start it, and with none, or an empty one, to install it.
HostCheckHint dshSilenceHint(const std::optional<QString>& startCommand) {
    if (!startCommand || startCommand->isEmpty()) return HostCheckHint{.kind = HostCheckHintKind::install};
    return HostCheckHint{.kind = HostCheckHintKind::startHost,
                         .command = *startCommand,
                         .subject = QStringLiteral("DeepSeek Harness")};
}

DeepseekHarnessHost::DeepseekHarnessHost(Options options) : m_options(std::move(options)) {}

// The prompt call carries a single text, so the system prompt goes in front of it: "Be brief" and
// "Hi" become "Be brief", a blank line, "Hi".
QString DeepseekHarnessHost::composeBody(const HostRunRequest& request) {
    if (!request.systemPrompt || request.systemPrompt->isEmpty()) return request.prompt;
    return *request.systemPrompt + QStringLiteral("\n\n") + request.prompt;
}

// Builds what the owner sees. The summary falls back from the reason to the tool name to
// "approval": for tool "bash" with a blank reason both operation and summary are "bash". Details
// copy only the listed keys, and only those present.
HostApprovalRequest DeepseekHarnessHost::approvalCard(const Json& payload) {
    const QString tool = jsonString(payload, "toolName");
    const QString operation = tool.isEmpty() ? QStringLiteral("approval") : tool;
    const QString reason = jsonString(payload, "reason").trimmed();
    Json details = Json::object();
    for (const char* key : {"toolName", "callId", "reason", "approvalId"})
        if (payload.is_object() && payload.contains(key)) details[key] = payload.at(key);
    return HostApprovalRequest{
        .operation = operation, .summary = reason.isEmpty() ? operation : reason, .details = JsonValue(details)};
}

QCoro::Task<HostTurn> DeepseekHarnessHost::run(HostRunRequest request) {
    // Copied into locals so that the coroutine does not reach through m_options after it has been
    // suspended.
    const std::shared_ptr<Scheduler> scheduler = m_options.scheduler;
    const std::shared_ptr<DshInstances> instances = m_options.instances;
    // The one clock of the turn. Attaching, queueing and setting up count against request.timeout:
    // with 60 s allowed and 15 s spent before the wait, the collector gets 45 s.
    const qint64 started = scheduler->nowMs();
    const QUrl base = dshAttachBase();
    // The surface is adopted only once this turn has the attachment's surface turn: adopting it
    // earlier would point the relay away from the grant of a turn still running.
    QCoro::Task<std::shared_ptr<DshInstance>> ensuring = instances->ensure(base, std::nullopt);
    const std::shared_ptr<DshInstance> instance = co_await ensuring;
    if (!instance) co_return HostTurn{.failure = HostTurnFailure::other, .detail = dshNoHarnessDetail(base)};

    // Stays held until run() returns, so the next turn that brings a surface waits for this one. A
    // request without tools does not queue.
    std::shared_ptr<TurnQueue::Turn> surfaceTurn;
    if (request.toolSurface) {
        // Bounded by what is left of the turn's own time: reaching the harness may already have
        // spent some, and a wait counted afresh could outlast the turn holding the surface.
        const std::chrono::milliseconds left =
            std::max(request.timeout - std::chrono::milliseconds(scheduler->nowMs() - started), std::chrono::milliseconds(0));
        try {
            QCoro::Task<std::shared_ptr<TurnQueue::Turn>> taking =
                withTimeout(dshTakeSurfaceTurn(instance), *scheduler, left);
            surfaceTurn = co_await taking;
        } catch (const TimeoutException&) {
            // No session exists yet, so there is nothing to cancel or archive.
            co_return kHostTurnTimedOut;
        }
    }
    const std::shared_ptr<DshRpcClient> rpc = instance->rpc();

    QString sessionId;
    std::optional<HostAdvisory> advisory;
    try {
        QCoro::Task<void> adopting = instance->adoptSurface(request.toolSurface);
        co_await adopting;
        // A surface that does not mount is not fatal: the turn goes on and carries an advisory. A
        // sync that misses its wait is tolerated as long as the relay knows a tool count.
        if (request.toolSurface) {
            const HostAdvisory notMounted{.kind = HostAdvisoryKind::toolSurfaceNotMounted, .subject = kDshSubject};
            QCoro::Task<bool> readying = instance->toolSurfaceReady();
            if (!co_await readying) {
                advisory = notMounted;
            } else {
                QCoro::Task<bool> syncing = instance->relay()->waitToolsSynced(kToolsSyncedWait);
                if (!co_await syncing && !instance->relay()->toolCount()) advisory = notMounted;
            }
        }
        QCoro::Task<Json> creating =
            rpc->call(QStringLiteral("session.create"), Json{{"cwd", request.workdir.toStdString()}});
        const Json created = co_await creating;
        const auto id = created.find("sessionId");
        // Every later call needs this id, so a reply without a string here ends the turn.
        if (id == created.end() || !id->is_string())
            co_return HostTurn{.failure = HostTurnFailure::other, .detail = QStringLiteral("session.create returned no sessionId")};
        sessionId = QString::fromStdString(id->get<std::string>());
    } catch (const DshRpcException& error) {
        co_return HostTurn{.failure = HostTurnFailure::other, .detail = error.message()};
    }
    // Declared as soon as the session exists and outside the try block, so each return below, and
    // an exception too, archives it.
    const DshArchiveOnExit archive{rpc, sessionId};

    try {
        if (request.model || request.effort) {
            try {
                QCoro::Task<Json> describing = rpc->call(QStringLiteral("host.describe"), Json::object());
                const Json described = co_await describing;
                // The selection names provider and model even if only an effort was asked for; the
                // gaps are filled from host.describe. With effort "high" and a described model
                // "m1", the call selects "m1" with "high".
                Json selection{{"sessionId", sessionId.toStdString()},
                               {"provider", jsonString(described, "provider").toStdString()},
                               {"model", request.model.value_or(jsonString(described, "model")).toStdString()}};
                if (request.effort) selection["reasoningEffort"] = request.effort->toStdString();
                QCoro::Task<Json> selecting = rpc->call(QStringLiteral("session.selectModel"), std::move(selection));
                co_await selecting;
            } catch (const DshRpcException&) {
                // The harness keeps the session's own model.
            }
        }

        auto cancelState = std::make_shared<DshCancelState>(DshCancelState{.rpc = rpc, .sessionId = sessionId});
        const HostCancelAction cancel = [cancelState] { return dshCancelSession(cancelState); };
        // Handed out before the prompt is sent, so the caller can cancel from the start of the
        // turn.
        if (request.onCancelable) request.onCancelable(cancel);

        QCoro::Task<std::shared_ptr<DshMuxChannel>> connecting = instance->mux();
        std::shared_ptr<DshMuxChannel> channel = co_await connecting;
        auto collector = std::make_shared<DshTurnCollector>();
        collector->instance = instance;
        collector->sessionId = sessionId;
        collector->onApproval = request.onApproval;
        collector->onActivity = request.onActivity;
        // Must come before session.prompt: events sent between the prompt and a later listen()
        // would be lost, possibly with the end of the turn among them.
        collector->listen(std::move(channel));

        const Json content = Json::array({Json{{"type", "text"}, {"text", composeBody(request).toStdString()}}});
        QCoro::Task<Json> prompting = rpc->call(
            QStringLiteral("session.prompt"),
            Json{{"sessionId", sessionId.toStdString()}, {"mode", "queue"}, {"content", content}});
        // This reply is not the answer; text and end reason arrive as frames, perhaps before this
        // await returns.
        co_await prompting;

        const std::chrono::milliseconds left =
            std::max(request.timeout - std::chrono::milliseconds(scheduler->nowMs() - started), std::chrono::milliseconds(0));
        DshCollectorAwaiter collecting{collector, scheduler.get(), left};
        if (!co_await collecting) {
            // After a timeout settle() has not run, so the links are cut here before the harness
            // is told to stop.
            collector->unlisten();
            QCoro::Task<void> cancelling = dshCancelSession(cancelState);
            co_await cancelling;
            co_return HostTurn{.sessionId = sessionId, .failure = HostTurnFailure::timeout};
        }
        // Has a value here: when the wait did not time out, only settle() can have ended it.
        const QString reason = *collector->reason;
        // Any other reason is a failure, including the collector's own such as "stream closed".
        // The harness may still be working on the turn then, so it is cancelled as well.
        if (reason != QStringLiteral("completed")) {
            QCoro::Task<void> cancelling = dshCancelSession(cancelState);
            co_await cancelling;
            co_return HostTurn{.sessionId = sessionId,
                               .failure = HostTurnFailure::other,
                               .detail = QStringLiteral("turn ended: ") + reason,
                               .advisory = advisory};
        }
        // A turn that completed without text is no failure: it returns with the session id alone.
        if (!collector->latestText || collector->latestText->isEmpty()) co_return HostTurn{.sessionId = sessionId};
        co_return HostTurn{.text = collector->latestText, .sessionId = sessionId, .advisory = advisory};
    } catch (const DshRpcException& error) {
        co_return HostTurn{.sessionId = sessionId, .failure = HostTurnFailure::other, .detail = error.message()};
    }
}

// Goes through the checks in order and reports each state as it is reached, so a listener sees a
// failure before the rows behind it are marked. The state last reported is also the one returned.
QCoro::Task<HostCheckup> DeepseekHarnessHost::checkup(std::function<void(const HostCheckup&)> onProgress,
                                                      std::shared_ptr<ToolSurfaceProbe> toolSurface) {
    const std::shared_ptr<Scheduler> scheduler = m_options.scheduler;
    HostCheckup checkup = HostCheckup::pending();
    // The reference is sound because the parameter lives in the coroutine's frame for as long as
    // this lambda does.
    const auto report = [&onProgress](const HostCheckup& state) {
        if (onProgress) onProgress(state);
    };
    report(checkup);
    const QUrl base = dshAttachBase();
    QCoro::Task<std::shared_ptr<DshInstance>> ensuring = m_options.instances->ensure(base, std::nullopt);
    const std::shared_ptr<DshInstance> instance = co_await ensuring;
    if (!instance) {
        // Looked up only when nothing answers, since it may start a process and is needed for the
        // hint alone.
        QCoro::Task<std::optional<QString>> composing = startCommand();
        const std::optional<QString> command = co_await composing;
        checkup = checkup.withCheck(HostCheck{.kind = HostCheckKind::executable,
                                              .status = HostCheckStatus::fail,
                                              .detail = dshNoHarnessDetail(base),
                                              .hint = dshSilenceHint(command)});
        report(checkup);
        checkup = checkup.skippingAfter(HostCheckKind::executable);
        report(checkup);
        co_return checkup;
    }
    try {
        checkup = checkup.withCheck(
            HostCheck{.kind = HostCheckKind::executable, .status = HostCheckStatus::pass, .detail = base.toString()},
            instance->version());
        report(checkup);
        QCoro::Task<Json> listing = instance->rpc()->call(QStringLiteral("llm.providers"), Json::object());
        const Json providers = co_await listing;
        if (!dshHasActiveProvider(providers)) {
            checkup = checkup.withCheck(HostCheck{.kind = HostCheckKind::login,
                                                  .status = HostCheckStatus::fail,
                                                  .detail = QStringLiteral("no active model provider (dsh Settings → Models)")});
            report(checkup);
            checkup = checkup.skippingAfter(HostCheckKind::login);
            report(checkup);
            co_return checkup;
        }
        checkup = checkup.withCheck(HostCheck{.kind = HostCheckKind::login, .status = HostCheckStatus::pass});
        // Connectivity and round trip are not tried here, as no prompt is sent during a checkup;
        // they are marked as skipped so that they do not stay pending.
        checkup = checkup.withCheck(HostCheck{.kind = HostCheckKind::connectivity, .status = HostCheckStatus::skipped});
        checkup = checkup.withCheck(HostCheck{.kind = HostCheckKind::roundTrip, .status = HostCheckStatus::skipped});
        report(checkup);
        QCoro::Task<std::optional<ToolSurfaceObservation>> observing =
            dshObserveToolSurface(instance, scheduler, std::move(toolSurface));
        const std::optional<ToolSurfaceObservation> observation = co_await observing;
        checkup = checkup.withCheck(toolSurfaceCheck(observation, true));
        report(checkup);
        co_return checkup;
    } catch (const DshRpcException& error) {
        // An RPC error from this block is booked on the login row, with the harness's message as
        // the detail.
        checkup = checkup.withCheck(
            HostCheck{.kind = HostCheckKind::login, .status = HostCheckStatus::fail, .detail = error.message()});
        report(checkup);
        checkup = checkup.skippingAfter(HostCheckKind::login);
        report(checkup);
        co_return checkup;
    }
}

// Runs the checkup without a listener and without a tool probe, so no trial surface is mounted. An
// exception becomes a failed probe and does not reach the caller.
QCoro::Task<HostProbe> DeepseekHarnessHost::probe() {
    try {
        QCoro::Task<HostCheckup> checking = checkup({}, nullptr);
        const HostCheckup result = co_await checking;
        co_return projectToProbe(result);
    } catch (const std::exception& error) {
        co_return HostProbe{.state = HostProbeState::failed, .detail = QString::fromUtf8(error.what())};
    }
}

// Empty for no harness, a failed call and a catalogue without models alike; the caller cannot tell
// them apart.
QCoro::Task<std::optional<DshModelCatalog>> DeepseekHarnessHost::listModels() {
    try {
        QCoro::Task<std::shared_ptr<DshInstance>> ensuring = m_options.instances->ensure(dshAttachBase(), std::nullopt);
        const std::shared_ptr<DshInstance> instance = co_await ensuring;
        if (!instance) co_return std::nullopt;
        QCoro::Task<Json> listing = instance->rpc()->call(QStringLiteral("llm.models"), Json::object());
        const Json models = co_await listing;
        DshModelCatalog catalog = dshModelCatalogOf(models);
        if (catalog.models.isEmpty()) co_return std::nullopt;
        co_return catalog;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Stores the path unchecked. resolveExecutable() tests whether it exists on each use and passes
// over one that does not.
QCoro::Task<void> DeepseekHarnessHost::setManualExecutablePath(std::optional<QString> path) {
    HostExecutableStore(m_options.preferences).setManualPath(kHostId, path);
    co_return;
}

bool DeepseekHarnessHost::dshHomeExists() const {
    const QString dshHome = m_options.environment.value(QStringLiteral("DSH_HOME"));
    // A non-empty DSH_HOME decides alone: if it is not a directory, the home directory is not
    // tried.
    if (!dshHome.isEmpty()) return QFileInfo(dshHome).isDir();
    // USERPROFILE is consulted only when HOME is absent; a HOME that is set but empty gives false.
    const QString home = m_options.environment.contains(QStringLiteral("HOME"))
                             ? m_options.environment.value(QStringLiteral("HOME"))
                             : m_options.environment.value(QStringLiteral("USERPROFILE"));
    if (home.isEmpty()) return false;
    return QFileInfo(home + QStringLiteral("/.dsh")).isDir();
}

// Asks the system's `which` in the host's environment, for at most 8 seconds. An error, a non-zero
// exit code or blank output all mean not found.
QCoro::Task<std::optional<QString>> DeepseekHarnessHost::which() {
    QCoro::Task<ProcessRunResult> running =
        runProcess({QStringLiteral("which"), {QStringLiteral("dsh")}, {}, m_options.environment},
                   std::chrono::seconds(8), m_options.scheduler, {.bounds = m_options.bounds});
    const ProcessRunResult found = co_await running;
    if (found.error || found.exitCode != 0) co_return std::nullopt;
    const QString line = firstMeaningfulLine(found.standardOutput);
    if (line.isEmpty()) co_return std::nullopt;
    co_return line;
}

// Tries the sources in order of trust: the owner's path, `which`, the npx cache, and last the path
// remembered from an earlier search. Fresh finds are remembered; the manual path is returned
// without being stored again.
QCoro::Task<std::optional<QString>> DeepseekHarnessHost::resolveExecutable() {
    HostExecutableStore store(m_options.preferences);
    const auto [manual, remembered] = store.pathsFor(kHostId);
    if (manual && !manual->isEmpty() && QFileInfo::exists(*manual)) co_return manual;
    QCoro::Task<std::optional<QString>> looking = which();
    if (std::optional<QString> found = co_await looking) {
        store.rememberPath(kHostId, found);
        co_return found;
    }
    if (const std::optional<QString> root = npxCacheRoot(m_options.environment)) {
        if (std::optional<QString> cached = npxCachedBinary(*root)) {
            store.rememberPath(kHostId, cached);
            co_return cached;
        }
    }
    // Read before the search, so this is the earlier find; it may have been removed since, hence
    // the test.
    if (remembered && QFileInfo::exists(*remembered)) co_return remembered;
    co_return std::nullopt;
}

// Composes the command for the hint. The quotes keep a path with spaces in one piece, as in
// `"/opt/my tools/dsh" web`. Without a program, an existing dsh home suggests earlier use and
// gives the npx command; with neither, the result is empty and the hint becomes install.
QCoro::Task<std::optional<QString>> DeepseekHarnessHost::startCommand() {
    QCoro::Task<std::optional<QString>> resolving = resolveExecutable();
    if (const std::optional<QString> program = co_await resolving)
        co_return u'"' + *program + QStringLiteral("\" web");
    if (dshHomeExists()) co_return kDshNpxCommand;
    co_return std::nullopt;
}

}  // namespace ostrel
