/*
 * Builds the envelopes an agent account sends into chats and writes what it sent to the
 * transcript. Text, mentions and media go through sendFragments; a record is made only after the
 * transmit succeeded. The typing state is m_typing plus a heartbeat that repeats it, both cleared
 * by stopTyping and dispose. Once followDelivery is called, the trace id of each fragment message
 * sent waits in m_followed until settle removes it, and followedSettled waits for that set to
 * empty.
 */
#include "app/features/local_agents/logic/channel/reply_sender.h"

#include "app/core/models/message.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/core/utils/ulid.h"
#include "app/features/local_agents/logic/channel/outbound_id.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/channel/turn_tools.h"
#include "app/framework/time/clock.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

QString replyDroppedText() { return QStringLiteral("The connection dropped, so this was not sent."); }

}  // namespace

// Runs of whitespace, line breaks included, become one space before the cut, so they do not use up
// the limit. A text of 30 characters comes out as its first 24 plus the ellipsis; one of 24 stays
// whole.
QString originSnippet(const QString& text) {
    static const QRegularExpression whitespaceRun(QStringLiteral("\\s+"));
    QString snippet = QString(text).replace(whitespaceRun, QStringLiteral(" ")).trimmed();
    if (snippet.size() > 24) snippet = snippet.left(24) + QStringLiteral("…");
    return snippet;
}

QString renderOriginLine(bool isGroup, const std::optional<OriginMessage>& last,
                         const std::optional<QString>& groupTitle, const AppLocalizations& texts) {
    if (!isGroup)
        return last ? texts.localAgentOriginDirectWithQuote(originSnippet(last->text)) : texts.localAgentOriginDirect();
    // An empty title counts as no title, so the line never shows a blank group name.
    const QString name = groupTitle && !groupTitle->isEmpty() ? texts.localAgentOriginGroupNamed(*groupTitle)
                                                              : texts.localAgentOriginGroupUnnamed();
    return last ? texts.localAgentOriginGroupWithQuote(name, last->senderName, originSnippet(last->text))
                : texts.localAgentOriginGroup(name);
}

ReplySender::ReplySender(Scheduler& scheduler, Transmit transmit, TranscriptStore& transcripts, SelfName self,
                         Upload upload)
    : m_scheduler(scheduler),
      m_transmit(std::move(transmit)),
      m_transcripts(transcripts),
      m_self(std::move(self)),
      m_upload(std::move(upload)) {}

// Each envelope gets a fresh trace id, which is what settle later matches on. The recipient and
// the payload are left to the caller.
Envelope ReplySender::head(const QString& event, const QString& chatId) const {
    const Clock& clock = m_scheduler.clock();
    Envelope envelope;
    envelope.event = event;
    envelope.traceId = newLocalAgentTraceId(clock);
    envelope.emittedAt = clock.nowMs();
    envelope.chatId = chatId;
    return envelope;
}

// False means nothing went out, either for want of a chat id or because the transmit refused;
// callers turn that into their own error.
bool ReplySender::sendFragments(const QString& chatId, bool isGroup, Json fragments, Json mentions) {
    if (chatId.isEmpty()) return false;
    Envelope envelope = head(QStringLiteral("message.send"), chatId);
    envelope.to = ChatRef{chatId, isGroup ? QStringLiteral("group") : QStringLiteral("direct")};
    envelope.payload = JsonValue(messageSendPayload(newMessageId(m_scheduler.clock()), MessageMode::normal,
                                                    std::move(fragments), std::move(mentions), nullptr));
    if (!m_transmit(envelope)) return false;
    // Added only after the transmit accepted the envelope: one that was not sent would get no
    // answer and would hold followedSettled until its bound.
    if (m_following) m_followed.insert(envelope.traceId.value_or(QString()));
    return true;
}

bool ReplySender::sendText(const QString& chatId, bool isGroup, const QString& text) {
    return sendFragments(chatId, isGroup, Json::array({Json{{"kind", "text"}, {"text", text}}}));
}

QCoro::Task<void> ReplySender::sendTextRecorded(QString chatId, bool isGroup, QString text) {
    // Throwing before the record is made keeps unsent text out of the transcript.
    if (m_disposed || !sendText(chatId, isGroup, text)) throw McpToolError(replyDroppedText());
    auto recording = recordOutbound(chatId, text);
    co_await std::move(recording);
}

