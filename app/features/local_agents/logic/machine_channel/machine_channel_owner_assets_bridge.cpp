/*
 * Gathers the owner's chat titles, transcripts and prompts from the REST client, the repositories
 * and the local database, and writes changed prompts back. An export first resolves the chat's
 * title over the network, which also decides whether the chat can be read at all, and only then
 * queries the local messages. Listing prompts reads agents first, then pages through the chats to
 * find groups and fetches each group's details. The coroutines share one constant set of services,
 * and each holds its own reference to it while suspended.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets_bridge.h"

#include "app/core/db/app_database.h"
#include "app/core/db/message_row.h"
#include "app/core/db/sql_conn.h"
#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_exception.h"
#include "app/core/network/api_path.h"
#include "app/core/text/preview_for_message.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/group_repository.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <algorithm>

namespace ostrel {

namespace {

// Keeps a message on one line of the export. Each break character becomes its own space, so
// "a\r\nb" ends up with two spaces between the letters.
QString ownerExportOneLine(QString text) {
    return text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// None stands for both a refused request and an answer without a conversation object, so callers
// treat the two alike. Only ApiException is turned into none; other exceptions reach the caller.
QCoro::Task<std::optional<ConversationDetails>> ownerConversationDetails(std::shared_ptr<ApiClient> api,
                                                                         QString conversationId) {
    try {
        auto fetching = api->get(apiPath({u"conversations", conversationId}));
        const JsonValue envelope = co_await std::move(fetching);
        const Json* conversation = jsonObject(envelopeDataOrEmpty(*envelope), "conversation");
        if (!conversation) co_return std::nullopt;
        co_return ConversationDetails::fromJson(*conversation);
    } catch (const ApiException&) {
        co_return std::nullopt;
    }
}

// Catches every standard exception, more than the details request does, because a missing nickname
// must not fail the title: the caller falls back to the user id.
QCoro::Task<std::optional<QString>> ownerNicknameOf(std::shared_ptr<ApiClient> api, QString userId) {
    try {
        auto fetching = api->get(apiPath({u"users", userId}));
        const JsonValue envelope = co_await std::move(fetching);
        const Json* user = jsonObject(envelopeDataOrEmpty(*envelope), "user");
        const QString nickname = user ? jsonString(*user, "nickname") : QString();
        if (nickname.isEmpty()) co_return std::nullopt;
        co_return nickname;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Picks the first of these that exists: the chat's own title, the nickname of another participant,
// that participant's id, the conversation id.
QCoro::Task<std::optional<QString>> ownerTitleOf(std::shared_ptr<ApiClient> api, ConversationDetails details,
                                                 QString myUserId) {
    if (!details.title.isEmpty()) co_return details.title;
    for (const ConversationParticipant& member : details.participants) {
        if (member.userId == myUserId) continue;
        auto naming = ownerNicknameOf(api, member.userId);
        const std::optional<QString> nickname = co_await std::move(naming);
        // Returns within the first pass that is not the user, so at most one nickname is
        // requested, even for an untitled chat with many members.
        co_return nickname.value_or(member.userId);
    }
    co_return details.id.isEmpty() ? std::nullopt : std::optional<QString>(details.id);
}

}  // namespace

// The parts go behind a shared pointer so that each coroutine can copy it before its first wait
// and go on without touching the bridge object afterwards.
ServiceOwnerAssetsBridge::ServiceOwnerAssetsBridge(Parts parts)
    : m_parts(std::make_shared<const Parts>(std::move(parts))) {}

QCoro::Task<std::optional<QString>> ServiceOwnerAssetsBridge::conversationTitle(QString conversationId) {
    const std::shared_ptr<const Parts> parts = m_parts;
    auto fetching = ownerConversationDetails(parts->api, conversationId);
    const std::optional<ConversationDetails> details = co_await std::move(fetching);
    if (!details) co_return std::nullopt;
    ConversationDetails known = *details;
    // Puts in the requested id when the answer has none, so the last fallback of ownerTitleOf
    // still has something to show.
    if (known.id.isEmpty()) known.id = conversationId;
    auto titling = ownerTitleOf(parts->api, known, parts->userId());
    co_return co_await std::move(titling);
}

QCoro::Task<std::optional<OwnerTranscriptExport>> ServiceOwnerAssetsBridge::exportTranscript(QString conversationId,
                                                                                             int days) {
    const std::shared_ptr<const Parts> parts = m_parts;
    auto titling = conversationTitle(conversationId);
    const std::optional<QString> title = co_await std::move(titling);
    if (!title) co_return std::nullopt;
    // The widening to qint64 has to come first: 25 days are already 2,160,000,000 ms, more than a
    // 32-bit int holds.
    const qint64 since = parts->scheduler->nowMs() - qint64(days) * 24 * 60 * 60 * 1000;
    const std::shared_ptr<AppDatabase> database = parts->database();
    // Selects newest first, so the limit drops the oldest messages, with the id settling equal
    // times. The lambda owns copies of the chat id and the start time.
    auto reading = database->run([conversationId, since](Conn& conn) {
        return conn.select(QStringLiteral("SELECT ") + messageRowColumns() +
                               QStringLiteral(" FROM messages WHERE chat_id = ? AND emitted_at >= ?"
                                              " ORDER BY emitted_at DESC, id DESC LIMIT ?"),
                           {conversationId, since, exportCap + 1}, MessageRow::read);
    });
    QList<MessageRow> rows = co_await std::move(reading);
    OwnerTranscriptExport exported;
    exported.title = *title;
    // The query asks for one row above the cap to learn whether more exist: 2001 rows mean capped
    // and the extra, oldest one is dropped, while exactly 2000 are complete. This must happen
    // before the reversal, which would put the newest rows at the end that is cut.
    exported.capped = rows.size() > exportCap;
    if (exported.capped) rows.resize(exportCap);
    std::reverse(rows.begin(), rows.end());
    for (const MessageRow& row : rows) {
        const Message message = fromRow(row);
        const QString sender = message.senderDisplayName && !message.senderDisplayName->isEmpty()
                                   ? *message.senderDisplayName
                                   : message.senderId;
        const QString preview = previewFromFragments(message.fragments);
        const QString at = QDateTime::fromMSecsSinceEpoch(row.emittedAt).toLocalTime().toString(
            QStringLiteral("yyyy-MM-dd HH:mm"));
        exported.lines.append(QLatin1Char('[') + at + QStringLiteral("] ") + ownerExportOneLine(sender) +
                              QStringLiteral(": ") +
                              ownerExportOneLine(preview.isEmpty() ? QStringLiteral("(empty)") : preview));
    }
    co_return exported;
}

QCoro::Task<QList<OwnerPromptAsset>> ServiceOwnerAssetsBridge::listPromptAssets() {
    const std::shared_ptr<const Parts> parts = m_parts;
    QList<OwnerPromptAsset> assets;
    auto listingAgents = parts->agents->fetchAgents();
    const QList<AgentInfo> agents = co_await std::move(listingAgents);
    // Agents are read one after another for their full record. Nothing here catches an exception,
    // so one failed read ends the whole listing, whereas a group whose details come back as none
    // is just skipped.
    for (const AgentInfo& listed : agents) {
        auto reading = parts->agents->getAgent(listed.id);
        const AgentInfo agent = co_await std::move(reading);
        if (agent.id.isEmpty()) continue;
        assets.append(OwnerPromptAsset{OwnerPromptKind::agentBehavior, agent.id,
                                       agent.nickname.isEmpty() ? agent.id : agent.nickname, agent.behavior, false});
    }

    QStringList groupIds;
    QString cursor;
    // Starts with an empty cursor and stops at the last page or after 20 pages of 100, so groups
    // beyond the first 2000 chats are not listed.
    for (int page = 0; page < maxChatPages; ++page) {
        auto listingChats = parts->chats->listChats(cursor, chatPageSize);
        const ChatListPage chats = co_await std::move(listingChats);
        for (const Chat& chat : chats.chats)
            if (chat.type == QLatin1String("group")) groupIds.append(chat.id);
        if (!chats.hasMore()) break;
        // The dereference relies on hasMore() being true only when nextBefore is set.
        cursor = *chats.nextBefore;
    }
    const QString me = parts->userId();
    for (const QString& groupId : groupIds) {
        auto fetching = ownerConversationDetails(parts->api, groupId);
        const std::optional<ConversationDetails> details = co_await std::move(fetching);
        if (!details) continue;
        // A group is read-only only when its creator is known and is another user; with no creator
        // id it counts as editable.
        const bool someoneElses = !details->creatorId.isEmpty() && details->creatorId != me;
        assets.append(OwnerPromptAsset{OwnerPromptKind::groupDescription, groupId,
                                       details->title.isEmpty() ? groupId : details->title, details->description,
                                       someoneElses});
    }
    co_return assets;
}

// Each branch waits for its repository call and catches nothing, so an exception from the update
// reaches the caller instead of looking like a finished write.
QCoro::Task<void> ServiceOwnerAssetsBridge::writePrompt(OwnerPromptKind kind, QString id, QString body) {
    const std::shared_ptr<const Parts> parts = m_parts;
    if (kind == OwnerPromptKind::agentBehavior) {
        auto updating = parts->agents->updateAgentBehavior(id, body);
        co_await std::move(updating);
    } else {
        auto updating = parts->groups->updateGroupDescription(id, body);
        co_await std::move(updating);
    }
}

}  // namespace ostrel
