/*
 * Turns one envelope into a single result: a signal, a metadata invalidation, a recall, a
 * permission outcome, an accepted chat message or a reason for rejection. inboundHeadOf supplies
 * the head; filterInbound first settles the events that are not chat messages, then checks the
 * sender, and only then reads the body. Text, attachments and mention ids come from separate
 * passes over the same fragments array. No state is kept between calls.
 */
#include "app/features/local_agents/logic/channel/inbound_filter.h"

#include "app/core/network/ws/envelope.h"
#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"

#include <initializer_list>

namespace ostrel {

namespace {

/// The first non-empty string among `keys`.
QString firstNonEmptyString(const Json& object, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        QString value = jsonString(object, key);
        if (!value.isEmpty()) return value;
    }
    return {};
}

// The spellings are tried in this order, so user_id wins when an object carries several of them.
QString mentionIdOf(const Json& object) { return firstNonEmptyString(object, {"user_id", "userId", "id"}); }

void addMentionId(QStringList& ids, const QString& id) {
    // Keeps first-seen order and holds an id once, which lets filterInbound merge two mention
    // sources through here.
    if (!id.isEmpty() && !ids.contains(id)) ids.push_back(id);
}

bool isInboundMediaKind(const QString& kind) {
    return kind == u"image" || kind == u"file" || kind == u"audio" || kind == u"video";
}

InboundResult acceptedInboundResult(AcceptedInbound message) {
    InboundResult result;
    result.accepted = std::move(message);
    return result;
}

}  // namespace

InboundHead inboundHeadOf(const Envelope& envelope) {
    InboundHead head;
    head.chatId = envelope.chatId.value_or(QString());
    head.chatType = envelope.chatType.value_or(QString());
    // A missing sender stays unset, while a missing id becomes an empty string; filterInbound
    // rejects a chat message for either.
    if (envelope.sender) {
        head.sender =
            InboundHead::Sender{envelope.sender->id.value_or(QString()), envelope.sender->nickName.value_or(QString())};
    }
    return head;
}

bool mentionsUs(const QStringList& mentionIds, const QString& ownId) {
    return mentionIds.contains(ownId) || mentionIds.contains(QStringLiteral("all"));
}

QStringList mentionIdsFromContext(const Json& list) {
    QStringList ids;
    if (!list.is_array()) return ids;
    for (const Json& item : list) {
        if (item.is_string())
            addMentionId(ids, item.get<QString>());
        else if (item.is_object())
            addMentionId(ids, mentionIdOf(item));
    }
    return ids;
}

QStringList mentionIdsFromFragments(const Json& fragments) {
    QStringList ids;
    if (!fragments.is_array()) return ids;
    for (const Json& fragment : fragments) {
        if (fragment.is_object() && jsonString(fragment, "kind") == u"mention")
            addMentionId(ids, mentionIdOf(fragment));
    }
    return ids;
}

QList<InboundMedia> extractMedia(const Json& fragments) {
    QList<InboundMedia> media;
    if (!fragments.is_array()) return media;
    for (const Json& fragment : fragments) {
        if (!fragment.is_object()) continue;
        const QString kind = jsonString(fragment, "kind");
        const QString url = jsonString(fragment, "url");
        // renderFragments writes a link under the same two conditions, so each entry collected
        // here also has its link in the text.
        if (!isInboundMediaKind(kind) || url.isEmpty()) continue;
        media.push_back(InboundMedia{kind, url, jsonString(fragment, "name"), jsonInt(fragment, "duration")});
    }
    return media;
}

QString renderFragments(const Json& fragments) {
    QString out;
    if (!fragments.is_array()) return out;
    for (const Json& fragment : fragments) {
        if (!fragment.is_object()) continue;
        const QString kind = jsonString(fragment, "kind");
        if (kind == u"text") {
            const auto it = fragment.find("text");
            // Null text adds nothing; a value that is not a string, such as the number 5, is
            // written in its JSON form.
            if (it == fragment.end() || it->is_null()) continue;
            out += it->is_string() ? it->get<QString>() : dumpJsonString(*it);
        } else if (kind == u"mention") {
            // A label is preferred to the id, so a mention reads @Helper when labelled and @u1
            // when not; with neither it leaves no trace in the text.
            const QString label = firstNonEmptyString(fragment, {"display", "label", "name", "nick_name", "nickname"});
            const QString id = mentionIdOf(fragment);
            if (!label.isEmpty())
                out += u'@' + label;
            else if (!id.isEmpty())
                out += u'@' + id;
        } else if (isInboundMediaKind(kind)) {
            // An attachment without an address is nothing the agent could open, so it is not
            // written either: a message of only that is left with nothing to render.
            const QString url = jsonString(fragment, "url");
            if (url.isEmpty()) continue;
            out += (kind == u"image" ? u"![" : u"[") + jsonString(fragment, "name") + u"](" + url + u')';
        }
    }
    // Trimming turns a message of only spaces into an empty text, which filterInbound then rejects
    // as nothingRenderable.
    return out.trimmed();
}

// An unknown type is ignored here and not rejected earlier: filterInbound passes a signal on with
// its raw type as long as type and event id are present.
NotifySignalAction decideSignalAction(const QString& type) {
    if (type == u"agent.config.changed") return NotifySignalAction::repullGroupSettings;
    if (type == u"conversation.dissolved") return NotifySignalAction::evictConversation;
    if (type == u"moment.comment.created") return NotifySignalAction::momentCommentCreated;
    if (type == u"moment.comment.replied") return NotifySignalAction::momentCommentReplied;
    if (type == u"conversation.member_added") return NotifySignalAction::memberJoined;
    return NotifySignalAction::ignore;
}