void ReplySender::sendMention(const QString& chatId, bool isGroup, const QList<MentionTarget>& targets,
                              const std::optional<QString>& text) {
    Json fragments = Json::array();
    for (const MentionTarget& target : targets)
        fragments.push_back(Json{{"kind", "mention"}, {"user_id", target.userId}, {"display", target.display}});
    // Copied before the text is added, so the mentions list holds the targets alone while the
    // fragments also carry the words.
    const Json mentions = fragments;
    const QString trimmed = text.value_or(QString()).trimmed();
    // The leading space parts the text from the last name: " hello " is sent as " hello". Blank
    // text adds no fragment.
    if (!trimmed.isEmpty())
        fragments.push_back(Json{{"kind", "text"}, {"text", QString(QStringLiteral(" ") + trimmed)}});
    if (!sendFragments(chatId, isGroup, std::move(fragments), mentions)) throw McpToolError(replyDroppedText());
}

// This bypasses sendFragments, so a reaction is not among the followed deliveries.
void ReplySender::react(const QString& chatId, bool isGroup, const QString& emoji, const QString& targetMessageId) {
    Envelope envelope = head(QStringLiteral("message.reaction"), chatId);
    envelope.to = ChatRef{chatId, isGroup ? QStringLiteral("group") : QStringLiteral("direct")};
    envelope.payload = JsonValue(Json{{"target_message_id", targetMessageId}, {"emoji", emoji}, {"removed", false}});
    if (chatId.isEmpty() || !m_transmit(envelope))
        throw McpToolError(QStringLiteral("The connection dropped, so the reaction was not added."));
}

QCoro::Task<UploadedMedia> ReplySender::sendMedia(QByteArray bytes, QString chatId, bool isGroup, QString fileName,
                                         std::optional<QString> mimeType, std::optional<QString> caption,
                                         std::optional<qint64> durationMs) {
    // Whether the link is up is known before the upload: a file uploaded for nothing is worse.
    if (m_disposed || chatId.isEmpty() || !m_upload) throw McpToolError(replyDroppedText());
    const QString mime = mimeType.value_or(QStringLiteral("application/octet-stream"));
    const AliveToken alive = m_alive.token();
    // The bytes are passed on without being moved, because recordOutboundMedia needs them again
    // after the send.
    auto uploading = m_upload(bytes, fileName, mime);
    const UploadedMedia uploaded = co_await std::move(uploading);
    // The link may have dropped during the upload. The token comes first, since m_disposed cannot
    // be read once the sender is gone.
    if (!alive || m_disposed) throw McpToolError(replyDroppedText());
    Json fragments = Json::array();
    const QString trimmedCaption = caption.value_or(QString()).trimmed();
    if (!trimmedCaption.isEmpty()) fragments.push_back(Json{{"kind", "text"}, {"text", trimmedCaption}});
    Json media = {{"kind", uploaded.kind}, {"url", uploaded.url}, {"name", fileName}, {"mime", mime}};
    if (uploaded.size) media["size"] = *uploaded.size;
    if (durationMs) media["duration"] = *durationMs;
    fragments.push_back(std::move(media));
    if (!sendFragments(chatId, isGroup, std::move(fragments))) throw McpToolError(replyDroppedText());
    auto recording = recordOutboundMedia(chatId, trimmedCaption, fileName, bytes);
    co_await std::move(recording);
    co_return uploaded;
}

void ReplySender::sendTyping(const TypingTarget& target, bool typing) {
    if (target.chatId.isEmpty()) return;
    Envelope envelope = head(QStringLiteral("typing.update"), target.chatId);
    if (!target.peerId.isEmpty())
        envelope.to = ChatRef{target.peerId, target.isGroup ? QStringLiteral("group") : QStringLiteral("direct")};
    envelope.payload = JsonValue(Json{{"is_typing", typing}});
    // The result is ignored: while typing goes on, the next heartbeat sends the state again.
    m_transmit(envelope);
}

void ReplySender::startHeartbeat() {
    m_heartbeat = m_scheduler.periodic(typingHeartbeat, this, [this] {
        if (m_typing) sendTyping(*m_typing, true);
    });
}

void ReplySender::startTyping(const TypingTarget& target) {
    if (m_disposed) return;
    // Stored before the heartbeat starts, because each beat reads its target from here.
    m_typing = target;
    sendTyping(target, true);
    startHeartbeat();
}

