/*
 * Turns a text from the owner into one outcome: a greeting choice, an answer to a pending ask, a
 * message for a session, a project start, a delivery to the main agent, or a receipt saying what
 * to quote. Ids returned by m_send are kept in m_sent, so a later quote leads back to its session,
 * ask or project. What sessions should read goes into m_inbox. persist() reports changes through a
 * hook, and snapshotState and restoreState carry the state over a restart. Coroutines that use
 * members after a wait check an alive token first.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"

#include "app/core/models/ask_marker.h"
#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"

#include <QRegularExpression>
#include <algorithm>

namespace ostrel {

// One card or open question waiting for the owner. It lives in m_pending until a reply or its
// timer takes it out. With onDecision set the outcome goes to that callback; otherwise the session
// gets the answer itself.
struct MachineChannelController::PendingAsk {
    QString id;
    QString sessionId;
    QStringList options;
    ScopedTimer timer;
    qint64 expiresAtMs = 0;
    int patienceMinutes = 0;
    OnDecision onDecision;
    // Set for decision cards only. It is saved in place of the callback, which cannot be stored,
    // and restoreState recognises such cards by it.
    std::optional<QString> decisionLabel;
};

namespace {

const Logger machineControllerLog(QStringLiteral("machine_channel.controller"));

QString noAnswerText(const QString& askId, int minutes) {
    return QStringLiteral("NO_ANSWER: your question (ask %1) expired after %2 minutes with no reply. Never treat "
                          "silence as consent — if work was waiting on it, stop at a safe point and notify a handover.")
        .arg(askId)
        .arg(minutes);
}

QString cancelledByRestartText(const QString& label, const QString& askId) {
    return QStringLiteral("CANCELLED: the approval card for your %1 request (ask %2) was invalidated by an app restart. "
                          "Nothing was exported or applied — call the tool again if you still need it.")
        .arg(label, askId);
}

// Rounds down: 90 seconds give 1 minute, and anything under a minute gives 0.
int wholeMinutes(std::chrono::milliseconds duration) {
    return int(std::chrono::duration_cast<std::chrono::minutes>(duration).count());
}

}  // namespace

QString cleanTrailingPunctuation(const QString& text) {
    // White space spelled out as Unicode classes: QRegularExpression's \s is ASCII-only by default.
    static const QRegularExpression trailing(
        QStringLiteral("[。．.!！~～、，,\\t\\n\\x{0B}\\f\\r\\x{85}\\p{Z}]+$"));
    // Only the run at the very end goes, so "1。" becomes "1" and "v1.2!" becomes "v1.2". This lets
    // a reply typed with a full stop still match an option number or label.
    QString cleaned = text;
    cleaned.remove(trailing);
    return cleaned.trimmed();
}

MachineChannelController::MachineChannelController(QString label, Send send,
                                                   std::shared_ptr<const MachineChannelCopy> copy, MachineInbox& inbox,
                                                   SessionPresence& presence, MachineChannelControllerHooks hooks,
                                                   std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent),
      m_label(std::move(label)),
      m_send(std::move(send)),
      m_copy(std::move(copy)),
      m_inbox(inbox),
      m_presence(presence),
      m_hooks(std::move(hooks)),
      m_scheduler(std::move(scheduler)) {}

// Coroutines still waiting on a send or a hook see the dead token when they resume and leave the
// members alone.
MachineChannelController::~MachineChannelController() { m_alive.kill(); }

void MachineChannelController::dispose() {
    // The asks are dropped without an answer to their sessions and without persist(), so shutting
    // down is not reported as a change of state.
    for (const std::shared_ptr<PendingAsk>& ask : m_pending) ask->timer.cancel();
    m_pending.clear();
}

// ---- small helpers ------------------------------------------------------------------------------

std::optional<QString> MachineChannelController::originOf(const QString& label, const QString& sessionId) const {
    // Joins what is known: label "build" with short code "a1b2" gives "build · a1b2", one of them
    // alone is used as it is, and with neither there is no origin line.
    const QString code = sessionShortCode(sessionId);
    if (label.isEmpty() && code.isEmpty()) return std::nullopt;
    if (label.isEmpty()) return code;
    if (code.isEmpty()) return label;
    return label + QStringLiteral(" · ") + code;
}

QString MachineChannelController::labelOf(const QString& sessionId) const {
    if (const std::optional<PresentSession> session = m_presence.byId(sessionId))
        return session->label() + QLatin1Char(' ') + sessionShortCode(sessionId);
    return sessionShortCode(sessionId);
}

void MachineChannelController::persist() const {
    if (m_hooks.onDirty) m_hooks.onDirty();
}

void MachineChannelController::remember(const QString& messageId, const QString& sessionId,
                                        const std::optional<QString>& askId) {
    // A message without an id can never be matched by a quote, so there is nothing to keep.
    if (messageId.isEmpty()) return;
    // The ask id is stored next to the session id because route tries the ask first and turns to
    // the session once the ask is no longer pending.
    m_sent.insertAsNewest(messageId, SentRef{sessionId, askId, std::nullopt});
    trimSent();
    persist();
}

void MachineChannelController::rememberProject(const QString& messageId, const QString& cwd) {
    if (messageId.isEmpty()) return;
    // The session id stays empty here; the folder is what tells route to start a project when this
    // message is quoted.
    m_sent.insertAsNewest(messageId, SentRef{QString(), std::nullopt, cwd});
    trimSent();
    persist();
}

void MachineChannelController::trimSent() {
    while (m_sent.size() > maxSentRefs) m_sent.remove(m_sent.oldestKey());
}

void MachineChannelController::sendQuietly(const QString& text) {
    const Send send = m_send;
    // The sender and the text are passed as arguments, not captured: a coroutine keeps its
    // parameters in its own frame, while captures would vanish with this temporary lambda at the
    // first wait. A failed send is only logged, so callers get no sign of it.
    fireAndForget(
        [](Send sender, QString body) -> QCoro::Task<void> {
            try {
                auto sending = sender(std::move(body));
                co_await std::move(sending);
            } catch (const std::exception&) {
                machineControllerLog.w(QStringLiteral("a message to the owner was not sent"), std::current_exception());
            }
        }(send, text),
        QStringLiteral("machine_channel.controller.send"));
}

// ---- routing ------------------------------------------------------------------------------------

bool MachineChannelController::onOwnerText(const QString& text, const QString& messageId,
                                           const std::optional<QString>& replyToId, const QString& senderName) {
    return route(text, false, messageId, replyToId, senderName);
}

bool MachineChannelController::routeForHost(const QString& text, const std::optional<QString>& replyToId) {
    // The empty message id and sender name are not needed, because with fromHost set fallthrough
    // never delivers to the main agent.
    return route(text, true, QString(), replyToId, QString());
}

bool MachineChannelController::route(const QString& text, bool fromHost, const QString& messageId,
                                     const std::optional<QString>& replyToId, const QString& senderName) {
    // A card reply carries the id of its card, so it is settled before any guess from the wording
    // or the quote. The greeting has its own id and is not in m_pending, hence the separate check.
    if (const std::optional<AskReplyMarker> marker = parseAskReplyMarker(text)) {
        if (m_greetingId && marker->id == *m_greetingId) {
            resolveGreeting(stripAskMarkers(text).trimmed());
            return true;
        }
        const std::shared_ptr<PendingAsk> ask = takePending(marker->id);
        // The ask was already answered, has expired or is unknown. The owner is told so, and the
        // text counts as handled instead of reaching a session.
        if (!ask) {
            sendQuietly(m_copy->staleCard());
            return true;
        }
        persist();
        resolve(ask, stripAskMarkers(text));
        return true;
    }
    const QString body = stripAskMarkers(text).trimmed();
    // Nothing is left after the markers are stripped. This and a host text meant for the main
    // agent are the cases reported as not handled.
    if (body.isEmpty()) return false;
    // An open greeting claims a matching text before quotes and pending asks are looked at, so a
    // plain "1" answers the greeting. That is why post and postDecision retire the greeting before
    // they send a card.
    if (m_greetingId && greetingChoice(body)) {
        resolveGreeting(body);
        return true;
    }
    const bool quoting = replyToId && !replyToId->isEmpty();
    if (quoting) {
        const SentRef* found = m_sent.find(*replyToId);
        // Returns at once, so a quote of an unknown message is never taken as the answer to a lone
        // pending ask, even if its text is "1".
        if (!found) return fallthrough(text, fromHost, messageId, replyToId, senderName, Miss::unknownQuote);
        // Copied because the pointer leads into m_sent, which later sends can change or trim.
        const SentRef ref = *found;
        if (ref.askId) {
            // If the quoted ask is no longer pending, the text goes on below as an ordinary
            // message to the session that asked.
            if (const std::shared_ptr<PendingAsk> ask = takePending(*ref.askId)) {
                persist();
                resolve(ask, body);
                return true;
            }
        }
        // Checked after the asks, so the owner can still answer questions while owner messages are
        // off. A missing hook counts as off.
        if (!(m_hooks.ownerMessagesOn && m_hooks.ownerMessagesOn())) {
            receiptWithStatus(m_copy->inboundOffNotice(), false);
            return true;
        }
        if (ref.projectCwd) {
            fireAndForget(startProject(*ref.projectCwd, body), QStringLiteral("machine_channel.controller.start"));
            return true;
        }
        if (!ref.sessionId.isEmpty()) {
            forward(ref.sessionId, body);
            return true;
        }
    }
    // A reply without a usable quote is matched only when exactly one ask waits; with two, "1"
    // could mean either. The text must also be an option number or an exact label, so ordinary
    // chat is not taken for an answer.
    if (m_pending.size() == 1) {
        const std::shared_ptr<PendingAsk> only = m_pending.front();
        const QString cleaned = cleanTrailingPunctuation(body);
        if (parseChoice(cleaned, int(only->options.size())) || only->options.contains(cleaned)) {
            // The ask leaves m_pending before it is resolved, so its timer or a second reply can
            // no longer find it; the local pointer keeps it alive.
            takePending(only->id);
            persist();
            resolve(only, body);
            return true;
        }
    }
    const bool on = m_hooks.ownerMessagesOn && m_hooks.ownerMessagesOn();
    return fallthrough(text, fromHost, messageId, replyToId, senderName, on ? Miss::quoteGuide : Miss::offNotice);
}

void MachineChannelController::forward(const QString& sessionId, const QString& body) {
    // The message is in the inbox before the session is woken, so a session that reads at once
    // finds it.
    m_inbox.leaveFor(sessionId, body);
    sendQuietly(m_copy->forwardedTo(labelOf(sessionId)));
    if (m_hooks.wakeSession) m_hooks.wakeSession(sessionId);
    if (m_hooks.onForwarded) m_hooks.onForwarded(sessionId);
}

QCoro::Task<void> MachineChannelController::startProject(QString cwd, QString body) {
    const AliveToken alive = m_alive.token();
    bool created = false;
    if (m_hooks.startInProject) {
        auto starting = m_hooks.startInProject(cwd, body);
        // Stays false when there is no hook, and the owner then gets the same message as for a
        // failed start.
        created = co_await std::move(starting);
    }
    if (!alive) co_return;
    const QString project = projectLabelOf(cwd);
    sendQuietly(created ? m_copy->createdIn(project) : m_copy->createFailed(project));
}

bool MachineChannelController::fallthrough(const QString& text, bool fromHost, const QString& messageId,
                                           const std::optional<QString>& replyToId, const QString& senderName,
                                           Miss miss) {
    // With a main agent the text belongs to it. A host caller gets false and keeps the text for
    // itself, while a text from the owner's chat is delivered from here. Without a main agent both
    // end in the receipt for the miss.
    if (m_hooks.hasMainAgent && m_hooks.hasMainAgent()) {
        if (fromHost) return false;
        fireAndForget(deliverOrMiss(text, messageId, replyToId, senderName, miss),
                      QStringLiteral("machine_channel.controller.main_agent"));
        return true;
    }
    runMiss(miss);
    return true;
}

QCoro::Task<void> MachineChannelController::deliverOrMiss(QString text, QString messageId,
                                                          std::optional<QString> replyToId, QString senderName,
                                                          Miss miss) {
    const AliveToken alive = m_alive.token();
    bool delivered = false;
    if (m_hooks.deliverToMainAgent) {
        auto delivering = m_hooks.deliverToMainAgent(text, messageId, replyToId, senderName);
        delivered = co_await std::move(delivering);
    }
    // The receipt is only the fallback: the owner gets it when the main agent did not take the
    // text.
    if (alive && !delivered) runMiss(miss);
}

void MachineChannelController::runMiss(Miss miss) {
    switch (miss) {
    // The first two explain quoting and so bring messages that can be quoted. The off notice
    // brings none, since quoting a session would only produce the same notice.
    case Miss::quoteGuide: receiptWithStatus(m_copy->quoteGuide(), true); break;
    case Miss::unknownQuote: receiptWithStatus(m_copy->unknownQuote(), true); break;
    case Miss::offNotice: receiptWithStatus(m_copy->inboundOffNotice(), false); break;
    }
}

// ---- receipts -----------------------------------------------------------------------------------

void MachineChannelController::receiptWithStatus(const QString& text, bool anchors) {
    // Limits how much the owner is sent. Inside the repeat window the same text is dropped, and a
    // different text goes out alone, without the status or the anchors. The first receipt, or one
    // after the window, is sent in full.
    const qint64 now = m_scheduler->nowMs();
    const bool recent = m_lastReceiptText &&
                        now - m_lastReceiptAtMs < std::chrono::milliseconds(receiptRepeatWindow).count();
    if (recent && *m_lastReceiptText == text) return;
    m_lastReceiptText = text;
    // A different text restarts the window, but a dropped repeat does not, so repeating one
    // mistake cannot hold back its guide forever.
    m_lastReceiptAtMs = now;
    if (recent) {
        sendQuietly(text);
        return;
    }
    fireAndForget(sendReceiptWithStatus(text, anchors), QStringLiteral("machine_channel.controller.receipt"));
}

QCoro::Task<void> MachineChannelController::sendReceiptWithStatus(QString text, bool anchors) {
    const AliveToken alive = m_alive.token();
    const Send send = m_send;
    const std::shared_ptr<const MachineChannelCopy> copy = m_copy;
    try {
        const QList<PresentSession> sessions = m_presence.live(m_label);
        const QStringList projects = m_hooks.recentProjects ? m_hooks.recentProjects() : QStringList();
        // With no live session but some recent projects, the guide speaks of projects only, and
        // quoting one of the following messages starts work in that folder.
        if (anchors && sessions.isEmpty() && !projects.isEmpty()) {
            auto guiding = send(text + QStringLiteral("\n\n") + copy->projectAnchorGuide());
            co_await std::move(guiding);
            if (!alive) co_return;
            auto anchoring = sendProjectAnchors(projects);
            co_await std::move(anchoring);
            co_return;
        }
        if (anchors && !sessions.isEmpty()) {
            auto guiding = send(text + QStringLiteral("\n\n") + copy->anchorGuide());
            co_await std::move(guiding);
            if (!alive) co_return;
            // One message per session, each awaited before the next, so they arrive in list order
            // and every id is stored with its own session. If the controller goes away midway, the
            // rest are not sent.
            for (const PresentSession& session : sessions) {
                const std::optional<MachineSessionStats> stats =
                    m_hooks.readStats ? m_hooks.readStats(session) : std::nullopt;
                auto anchoring = send(anchorText(session, stats));
                const QString id = co_await std::move(anchoring);
                if (!alive) co_return;
                remember(id, session.id, std::nullopt);
            }
            if (projects.isEmpty()) co_return;
            auto tailing = send(copy->projectTailGuide());
            co_await std::move(tailing);
            if (!alive) co_return;
            auto anchoring = sendProjectAnchors(projects);
            co_await std::move(anchoring);
            co_return;
        }
        // Reached when anchors are not wanted or there is nothing to anchor. The whole status then
        // fits in one message, with session titles available to tell equal labels apart.
        const QStringList labels = disambiguateSessionLabels(sessions, [this](const PresentSession& session) {
            const std::optional<MachineSessionStats> stats =
                m_hooks.readStats ? m_hooks.readStats(session) : std::nullopt;
            return stats && stats->title ? *stats->title : QString();
        });
        auto sending = send(text + QStringLiteral("\n\n") + copy->status(labels, hasPending()));
        co_await std::move(sending);
    } catch (const std::exception&) {
        machineControllerLog.w(QStringLiteral("a receipt was not sent"), std::current_exception());
    }
}

QCoro::Task<void> MachineChannelController::sendProjectAnchors(QStringList projects) {
    const AliveToken alive = m_alive.token();
    const Send send = m_send;
    for (const QString& cwd : projects) {
        auto sending = send(projectLabelOf(cwd) + QLatin1Char('\n') + cwd);
        const QString id = co_await std::move(sending);
        if (!alive) co_return;
        // Stored as soon as the id is known, so this folder can be quoted while the later ones are
        // still being sent.
        rememberProject(id, cwd);
    }
}

QString MachineChannelController::anchorText(const PresentSession& session,
                                             const std::optional<MachineSessionStats>& stats) const {
    // The full session id is used only when both the label and the short code are empty, so an
    // anchor is never blank.
    QString text = originOf(session.label(), session.id).value_or(session.id);
    if (stats && stats->last) {
        // Working when the last activity is at most 10 minutes old (or in the future).
        const bool active = stats->last->toMSecsSinceEpoch() >= m_scheduler->nowMs() - 10 * 60 * 1000;
        text += QStringLiteral(" — ") + (active ? m_copy->anchorActive() : m_copy->anchorIdle());
    }
    if (stats && stats->title && !stats->title->isEmpty()) text += QLatin1Char('\n') + *stats->title;
    return text;
}

// ---- asks ---------------------------------------------------------------------------------------

std::shared_ptr<MachineChannelController::PendingAsk> MachineChannelController::takePending(const QString& askId) {
    // Finding and removing happen in one step, which lets a reply and the timer compete for an ask
    // without settling it twice: whichever comes second gets null.
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                 [&askId](const std::shared_ptr<PendingAsk>& ask) { return ask->id == askId; });
    if (it == m_pending.end()) return nullptr;
    std::shared_ptr<PendingAsk> ask = *it;
    m_pending.erase(it);
    return ask;
}

void MachineChannelController::addPending(std::shared_ptr<PendingAsk> ask) { m_pending.push_back(std::move(ask)); }

void MachineChannelController::startTimer(PendingAsk& ask, std::chrono::milliseconds after) {
    // The timer keeps the id, not the ask, so a late call simply finds nothing in m_pending. The
    // minutes are those first promised, used for the expiry text.
    const QString id = ask.id;
    const int minutes = ask.patienceMinutes;
    ask.timer = m_scheduler->singleShot(after, this, [this, id, minutes] { expire(id, minutes); });
}

void MachineChannelController::resolve(std::shared_ptr<PendingAsk> ask, const QString& reply) {
    // Callers have already taken the ask out of m_pending, so stopping the timer is the last tie
    // to cut.
    ask->timer.cancel();
    const QString cleaned = cleanTrailingPunctuation(reply);
    const std::optional<int> pick = parseChoice(cleaned, int(ask->options.size()));
    const int exact = int(ask->options.indexOf(cleaned));
    // A number wins over a label: if the options are themselves numbers, the reply counts as a
    // position. Neither match leaves the index empty, which means free text.
    const std::optional<int> index = pick ? pick : (exact >= 0 ? std::optional<int>(exact) : std::nullopt);
    QString answer;
    QString replyValue;
    QString acknowledgement;
    if (index) {
        const QString& option = ask->options.at(*index);
        // The index counts from 0 and the texts from 1, so index 1 gives "OWNER_PICKED option 2: "
        // and "choice:2".
        answer = QStringLiteral("OWNER_PICKED option %1: ").arg(*index + 1) + option;
        replyValue = QStringLiteral("choice:%1").arg(*index + 1);
        acknowledgement = m_copy->ackChoice(option);
    } else {
        // Free text is passed on with its punctuation; the cleaned form serves only for matching.
        answer = QStringLiteral("OWNER_SAID: ") + reply;
        replyValue = QStringLiteral("said");
        acknowledgement = m_copy->ackSaid();
    }
    if (ask->onDecision) {
        // The card settles before the decision runs, because the callback may take long and its
        // result goes to the session, not to the owner.
        sendQuietly(renderAskReply(ask->id, replyValue, acknowledgement));
        MachineDecision decision;
        // Only the first option approves. An empty index compares unequal to 0, so free text such
        // as "sure, go on" is not an approval; it reaches the callback as freeText. Decision cards
        // must therefore list the approving option first.
        decision.approved = index == 0;
        decision.freeText = index ? std::nullopt : std::optional<QString>(reply);
        decision.choice = index;
        fireAndForget(runDecision(ask, decision), QStringLiteral("machine_channel.controller.decision"));
        return;
    }
    // The session has the answer before the owner sees the card settle.
    if (!ask->sessionId.isEmpty()) {
        m_inbox.leaveFor(ask->sessionId, QStringLiteral("ANSWER to ask ") + ask->id + QStringLiteral(" — ") + answer);
        if (m_hooks.wakeSession) m_hooks.wakeSession(ask->sessionId);
    }
    sendQuietly(renderAskReply(ask->id, replyValue, acknowledgement));
}

QCoro::Task<void> MachineChannelController::runDecision(std::shared_ptr<PendingAsk> ask, MachineDecision decision) {
    const AliveToken alive = m_alive.token();
    const QString request = ask->decisionLabel.value_or(QStringLiteral("request"));
    QString text;
    try {
        auto deciding = ask->onDecision(decision);
        text = co_await std::move(deciding);
    } catch (...) {
        const QString error = describeException(std::current_exception());
        text = decision.expired
                   ? QStringLiteral("OWNER_ASSETS_ERROR: the expired %1 cleanup failed: %2. Nothing was exported or "
                                    "applied.")
                         .arg(request, error)
                   : QStringLiteral("OWNER_ASSETS_ERROR: the approved %1 failed while executing: %2. Nothing was "
                                    "exported or applied.")
                         .arg(request, error);
    }
    if (!alive || ask->sessionId.isEmpty()) co_return;
    m_inbox.leaveFor(ask->sessionId, text);
    // An expired decision leaves its text in the inbox without waking the session; only an answer
    // from the owner does that.
    if (!decision.expired && m_hooks.wakeSession) m_hooks.wakeSession(ask->sessionId);
}

void MachineChannelController::expire(const QString& askId, int minutes) {
    const std::shared_ptr<PendingAsk> ask = takePending(askId);
    // A reply took the ask first, so there is nothing left to expire.
    if (!ask) return;
    persist();
    if (ask->onDecision) {
        // The callback is run on expiry too, so that it can clean up what it had prepared for the
        // decision.
        fireAndForget(runDecision(ask, MachineDecision::expiry()), QStringLiteral("machine_channel.controller.expiry"));
        return;
    }
    if (!ask->sessionId.isEmpty()) m_inbox.leaveFor(ask->sessionId, noAnswerText(askId, minutes));
}

QCoro::Task<std::optional<QString>> MachineChannelController::post(MachineAsk ask) {
    const AliveToken alive = m_alive.token();
    // The result is empty on success and a SEND_FAILED text otherwise. Exceptions from the steps
    // below are turned into that text, so the caller has one way to learn of a failure.
    try {
        // The greeting must be closed before the card appears, or a plain "1" meant for the card
        // would be taken as the greeting's choice. If this send fails, the question is not sent
        // either.
        auto retiring = retireGreeting(m_copy->greetingRetired());
        co_await std::move(retiring);
        if (!alive) co_return QStringLiteral("SEND_FAILED: the machine channel stopped");
        const QString id = mintAskId(m_scheduler->clock());
        const int minutes = wholeMinutes(ask.patience);
        const std::optional<QString> origin = originOf(ask.sourceLabel, ask.sessionId);
        QString text;
        if (ask.options.isEmpty()) {
            // An open question has no card and so no marker in the reply; the owner answers it by
            // quoting the message, which remember ties to the ask below.
            text = m_copy->openAskHint(ask.question);
            if (origin) text += QStringLiteral("\n\n") + *origin;
        } else {
            QList<AskOption> options;
            for (int i = 0; i < ask.options.size(); ++i)
                options.push_back(AskOption{ask.options.at(i), ask.dangerIndices.contains(i)});
            const AskCardCopy card{m_copy->choiceTitle(ask.question, minutes), m_copy->replyHint(),
                                   m_copy->timeoutHint(minutes)};
            text = renderChoiceCard(card, id, options, std::chrono::duration_cast<std::chrono::seconds>(ask.patience),
                                    origin.value_or(QString()));
        }
        const Send send = m_send;
        auto sending = send(text);
        const QString messageId = co_await std::move(sending);
        if (!alive) co_return QStringLiteral("SEND_FAILED: the machine channel stopped");
        // The message id exists only after the send, so the quote is registered here. A failed
        // send leaves neither an entry in m_sent nor a pending ask.
        remember(messageId, ask.sessionId, id);
        auto pending = std::make_shared<PendingAsk>();
        pending->id = id;
        pending->sessionId = ask.sessionId;
        pending->options = ask.options;
        // The patience runs from the end of the send, not from the call, so a slow send does not
        // shorten the owner's time.
        pending->expiresAtMs = m_scheduler->nowMs() + ask.patience.count();
        pending->patienceMinutes = minutes;
        startTimer(*pending, ask.patience);
        addPending(std::move(pending));
        // The persist() inside remember came before the ask was added, so a second one is needed
        // to report the ask itself.
        persist();
        co_return std::nullopt;
    } catch (...) {
        co_return QStringLiteral("SEND_FAILED: ") + describeException(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> MachineChannelController::postDecision(
    QString decisionLabel, OnDecision onDecision, QList<AskOption> options, std::chrono::milliseconds lifetime,
    QString question, QString sessionId, QString sessionLabel, QString preface) {
    const AliveToken alive = m_alive.token();
    try {
        auto retiring = retireGreeting(m_copy->greetingRetired());
        co_await std::move(retiring);
        if (!alive) co_return QStringLiteral("SEND_FAILED: the machine channel stopped");
        const QString id = mintAskId(m_scheduler->clock());
        const int minutes = wholeMinutes(lifetime);
        const std::optional<QString> origin = originOf(sessionLabel, sessionId);
        const Send send = m_send;
        if (!preface.isEmpty()) {
            auto prefacing = send(preface);
            const QString prefaceId = co_await std::move(prefacing);
            if (!alive) co_return QStringLiteral("SEND_FAILED: the machine channel stopped");
            // Stored without the ask id, so quoting the preface sends a message to the session and
            // does not decide the card.
            remember(prefaceId, sessionId, std::nullopt);
        }
        const AskCardCopy card{m_copy->choiceTitle(question, minutes), m_copy->replyHint(),
                               m_copy->timeoutHint(minutes)};
        const QString text = renderChoiceCard(card, id, options, std::chrono::duration_cast<std::chrono::seconds>(lifetime),
                                              origin.value_or(QString()));
        auto sending = send(text);
        const QString messageId = co_await std::move(sending);
        if (!alive) co_return QStringLiteral("SEND_FAILED: the machine channel stopped");
        remember(messageId, sessionId, id);
        auto pending = std::make_shared<PendingAsk>();
        pending->id = id;
        pending->sessionId = sessionId;
        // Only the labels are kept; the danger flags matter for drawing the card, not for matching
        // a reply.
        for (const AskOption& option : options) pending->options.push_back(option.label);
        pending->expiresAtMs = m_scheduler->nowMs() + lifetime.count();
        pending->patienceMinutes = minutes;
        pending->onDecision = std::move(onDecision);
        // Kept with the ask because a restart loses the callback, and the session is then told by
        // this name what was cancelled.
        pending->decisionLabel = decisionLabel;
        startTimer(*pending, lifetime);
        addPending(std::move(pending));
        persist();
        co_return std::nullopt;
    } catch (...) {
        co_return QStringLiteral("SEND_FAILED: ") + describeException(std::current_exception());
    }
}

QCoro::Task<std::optional<QString>> MachineChannelController::notify(QString text, QString sessionLabel,
                                                                     QString sessionId) {
    const AliveToken alive = m_alive.token();
    try {
        const std::optional<QString> origin = originOf(sessionLabel, sessionId);
        const QString message = origin ? text + QStringLiteral("\n\n") + m_copy->notifySource(*origin) : text;
        const Send send = m_send;
        auto sending = send(message);
        const QString messageId = co_await std::move(sending);
        // The message went out even if the controller is gone by now, so the result is still
        // success and only the bookkeeping is skipped.
        if (alive) remember(messageId, sessionId, std::nullopt);
        co_return std::nullopt;
    } catch (...) {
        co_return QStringLiteral("SEND_FAILED: ") + describeException(std::current_exception());
    }
}

// ---- greeting -----------------------------------------------------------------------------------

QCoro::Task<void> MachineChannelController::sendGreeting() {
    const Send send = m_send;
    // With a main agent the owner gets a plain introduction: no card, no greeting id, and nothing
    // to answer.
    if (m_hooks.hasMainAgent && m_hooks.hasMainAgent()) {
        auto introducing = send(m_copy->mainAgentIntro());
        co_await std::move(introducing);
        co_return;
    }
    // Only one greeting can be open, so a second call sends nothing, even while the first is still
    // being sent.
    if (m_greetingId) co_return;
    const AliveToken alive = m_alive.token();
    const QString id = mintAskId(m_scheduler->clock());
    // Set before the send, so a reply that arrives before the send returns is still recognised.
    m_greetingId = id;
    const AskCardCopy card{m_copy->greetingTitle(), m_copy->greetingHint(), QString()};
    const QList<AskOption> options{{m_copy->greetingTry(), false}, {m_copy->greetingOff(), false}};
    const QString text = renderChoiceCard(card, id, options, greetingLifetime, QString());
    try {
        auto sending = send(text);
        co_await std::move(sending);
    } catch (...) {
        // Undone only if this greeting is still the open one, so that a later call can try again.
        // It may have been answered or retired during the wait.
        if (alive && m_greetingId == id) m_greetingId.reset();
        throw;
    }
    // An answer or a retirement during the send has already cleared the greeting, and setting an
    // expiry now would leave one without an id.
    if (!alive || m_greetingId != id) co_return;
    // No timer is started for it; restoreState compares this time to decide whether the greeting
    // is still open after a restart.
    m_greetingExpiresAtMs = m_scheduler->nowMs() + std::chrono::milliseconds(greetingLifetime).count();
    persist();
}

std::optional<int> MachineChannelController::greetingChoice(const QString& text) const {
    // The result is 0 for trying and 1 for switching off, in the order sendGreeting lists the
    // options. Numbers and exact labels are accepted, with trailing punctuation ignored.
    const QString cleaned = cleanTrailingPunctuation(text);
    if (const std::optional<int> choice = parseChoice(cleaned, 2)) return choice;
    if (cleaned == m_copy->greetingTry()) return 0;
    if (cleaned == m_copy->greetingOff()) return 1;
    return std::nullopt;
}

void MachineChannelController::resolveGreeting(const QString& reply) {
    if (!m_greetingId) return;
    const QString id = *m_greetingId;
    // Cleared before the hook and the send, so that neither can meet a greeting that still looks
    // open.
    m_greetingId.reset();
    m_greetingExpiresAtMs.reset();
    persist();
    // A card reply that matches neither option counts as trying, so owner messages are switched
    // off only by a clear choice.
    const int choice = greetingChoice(reply).value_or(0);
    if (choice == 1 && m_hooks.setOwnerMessages) m_hooks.setOwnerMessages(false);
    sendQuietly(renderAskReply(id, QStringLiteral("choice:%1").arg(choice + 1),
                               choice == 1 ? m_copy->greetingAckOff() : m_copy->greetingAckTried()));
}

QCoro::Task<void> MachineChannelController::retireGreeting(QString text) {
    if (!m_greetingId) co_return;
    const QString id = *m_greetingId;
    // Cleared before the wait, so the greeting stays closed even if the cancelling message cannot
    // be sent, and a second call meanwhile does nothing.
    m_greetingId.reset();
    m_greetingExpiresAtMs.reset();
    persist();
    const Send send = m_send;
    auto sending = send(renderAskReply(id, QStringLiteral("cancelled"), text));
    co_await std::move(sending);
}

// ---- saved state --------------------------------------------------------------------------------

Json MachineChannelController::snapshotState() const {
    Json state = Json::object();
    if (m_greetingId) state["greeting_id"] = *m_greetingId;
    // Missing while the greeting is still being sent; restoreState then does not bring that
    // greeting back.
    if (m_greetingExpiresAtMs) state["greeting_expires_at"] = *m_greetingExpiresAtMs;
    Json pending = Json::array();
    for (const std::shared_ptr<PendingAsk>& ask : m_pending) {
        Json item = Json::object();
        item["id"] = ask->id;
        item["session_id"] = ask->sessionId;
        Json options = Json::array();
        for (const QString& option : ask->options) options.push_back(option);
        item["options"] = std::move(options);
        // This is a point in time, not a remaining duration, so time spent with the app closed
        // counts against the ask.
        item["expires_at"] = ask->expiresAtMs;
        item["patience_minutes"] = ask->patienceMinutes;
        // The presence of this field marks a decision card for restoreState.
        if (ask->decisionLabel) item["decision"] = *ask->decisionLabel;
        pending.push_back(std::move(item));
    }
    state["pending"] = std::move(pending);
    Json sent = Json::array();
    // restoreState inserts the entries in the order of this array, so the last one written becomes
    // the newest again.
    for (const auto& [messageId, ref] : m_sent) {
        Json item = Json::object();
        item["id"] = messageId;
        item["session_id"] = ref.sessionId;
        if (ref.askId) item["ask_id"] = *ref.askId;
        if (ref.projectCwd) item["project_cwd"] = *ref.projectCwd;
        sent.push_back(std::move(item));
    }
    state["sent"] = std::move(sent);
    return state;
}

void MachineChannelController::restoreState(const Json& state) {
    if (!state.is_object()) return;
    const qint64 nowMs = m_scheduler->nowMs();
    if (const Json* sent = jsonArray(state, "sent")) {
        for (const Json& item : *sent) {
            if (!item.is_object()) continue;
            const QString id = jsonString(item, "id");
            if (id.isEmpty()) continue;
            m_sent.insertAsNewest(id, SentRef{jsonString(item, "session_id"), jsonOptString(item, "ask_id"),
                                              jsonOptString(item, "project_cwd")});
        }
        trimSent();
    }
    const std::optional<QString> greetingId = jsonOptString(state, "greeting_id");
    const std::optional<double> greetingExpiry = jsonDouble(state, "greeting_expires_at");
    // Both values are needed and the time must lie ahead; otherwise the greeting is dropped
    // without a message, and sendGreeting can send a new one.
    if (greetingId && greetingExpiry && *greetingExpiry > double(nowMs)) {
        m_greetingId = greetingId;
        m_greetingExpiresAtMs = qint64(*greetingExpiry);
    }
    const Json* pending = jsonArray(state, "pending");
    if (!pending) return;
    for (const Json& item : *pending) {
        if (!item.is_object()) continue;
        const QString id = jsonString(item, "id");
        // An entry without an id could never be answered, and a repeated id would leave a second
        // ask that takePending cannot reach before the first.
        if (id.isEmpty() || std::any_of(m_pending.begin(), m_pending.end(),
                                        [&id](const std::shared_ptr<PendingAsk>& ask) { return ask->id == id; }))
            continue;
        const QString sessionId = jsonString(item, "session_id");
        const std::optional<double> storedMinutes = jsonDouble(item, "patience_minutes");
        const int minutes = storedMinutes ? int(*storedMinutes) : restoredPatienceMinutes;
        // A missing time reads as 0, which lies in the past, so the ask is treated as expired.
        const qint64 deadline = qint64(jsonDouble(item, "expires_at").value_or(0));
        if (const std::optional<QString> decision = jsonOptString(item, "decision")) {
            // Its callback is gone with the last run: the card cannot come back.
            if (!sessionId.isEmpty()) m_inbox.leaveFor(sessionId, cancelledByRestartText(*decision, id));
            continue;
        }
        if (deadline <= nowMs) {
            // The ask ran out while the app was closed, so the session gets the same text as from
            // a normal expiry.
            if (!sessionId.isEmpty()) m_inbox.leaveFor(sessionId, noAnswerText(id, minutes));
            continue;
        }
        auto ask = std::make_shared<PendingAsk>();
        ask->id = id;
        ask->sessionId = sessionId;
        if (const Json* options = jsonArray(item, "options")) {
            // An option that is not a string is kept as its JSON text, not skipped, since skipping
            // would shift the numbers of the options after it. The number 3 becomes "3".
            for (const Json& option : *options)
                ask->options.push_back(option.is_string() ? option.get<QString>() : QString::fromStdString(option.dump()));
        }
        ask->expiresAtMs = deadline;
        ask->patienceMinutes = minutes;
        // Only the remaining time is waited. An ask with 30 minutes of patience, restored 10
        // minutes after it was sent, gets 20 more, while its expiry text still says 30.
        startTimer(*ask, std::chrono::milliseconds(deadline - nowMs));
        addPending(std::move(ask));
    }
}

}  // namespace ostrel