InboundResult filterInbound(const InboundHead& head, const QString& event, const QString& ownId, const Json& payload) {
    // This event and the next two are settled before ownId is looked at, so they get through even
    // while the agent's own id is unknown.
    if (event == u"notify.signal") {
        const QString type = jsonString(payload, "type");
        const QString eventId = jsonString(payload, "event_id");
        if (type.isEmpty() || eventId.isEmpty()) return InboundResult::rejected(InboundReject::malformed);
        InboundResult result;
        result.signal = NotifySignal{type, jsonString(payload, "entity_id"), eventId};
        return result;
    }
    if (event == u"chat.metadata.invalidated") {
        InboundResult result;
        result.metadata = MetadataInvalidation{jsonStringList(payload, "scope")};
        return result;
    }
    if (event == u"message.recall") {
        const QString target = jsonString(payload, "target_message_id");
        if (target.isEmpty() || head.chatId.isEmpty()) return InboundResult::rejected(InboundReject::malformed);
        InboundResult result;
        result.recall = RecallInstruction{head.chatId, target};
        return result;
    }
    if (event != u"message.send" && event != u"message.reply") {
        return InboundResult::rejected(InboundReject::notABusinessEvent);
    }
    // Without the own id neither an echo nor a mention could be recognised, so the message is
    // refused before either test.
    if (ownId.isEmpty()) return InboundResult::rejected(InboundReject::ownIdUnknown);
    if (head.chatId.isEmpty() || !head.sender || head.sender->id.isEmpty()) {
        return InboundResult::rejected(InboundReject::malformed);
    }
    const QString senderId = head.sender->id;

    // From this sender only permission results are taken. The branch comes before the mode and
    // body checks, so such a result needs neither a message_mode nor a message object.
    if (senderId == u"system") {
        const Json* metadata = jsonObject(payload, "metadata");
        if (metadata && jsonString(*metadata, "kind") == u"permission_result") {
            const QString requestId = jsonString(*metadata, "request_id");
            if (requestId.isEmpty()) return InboundResult::rejected(InboundReject::malformed);
            InboundResult result;
            result.permission = PermissionOutcome{requestId, jsonString(*metadata, "operation"),
                                                  jsonString(*metadata, "outcome"), jsonString(*metadata, "reason")};
            return result;
        }
        return InboundResult::rejected(InboundReject::systemSender);
    }
    // Accepting the agent's own messages would let it answer itself.
    if (senderId == ownId) return InboundResult::rejected(InboundReject::selfEcho);

    const QString mode = jsonString(payload, "message_mode");
    if (!mode.isEmpty() && mode != u"normal") return InboundResult::rejected(InboundReject::unsupportedMode);

    const Json* message = jsonObject(payload, "message");
    if (!message) return InboundResult::rejected(InboundReject::malformed);
    // Gives the fragments reference something lasting to bind to when the body or its array is
    // missing; such a message then ends as nothingRenderable.
    static const Json kNoFragments = Json::array();
    const Json* body = jsonObject(*message, "body");
    const Json* fragmentsOrNull = body ? jsonArray(*body, "fragments") : nullptr;
    const Json& fragments = fragmentsOrNull ? *fragmentsOrNull : kNoFragments;

    AcceptedInbound accepted;
    accepted.text = renderFragments(fragments);
    accepted.media = extractMedia(fragments);
    // Tested before the quote is read, so a reply with an empty body is refused even when it
    // quotes something.
    if (accepted.text.isEmpty() && accepted.media.isEmpty()) {
        return InboundResult::rejected(InboundReject::nothingRenderable);
    }

    const Json* context = jsonObject(*message, "context");
    // Mentions can stand in the fragments, in the context or in both: u1 in the fragments and u1,
    // u2 in the context give u1, u2.
    accepted.mentionIds = mentionIdsFromFragments(fragments);
    if (context) {
        if (const Json* mentions = jsonArray(*context, "mentions")) {
            for (const QString& id : mentionIdsFromContext(*mentions)) addMentionId(accepted.mentionIds, id);
        }
    }

    accepted.isGroup = head.chatType == u"group";
    // Any chat type other than group counts as addressed to the agent, whatever the mention list
    // holds.
    accepted.mentionsUs = !accepted.isGroup || mentionsUs(accepted.mentionIds, ownId);

    if (const Json* reply = context ? jsonObject(*context, "reply") : nullptr) {
        accepted.replyToMessageId = jsonOptString(*reply, "reply_to_msg_id");
        if (const Json* preview = jsonObject(*reply, "reply_preview")) {
            const Json* quoted = jsonArray(*preview, "fragments");
            accepted.quotedText = renderFragments(quoted ? *quoted : kNoFragments);
            accepted.quotedSenderName = sanitizeDisplayNameOrNull(jsonOptString(*preview, "nick_name"));
        }
    }

    accepted.messageId = jsonString(payload, "message_id");
    accepted.chatId = head.chatId;
    accepted.senderId = senderId;
    accepted.senderName = sanitizeDisplayName(head.sender->nickName);
    // A nickname can be missing or lose everything to sanitizing; the id, known to be non-empty by
    // now, takes its place.
    if (accepted.senderName.isEmpty()) accepted.senderName = senderId;
    return acceptedInboundResult(std::move(accepted));
}

}  // namespace ostrel