void ReplySender::stopTyping(const TypingTarget& target) {
    // Cancelled before the closing update, so no later beat can switch the indicator on again.
    m_heartbeat.cancel();
    m_typing.reset();
    if (!m_disposed) sendTyping(target, false);
}

// Pauses the indicator while the owner is being asked. m_typing is kept, so a call with false can
// resume for the same target; with no typing under way nothing happens.
void ReplySender::setWaitingForOwner(bool waiting) {
    if (!m_typing || m_disposed) return;
    if (waiting) {
        m_heartbeat.cancel();
        sendTyping(*m_typing, false);
        return;
    }
    sendTyping(*m_typing, true);
    startHeartbeat();
}

QString ReplySender::nextOutboundId() { return mintOutboundId(m_scheduler.clock()); }

QCoro::Task<void> ReplySender::recordOutbound(QString chatId, QString text) {
    if (chatId.isEmpty()) co_return;
    const auto [userId, nickname] = m_self();
    TranscriptEntry entry;
    entry.ts = m_transcripts.stamp();
    entry.id = nextOutboundId();
    entry.from = userId;
    entry.name = nickname;
    entry.role = TranscriptRole::self;
    entry.text = text;
    const AliveToken alive = m_alive.token();
    auto appending = m_transcripts.append(chatId, std::move(entry));
    co_await std::move(appending);
    // The quota step uses the transcripts through this object, so it is skipped once the object is
    // gone.
    if (!alive) co_return;
    auto enforcing = m_transcripts.enforceMediaQuota();
    co_await std::move(enforcing);
}

QCoro::Task<void> ReplySender::recordOutboundMedia(QString chatId, QString caption, QString fileName,
                                                   QByteArray bytes) {
    if (chatId.isEmpty()) co_return;
    const auto [userId, nickname] = m_self();
    const AliveToken alive = m_alive.token();
    // Made before archiving, because the archived file and the transcript entry share this id.
    const QString id = nextOutboundId();
    // Read before the bytes are moved away in the next statement.
    const qint64 size = bytes.size();
    auto archiving = m_transcripts.archiveBytes(chatId, std::move(bytes), id, fileName);
    const std::optional<QString> stored = co_await std::move(archiving);
    if (!alive) co_return;
    TranscriptEntry entry;
    entry.ts = m_transcripts.stamp();
    entry.id = id;
    entry.from = userId;
    entry.name = nickname;
    entry.role = TranscriptRole::self;
    // A file without a caption still gets readable text: "a.pdf" becomes "[file] a.pdf".
    entry.text = caption.isEmpty() ? QStringLiteral("[file] ") + fileName : caption;
    entry.files.push_back(TranscriptFile{fileName, stored, size});
    auto appending = m_transcripts.append(chatId, std::move(entry));
    co_await std::move(appending);
    if (!alive) co_return;
    auto enforcing = m_transcripts.enforceMediaQuota();
    co_await std::move(enforcing);
}

void ReplySender::followDelivery() { m_following = true; }

void ReplySender::settle(const Envelope& envelope) {
    // Only the answer that empties the set goes further. With a and b followed, settling a returns
    // here and settling b resolves the waiters; an unknown id changes nothing.
    if (!envelope.traceId || !m_followed.remove(*envelope.traceId) || !m_followed.isEmpty()) return;
    // A fresh completion is put in place before the old one resolves, so later sends are waited
    // for on their own.
    std::exchange(m_followedAnswered, {}).resolve();
}

// Releases the waiters without an answer, so they do not sit out their full bound.
void ReplySender::forgetFollowed() {
    m_followed.clear();
    std::exchange(m_followedAnswered, {}).resolve();
}

// Returns normally whether the answers came, were forgotten or ran out of time, so the caller
// cannot tell which.
QCoro::Task<void> ReplySender::followedSettled(std::chrono::milliseconds bound) {
    if (m_followed.isEmpty()) co_return;
    const SharedCompletion<void> answered = m_followedAnswered;
    try {
        auto waiting = answered.waitFor(m_scheduler, bound);
        co_await waiting;
    } catch (const TimeoutException&) {
    }
}

// Sends no closing typing update. From here on the typing methods send nothing, and
// sendTextRecorded and sendMedia throw.
void ReplySender::dispose() {
    m_disposed = true;
    m_heartbeat.cancel();
    m_typing.reset();
}

}  // namespace ostrel
