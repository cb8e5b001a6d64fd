// The scheduling side of the local agent connection: which turn runs when, and in which chat.
#include "app/core/models/ask_marker.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/channel/agent_commands.h"
#include "app/features/local_agents/logic/channel/ask_registry.h"
#include "app/features/local_agents/logic/channel/chat_prompts.h"
#include "app/features/local_agents/logic/channel/local_agent_connection_impl.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/clock.h"

#include <QFileInfo>

namespace ostrel {

namespace {

const Logger agentTurnsLog(QStringLiteral("local_agent.turns"));

}  // namespace

// Returns at once when a handle is set, else waits up to the bound for one to be published. A
// timeout or failure is swallowed, so the caller has to test stopHandle again afterwards, as
// cancelCurrentTurn does.
QCoro::Task<void> InFlightTurn::awaitStopHandle(Scheduler& scheduler, std::chrono::milliseconds bound) {
    if (stopHandle) co_return;
    // The completion is copied into the coroutine, so the wait does not depend on the member once
    // it is suspended.
    const SharedCompletion<void> published = handlePublished;
    try {
        auto waiting = published.waitFor(scheduler, bound);
        co_await waiting;
    } catch (const std::exception&) {
        // No handle within the wait: the host cannot stop its turn.
    }
}

// Needs a stopHandle that is set; cancelCurrentTurn tests it before calling. Failures are logged
// and go no further, so the caller still reaches its reply to the chat.
QCoro::Task<void> InFlightTurn::endTree() {
    // A local copy keeps the action alive while it is awaited, whatever happens to the member
    // meanwhile.
    const HostCancelAction stop = stopHandle;
    try {
        auto ending = stop();
        co_await std::move(ending);
    } catch (...) {
        agentTurnsLog.w(QStringLiteral("the stop handle failed"), std::current_exception());
    }
}

// The returned completion is what runScheduled waits on; the other callers here drop it and do not
// wait for their turn.
SharedCompletion<void> LocalAgentConnectionImpl::enqueue(const QString& chatId, ChatTurnQueue::Task task) {
    return m_queue.enqueue(chatId, std::move(task));
}

namespace {

/// A message's turn, and then its record goes, unless the connection ended first: what it left
/// waiting is told by the end of the connection or after the next start.
QCoro::Task<void> runOnRecord(ChatTurnQueue::Task task, std::shared_ptr<RunningTurnsRecord> record,
                              RunningTurnEntry entry, AliveToken alive, std::function<bool()> disposed) {
    // The failure is held back so that the record is ended on this path too, then rethrown to the
    // queue.
    std::exception_ptr failure;
    try {
        auto running = task();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // The token must be tested first: disposed() reads the connection through a captured pointer,
    // which is only valid while the connection exists.
    if (alive && !disposed()) record->end(entry.agentId, entry.chatId, entry.messageId);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Puts the message on record and queues its turn under the same chat. Records are keyed by message
// id, so a message without one is queued with no record.
void LocalAgentConnectionImpl::enqueueMessage(const AcceptedInbound& message, ChatTurnQueue::Task task,
                                              const QString& replacing) {
    if (m_disposed || message.messageId.isEmpty()) {
        // No new entry will take the place of the replaced one on this path, so it is ended here
        // or it would stay on record as waiting.
        if (!replacing.isEmpty()) m_runningTurns->end(m_binding.agentId, message.chatId, replacing);
        enqueue(message.chatId, std::move(task));
        return;
    }
    const RunningTurnEntry entry{.agentId = m_binding.agentId,
                                 .chatId = message.chatId,
                                 .isGroup = message.isGroup,
                                 .messageId = message.messageId,
                                 .text = message.text,
                                 .queued = true};
    // Written before the task is queued, so the entry is there by the time runOnRecord ends it.
    m_runningTurns->queue(entry, replacing);
    const std::shared_ptr<RunningTurnsRecord> record = m_runningTurns;
    // The lambda holds its own share of the record. The alive token is taken when the queue starts
    // the task, and runOnRecord takes its arguments by value, so its coroutine does not lean on
    // the lambda's captures.
    enqueue(message.chatId, [this, record, entry, task = std::move(task)]() {
        return runOnRecord(task, record, entry, m_alive.token(), [this] { return m_disposed; });
    });
}

// Keeps one entry per chat for a batch still being collected. With m1 and then m2 in a chat, m1 is
// queued first, m2 then replaces it, and the map holds m2 until onGroupFlush takes it. Messages
// meant for others are left out because runGroup gives a batch made up of them no turn.
void LocalAgentConnectionImpl::recordPendingGroup(const AcceptedInbound& message) {
    if (m_disposed || message.messageId.isEmpty() || batchIsAllAddressedToOthers({message}, m_binding.userId)) return;
    m_runningTurns->queue(RunningTurnEntry{.agentId = m_binding.agentId,
                                           .chatId = message.chatId,
                                           .isGroup = true,
                                           .messageId = message.messageId,
                                           .text = message.text},
                          m_pendingGroupRecords.value(message.chatId));
    m_pendingGroupRecords.insert(message.chatId, message.messageId);
}

// Taking the id also clears the map entry, so a second call for the same chat finds an empty id
// and does nothing.
void LocalAgentConnectionImpl::forgetPendingGroup(const QString& chatId) {
    const QString messageId = m_pendingGroupRecords.take(chatId);
    if (!messageId.isEmpty()) m_runningTurns->end(m_binding.agentId, chatId, messageId);
}

// An event has no trigger message and no wokenBy, so runAdmittedTurn neither asks the brake nor
// keeps a running record for it.
void LocalAgentConnectionImpl::enqueueEventTurn(const QString& chatId, bool isGroup, QString prompt,
                                                QString typingPeer) {
    TurnSpec plan;
    plan.prompt = std::move(prompt);
    plan.scope = McpTurnScope{chatId, isGroup, std::nullopt, false};
    plan.typingPeer = std::move(typingPeer);
    enqueue(chatId, [this, plan]() { return runAdmittedTurn(plan); });
}

SpeakerProfile LocalAgentConnectionImpl::profileOf(const AcceptedInbound& message) const {
    return SpeakerProfile{message.senderId, message.senderName, message.senderId == m_binding.ownerId, false};
}

// Without media, or without a landing function, the result is an empty list and the turn goes on
// with no files.
QCoro::Task<QList<LandedMedia>> LocalAgentConnectionImpl::land(QList<InboundMedia> media) {
    if (media.isEmpty() || !m_deps.landMedia) co_return QList<LandedMedia>();
    auto landing = m_deps.landMedia(std::move(media), m_binding.userId);
    co_return co_await std::move(landing);
}

// Archives the files one by one, then appends a single entry that names them all. Archiving has to
// come first because the entry carries what each archive call returned. If the connection goes
// away in between, nothing is appended.
QCoro::Task<void> LocalAgentConnectionImpl::recordInbound(AcceptedInbound message, QList<LandedMedia> landed) {
    const AliveToken alive = m_alive.token();
    TranscriptEntry entry;
    entry.ts = m_transcripts->stamp();
    entry.id = message.messageId;
    entry.from = message.senderId;
    entry.name = message.senderName;
    entry.role = message.senderId == m_binding.ownerId ? TranscriptRole::owner : TranscriptRole::other;
    entry.text = message.text;
    for (const LandedMedia& file : landed) {
        // A file without a name takes that of its landed path: "/tmp/x/cat.png" gives "cat.png".
        const QString name = file.media.name.isEmpty() ? QFileInfo(file.localPath).fileName() : file.media.name;
        auto archiving = m_transcripts->archiveMedia(message.chatId, message.messageId, name, file.localPath);
        const std::optional<QString> stored = co_await std::move(archiving);
        if (!alive) co_return;
        entry.files.push_back(TranscriptFile{name, stored, QFileInfo(file.localPath).size()});
    }
    auto appending = m_transcripts->append(message.chatId, std::move(entry));
    co_await std::move(appending);
    if (!alive) co_return;
    if (m_setup.retainInbound) m_setup.retainInbound(message.chatId, message.senderName, message.text);
}

// The excluded ids are the messages being answered. They are already in the transcript when this
// runs and also stand in the prompt, so without the filter the program would see them twice.
QCoro::Task<QString> LocalAgentConnectionImpl::recentWindow(QString chatId, QStringList excluded) {
    auto reading = m_transcripts->recent(chatId, TranscriptStore::kDefaultBudgetChars);
    QList<TranscriptEntry> entries = co_await std::move(reading);
    entries.removeIf([&](const TranscriptEntry& entry) { return excluded.contains(entry.id); });
    co_return renderRecentTranscript(entries, chatId);
}

// Direct, group, event and wake turns all end up here. It asks the brake, publishes the turn in
// m_inFlight so that it can be stopped, runs it through m_deps.runTurn, then settles the record
// and the map before passing on a failure.
QCoro::Task<void> LocalAgentConnectionImpl::runAdmittedTurn(TurnSpec plan) {
    // The connection may have been disposed while the turn waited in the queue or its files were
    // landing.
    if (m_disposed) co_return;
    // Only turns woken by a sender pass the brake. With no isLocalAgentUser function the sender
    // counts as not being a local agent. A refused turn leaves before anything is published or put
    // on record.
    if (plan.wokenBy) {
        const bool fromLocalAgent = m_setup.isLocalAgentUser && m_setup.isLocalAgentUser(*plan.wokenBy);
        if (!m_brake.admit(plan.scope.chatId, fromLocalAgent)) co_return;
    }
    const AliveToken alive = m_alive.token();
    // Copied out, like the entry below, because plan is moved into runTurn and the chat id is
    // still needed afterwards.
    const QString chatId = plan.scope.chatId;
    const auto inFlight = std::make_shared<InFlightTurn>();
    inFlight->isGroup = plan.scope.isGroup;
    m_inFlight.insert(chatId, inFlight);
    // A turn that answers a message is on record while it runs; the app's end cannot cut it short
    // unnoticed.
    const std::shared_ptr<RunningTurnsRecord> record = plan.scope.triggerMessageId ? m_runningTurns : nullptr;
    const RunningTurnEntry entry{.agentId = m_binding.agentId,
                                 .chatId = chatId,
                                 .isGroup = plan.scope.isGroup,
                                 .messageId = plan.scope.triggerMessageId.value_or(QString()),
                                 .text = plan.messageText};
    if (record) record->begin(entry);
    std::exception_ptr failure;
    try {
        auto running = m_deps.runTurn(*this, std::move(plan), inFlight);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // The local shared pointer keeps the record usable even when the connection is gone, and alive
    // is tested before its members are read. A turn cut off because the owner left is marked as
    // stopped at sign-out; other endings, failures included, remove the entry.
    if (record && alive && m_disposed && m_ownerLeft)
        record->stoppedAtSignOut(entry.agentId, entry.chatId, entry.messageId);
    else if (record)
        record->end(entry.agentId, entry.chatId, entry.messageId);
    if (!alive) co_return;
    // Another turn may have been published for this chat meanwhile; comparing pointers keeps this
    // one from removing it.
    if (m_inFlight.value(chatId) == inFlight) m_inFlight.remove(chatId);
    m_lastTurnAt = QDateTime::fromMSecsSinceEpoch(m_deps.scheduler->nowMs());
    if (failure) std::rethrow_exception(failure);
}

// The order matters: files land first because the transcript entry lists them, and the message is
// recorded before the window is read. After each wait the token is tested, since the next step
// uses members of the connection.
QCoro::Task<void> LocalAgentConnectionImpl::runDirect(AcceptedInbound message) {
    // The message may have been recalled while its turn was waiting in the queue.
    if (m_recalledIds.contains(message.messageId)) co_return;
    const AliveToken alive = m_alive.token();
    // Only the owner's text is tried as a command; the same words from another sender go on as an
    // ordinary prompt.
    if (message.senderId == m_binding.ownerId) {
        if (const std::optional<AgentCommand> command = parseAgentCommand(message.text)) {
            // A command never reaches the program and stays out of the transcript.
            if (m_deps.runCommand) {
                auto running = m_deps.runCommand(*this, *command, message);
                co_await std::move(running);
            }
            co_return;
        }
    }
    auto landing = land(message.media);
    const QList<LandedMedia> landed = co_await std::move(landing);
    if (!alive) co_return;
    auto recording = recordInbound(message, landed);
    co_await std::move(recording);
    if (!alive) co_return;
    auto windowing = recentWindow(message.chatId, {message.messageId});
    QString history = co_await std::move(windowing);
    if (!alive) co_return;

    TurnSpec plan;
    plan.prompt = renderDirectPrompt(landed, message, QDateTime::fromMSecsSinceEpoch(m_deps.scheduler->nowMs()),
                                     m_binding.userId, profileOf(message));
    // Judged by what the message carried, so it is true even when landing returned no file.
    plan.hasAttachments = !message.media.isEmpty();
    plan.scope = McpTurnScope{message.chatId, false, message.messageId, false};
    plan.typingPeer = message.senderId;
    plan.wokenBy = message.senderId;
    plan.messageText = message.text;
    plan.history = std::move(history);
    for (const LandedMedia& file : landed) plan.readablePaths.push_back(file.localPath);
    auto running = runAdmittedTurn(std::move(plan));
    co_await std::move(running);
}

// A batch that gets no turn still has to give up its pending record, or the message would stay on
// record as waiting.
void LocalAgentConnectionImpl::onGroupFlush(const QString& chatId, QList<AcceptedInbound> batch) {
    if (m_disposed || m_groupSettings.forChat(chatId).muted || batch.isEmpty()) {
        forgetPendingGroup(chatId);
        return;
    }
    // The batch is answered as its last message, which takes the place of the one on record.
    enqueueMessage(batch.last(), [this, chatId, batch]() { return runGroup(chatId, batch); },
                   m_pendingGroupRecords.take(chatId));
}

QCoro::Task<void> LocalAgentConnectionImpl::runGroup(QString chatId, QList<AcceptedInbound> batch) {
    // Recalled messages drop out one by one and the rest are still answered. The last message may
    // then differ from the one enqueueMessage recorded; runOnRecord and runAdmittedTurn each end
    // the id they put on record.
    if (!m_recalledIds.isEmpty())
        batch.removeIf([this](const AcceptedInbound& message) { return m_recalledIds.contains(message.messageId); });
    if (batch.isEmpty()) co_return;
    if (batchIsAllAddressedToOthers(batch, m_binding.userId)) co_return;
    const AliveToken alive = m_alive.token();
    bool mentioned = false;
    QList<InboundMedia> media;
    QStringList ids;
    for (const AcceptedInbound& message : batch) {
        mentioned = mentioned || message.mentionsUs;
        media.append(message.media);
        ids.push_back(message.messageId);
    }
    // One mention anywhere in the batch is enough to bring in the earlier lines; otherwise the
    // prompt gets none.
    const QStringList prior = mentioned ? priorLines(chatId) : QStringList();

    // The media of the whole batch land in one call; the loop below hands each file back to the
    // message whose media list contains it.
    auto landing = land(media);
    const QList<LandedMedia> landed = co_await std::move(landing);
    if (!alive) co_return;
    // Each message is recorded before the next begins, so the transcript keeps the order of the
    // batch.
    for (const AcceptedInbound& message : batch) {
        QList<LandedMedia> own;
        for (const LandedMedia& file : landed) {
            if (message.media.contains(file.media)) own.push_back(file);
        }
        auto recording = recordInbound(message, own);
        co_await std::move(recording);
        if (!alive) co_return;
    }
    auto windowing = recentWindow(chatId, ids);
    QString history = co_await std::move(windowing);
    if (!alive) co_return;

    QHash<QString, SpeakerProfile> profiles;
    // A sender with several messages gets one profile, and the latest replaces earlier ones, so a
    // changed name shows in its newest form.
    for (const AcceptedInbound& message : batch) profiles.insert(message.senderId, profileOf(message));
    const AcceptedInbound& last = batch.last();
    TurnSpec plan;
    plan.prompt = renderGroupPrompt(landed, batch, QDateTime::fromMSecsSinceEpoch(m_deps.scheduler->nowMs()),
                                    m_binding.userId, prior, profiles);
    plan.hasAttachments = !media.isEmpty();
    // The last message stands for the whole batch: it is the trigger on record, and the brake
    // judges its sender alone.
    plan.scope = McpTurnScope{chatId, true, last.messageId, false};
    plan.typingPeer = chatId;
    plan.wokenBy = last.senderId;
    plan.messageText = last.text;
    plan.history = std::move(history);
    for (const LandedMedia& file : landed) plan.readablePaths.push_back(file.localPath);
    auto running = runAdmittedTurn(std::move(plan));
    co_await std::move(running);
}

// True means the message was queued or had been taken before, not that its turn has run; false
// means there is no live session to take it.
QCoro::Task<bool> LocalAgentConnectionImpl::runOwnerTurn(QString text, QString messageId, QString replyToId,
                                                         QString senderName) {
    if (m_disposed || !m_session) co_return false;
    // A repeated id reports success without a second turn. An empty id cannot be recognised, so
    // such a message is queued each time.
    if (!messageId.isEmpty() && !m_handledIds.insert(messageId)) co_return true;
    AcceptedInbound message;
    message.messageId = messageId;
    message.chatId = m_binding.conversationId;
    message.senderId = m_binding.ownerId;
    message.senderName = senderName;
    message.text = text;
    message.mentionsUs = true;
    if (!replyToId.isEmpty()) message.replyToMessageId = replyToId;
    rememberLastInbound(message);
    enqueueMessage(message, [this, message]() { return runDirect(message); });
    co_return true;
}

// Unlike runOwnerTurn, this returns only after the queued wake has finished, behind whatever the
// chat already had waiting.
QCoro::Task<void> LocalAgentConnectionImpl::runScheduled(std::optional<QString> text, QStringList missedWhileOffline) {
    if (m_disposed || m_binding.conversationId.isEmpty()) co_return;
    SharedCompletion<void> done = enqueue(m_binding.conversationId, [this, text, missedWhileOffline]() {
        return runWake(text, missedWhileOffline);
    });
    auto waiting = done.wait();
    co_await waiting;
}

QCoro::Task<void> LocalAgentConnectionImpl::runWake(std::optional<QString> task, QStringList missed) {
    const AliveToken alive = m_alive.token();
    // The schedule is read when the turn starts, not when it is queued, so changes made during the
    // wait count. An empty onWake is passed on as no instruction at all.
    auto reading = OstrelDir::readSchedule(workspaceRoot());
    const AgentSchedule schedule = co_await std::move(reading);
    if (!alive) co_return;
    TurnSpec plan;
    plan.prompt = renderWakePrompt(missed, QDateTime::fromMSecsSinceEpoch(m_deps.scheduler->nowMs()), task,
                                   schedule.onWake.isEmpty() ? std::nullopt : std::optional<QString>(schedule.onWake));
    plan.scope = McpTurnScope{m_binding.conversationId, false, std::nullopt, false};
    plan.typingPeer = m_binding.ownerId;
    auto running = runAdmittedTurn(std::move(plan));
    co_await std::move(running);
}

// Stops the running turn of a chat and answers there with the outcome. Turns still queued are left
// alone; their number is part of the reply.
QCoro::Task<AgentStopOutcome> LocalAgentConnectionImpl::cancelCurrentTurn(QString chatId) {
    const AliveToken alive = m_alive.token();
    const bool isGroup = false;
    // This shared pointer keeps the turn valid across the waits below, even after runAdmittedTurn
    // takes it out of the map.
    const std::shared_ptr<InFlightTurn> turn = m_inFlight.value(chatId);
    if (!turn) {
        sendText(chatId, isGroup, renderNothingToStop(texts()));
        co_return AgentStopOutcome::nothingRunning;
    }
    if (!turn->stopHandle) {
        // No handle within the wait: the host cannot stop its turn, answered below.
        auto waiting = turn->awaitStopHandle(*m_deps.scheduler, stopHandleWait);
        co_await std::move(waiting);
        if (!alive) co_return AgentStopOutcome::nothingRunning;
        // During the wait the turn may have ended, or ended and been followed by another. In both
        // cases the pointer differs, and the newer turn must not be stopped in its place.
        if (m_inFlight.value(chatId) != turn) {
            sendText(chatId, isGroup, renderNothingToStop(texts()));
            co_return AgentStopOutcome::nothingRunning;
        }
    }
    if (!turn->stopHandle) {
        sendText(chatId, isGroup, renderStopUnsupported(m_setup.host->displayName(), texts()));
        co_return AgentStopOutcome::unsupported;
    }
    // Set before endTree suspends, so whoever shares this InFlightTurn finds the flag already
    // there when the program ends.
    turn->cancelled = true;
    // A card still waiting for the owner is settled by the stop's own message, not by a reply
    // saying nobody answered.
    const std::optional<QString> stoppedAsk = m_asks->stopPending();
    auto ending = turn->endTree();
    co_await std::move(ending);
    // The turn was stopped, but the connection that would send the reply is gone, so only the
    // outcome is returned.
    if (!alive) co_return AgentStopOutcome::stopped;
    const QString stopped = renderStopped(m_queue.queuedCount(chatId), texts());
    // With no open card one text is enough, and a card in this same chat is settled by that same
    // message. A stop given in another chat sends two: the plain text there, and the card's reply
    // in the owner's conversation.
    if (!stoppedAsk) {
        sendText(chatId, isGroup, stopped);
    } else if (chatId == m_binding.conversationId) {
        sendText(chatId, isGroup, renderAskReply(*stoppedAsk, QStringLiteral("stopped"), stopped));
    } else {
        sendText(chatId, isGroup, stopped);
        sendText(m_binding.conversationId, false, renderAskReply(*stoppedAsk, QStringLiteral("stopped"), stopped));
    }
    co_return AgentStopOutcome::stopped;
}

}  // namespace ostrel
