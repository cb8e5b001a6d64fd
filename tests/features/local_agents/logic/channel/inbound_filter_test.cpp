/*
 * Checks how filterInbound sorts an incoming event into a signal, a metadata invalidation, a
 * recall, a permission outcome, an accepted message or a rejection with its reason. Small builders
 * make the head, the payload and the expected result, filterCases gathers them into a table, and
 * one loop compares whole results. Most rows differ from a valid message in one respect, so the
 * rejection reason points at that respect. The remaining tests cover a missing message id and the
 * two follow-up decisions, touchesBehavior and decideSignalAction.
 */
#include "app/features/local_agents/logic/channel/inbound_filter.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Serves as the agent's own id in the table. The same value used as a sender id is what makes a
// message a self echo.
const QString kAgentId = QStringLiteral("agent-1");

// The default chat id has to agree with the c1 that acceptedText and the recall row expect. Pass
// nullopt as the sender for events that carry none, such as signals and recalls.
InboundHead chatHead(const QString& chatType, std::optional<InboundHead::Sender> sender,
                     const QString& chatId = QStringLiteral("c1")) {
    return InboundHead{chatId, chatType, std::move(sender)};
}

InboundHead::Sender person(const QString& id, const QString& nick = QStringLiteral("Ann")) { return {id, nick}; }

/// A normal message whose body holds `fragments` and whose context is `context` (JSON text).
Json messagePayload(const char* fragments, const char* context = "{}") {
    // The id m1 must match the messageId set in acceptedText, because accepted rows compare the
    // two.
    Json payload = Json::parse(R"({"message_id": "m1", "message": {"body": {}}})");
    payload["message"]["body"]["fragments"] = Json::parse(fragments);
    payload["message"]["context"] = Json::parse(context);
    return payload;
}

// The expected result for a direct message from person("u1"), whose default nickname is also Ann.
// It sets mentionsUs although the payload mentions nobody, since direct messages are expected to
// count as addressed to the agent. Group rows have to set isGroup and adjust the mentions
// themselves.
AcceptedInbound acceptedText(const QString& text) {
    AcceptedInbound a;
    a.messageId = QStringLiteral("m1");
    a.chatId = QStringLiteral("c1");
    a.senderId = QStringLiteral("u1");
    a.senderName = QStringLiteral("Ann");
    a.text = text;
    a.mentionsUs = true;
    return a;
}

// Fills only the accepted part, so a result that also carried a signal or a recall would not be
// what the row describes.
InboundResult acceptedResult(AcceptedInbound a) {
    InboundResult r;
    r.accepted = std::move(a);
    return r;
}

// Rows are filled by position, so the order of these fields matters. An empty ownId stands for an
// agent that does not know its own id yet.
struct FilterCase {
    const char* name;
    InboundHead head;
    QString event;
    QString ownId;
    Json payload;
    InboundResult expected;
};

std::vector<FilterCase> filterCases() {
    const auto rejected = InboundResult::rejected;
    // Shared by many rows as the valid payload. Rows that need a variant copy it first, so their
    // edits don't leak into later rows.
    const Json hello = messagePayload(R"([{"kind": "text", "text": "hello"}])");
    std::vector<FilterCase> cases;

    {
        // The entity id is optional and is expected to be empty when absent. The event id is not
        // optional: the next row has an entity but an empty event id and is malformed.
        InboundResult r;
        r.signal = NotifySignal{QStringLiteral("conversation.member_added"), QString(), QStringLiteral("e1")};
        cases.push_back({"signal without entity", chatHead("direct", std::nullopt), "notify.signal", kAgentId,
                         Json::parse(R"({"type": "conversation.member_added", "event_id": "e1"})"), r});
    }
    cases.push_back({"signal with empty event id", chatHead("direct", std::nullopt), "notify.signal", kAgentId,
                     Json::parse(R"({"type": "agent.config.changed", "event_id": "", "entity_id": "g1"})"),
                     rejected(InboundReject::malformed)});
    {
        // Entries that are not strings are dropped one by one, so ["title", 3, "pinned"] gives two
        // keys. The own id is empty here, which shows that metadata events are handled without it.
        InboundResult r;
        r.metadata = MetadataInvalidation{{QStringLiteral("title"), QStringLiteral("pinned")}};
        cases.push_back({"metadata keeps string scope entries", chatHead("group", std::nullopt),
                         "chat.metadata.invalidated", QString(), Json::parse(R"({"scope": ["title", 3, "pinned"]})"),
                         r});
        // Reusing r is fine because push_back has already stored a copy. A scope of the wrong type
        // gives an empty list instead of a rejection, and touchesBehavior treats an empty list as
        // touching behavior.
        r.metadata = MetadataInvalidation{};
        cases.push_back({"metadata scope not a list", chatHead("group", std::nullopt), "chat.metadata.invalidated",
                         kAgentId, Json::parse(R"({"scope": "title"})"), r});
    }
    {
        // The chat id comes from the head and the target from the payload. No sender is needed.
        InboundResult r;
        r.recall = RecallInstruction{QStringLiteral("c1"), QStringLiteral("m0")};
        cases.push_back({"recall", chatHead("direct", std::nullopt), "message.recall", kAgentId,
                         Json::parse(R"({"target_message_id": "m0"})"), r});
    }
    cases.push_back({"recall without a chat", chatHead("direct", std::nullopt, QString()), "message.recall", kAgentId,
                     Json::parse(R"({"target_message_id": "m0"})"), rejected(InboundReject::malformed)});
    // A number is not turned into text, so 7 is rejected and not read as the id "7".
    cases.push_back({"recall with a numeric target", chatHead("direct", std::nullopt), "message.recall", kAgentId,
                     Json::parse(R"({"target_message_id": 7})"), rejected(InboundReject::malformed)});
    // Head and payload would be valid for a message, so the event name alone causes the rejection.
    cases.push_back({"typing is no business event", chatHead("direct", person("u1")), "typing.update", kAgentId, hello,
                     rejected(InboundReject::notABusinessEvent)});
    // Everything else is valid here. Without its own id the agent could not recognise its own
    // messages, which the self echo row depends on.
    cases.push_back({"own id unknown", chatHead("direct", person("u1")), "message.send", QString(), hello,
                     rejected(InboundReject::ownIdUnknown)});
    // This row and the next two each remove one required part of the head: the chat id, the
    // sender, and the sender's id. All three are malformed.
    cases.push_back({"no chat id", chatHead("direct", person("u1"), QString()), "message.send", kAgentId, hello,
                     rejected(InboundReject::malformed)});
    cases.push_back({"no sender", chatHead("direct", std::nullopt), "message.send", kAgentId, hello,
                     rejected(InboundReject::malformed)});
    cases.push_back({"sender without id", chatHead("direct", person(QString())), "message.send", kAgentId, hello,
                     rejected(InboundReject::malformed)});
    {
        // The payload has no "message" at all, so the outcome must be read from the metadata
        // before any body is required. The last field is empty because the payload supplies
        // nothing for it.
        InboundResult r;
        r.permission = PermissionOutcome{QStringLiteral("r1"), QStringLiteral("friend.add"),
                                         QStringLiteral("auto_allowed"), QString()};
        cases.push_back({"permission outcome from system", chatHead("direct", person("system")), "message.send",
                         kAgentId, Json::parse(R"({"metadata": {"kind": "permission_result", "request_id": "r1",
                             "operation": "friend.add", "outcome": "auto_allowed"}})"),
                         r});
    }
    // Metadata of the right kind that lacks its request id is reported as malformed, not as an
    // ordinary system message. The next row shows the systemSender reason for a system message
    // without such metadata.
    cases.push_back({"permission outcome without request id", chatHead("direct", person("system")), "message.send",
                     kAgentId, Json::parse(R"({"metadata": {"kind": "permission_result", "outcome": "approved"}})"),
                     rejected(InboundReject::malformed)});
    cases.push_back({"other system message", chatHead("direct", person("system")), "message.send", kAgentId, hello,
                     rejected(InboundReject::systemSender)});
    {
        // Anyone else may put the same metadata into a message; it stays an ordinary message.
        Json forged = hello;
        forged["metadata"] = Json::parse(R"({"kind": "permission_result", "request_id": "r1", "outcome": "approved"})");
        cases.push_back({"permission outcome from a person is a message", chatHead("direct", person("u1")),
                         "message.send", kAgentId, forged, acceptedResult(acceptedText("hello"))});
    }
    cases.push_back({"self echo", chatHead("direct", person(kAgentId)), "message.send", kAgentId, hello,
                     rejected(InboundReject::selfEcho)});
    {
        // Only the mode differs from an accepted message. An empty mode counts as no mode, and
        // that row also uses message.reply, so replies are shown to pass like sends.
        Json thinking = hello;
        thinking["message_mode"] = "thinking";
        cases.push_back({"thinking mode", chatHead("direct", person("u1")), "message.send", kAgentId, thinking,
                         rejected(InboundReject::unsupportedMode)});
        Json emptyMode = hello;
        emptyMode["message_mode"] = "";
        cases.push_back({"empty mode passes", chatHead("direct", person("u1")), "message.reply", kAgentId, emptyMode,
                         acceptedResult(acceptedText("hello"))});
    }
    cases.push_back({"message not a map", chatHead("direct", person("u1")), "message.send", kAgentId,
                     Json::parse(R"({"message": "hello"})"), rejected(InboundReject::malformed)});
    // An image without a URL yields nothing and neither does a text of one space, so the message
    // has no content left although it holds two fragments.
    cases.push_back(
        {"image with an empty url", chatHead("direct", person("u1")), "message.send", kAgentId,
         messagePayload(R"([{"kind": "image", "url": "", "name": "a.png"}, {"kind": "text", "text": " "}])"),
         rejected(InboundReject::nothingRenderable)});
    {
        // The text is joined in order as "  hi ", "@Bo", " and ", "@u9", and then trimmed at the
        // ends only, giving "hi @Bo and @u9". A mention without a display name shows its id. The
        // sticker and the bare string add nothing. Mention ids come first from the fragments, u8
        // and u9, then from the context: the repeated u9 is dropped, u7 is added, and 5 and the
        // empty id are ignored. None of them is the agent, so mentionsUs is false.
        AcceptedInbound a = acceptedText("hi @Bo and @u9");
        a.isGroup = true;
        a.mentionsUs = false;
        a.mentionIds = {QStringLiteral("u8"), QStringLiteral("u9"), QStringLiteral("u7")};
        cases.push_back(
            {"fragments: blank before a mention, a mention with only user_id, context ids after",
             chatHead("group", person("u1")), "message.send", kAgentId,
             messagePayload(
                 R"([{"kind": "text", "text": "  hi "}, {"kind": "mention", "user_id": "u8", "display": "Bo"},
                                {"kind": "text", "text": " and "}, {"kind": "mention", "user_id": "u9"},
                                {"kind": "sticker", "id": "s"}, "stray"])",
                 R"({"mentions": ["u9", {"userId": "u7"}, 5, {"id": ""}]})"),
             acceptedResult(a)});
    }
    {
        // The mention comes from the context, as the text fragment is plain text. mentionsUs stays
        // true from acceptedText, because "all" includes the agent without naming its id.
        AcceptedInbound a = acceptedText("@everyone look");
        a.isGroup = true;
        a.mentionIds = {QStringLiteral("all")};
        cases.push_back({"a group mention of all", chatHead("group", person("u1")), "message.send", kAgentId,
                         messagePayload(R"([{"kind": "text", "text": "@everyone look"}])", R"({"mentions": ["all"]})"),
                         acceptedResult(a)});
    }
    {
        // An empty nickname falls back to the sender id, u1. The quoted name loses its outer
        // spaces and the control character, leaving "Bob". A blank preview gives an empty quote
        // text, but the reply target and the quoted name are still kept.
        AcceptedInbound a = acceptedText("see this");
        a.senderName = QStringLiteral("u1");
        a.replyToMessageId = QStringLiteral("m0");
        a.quotedText = QString();
        a.quotedSenderName = QStringLiteral("Bob");
        cases.push_back({"quoted reply with a blank preview; a sender without nickname",
                         chatHead("direct", person("u1", "")), "message.send", kAgentId,
                         messagePayload(R"([{"kind": "text", "text": "see this"}])",
                                        R"({"reply": {"reply_to_msg_id": "m0",
                                          "reply_preview": {"nick_name": " Bob\u0007 ", "fragments": [{"kind": "text", "text": "  "}]}}})"),
                         acceptedResult(a)});
    }
    {
        // Media also appear in the text as Markdown links, joined without a separator, with an
        // empty label for the image that has no name. The duration is cut, not rounded: 1500.7
        // becomes 1500, where rounding would give 1501. The image has no duration and expects
        // nullopt.
        AcceptedInbound a = acceptedText("![](https://m/a.png)[voice.m4a](https://m/v)");
        a.media = {
            InboundMedia{QStringLiteral("image"), QStringLiteral("https://m/a.png"), QString(), std::nullopt},
            InboundMedia{QStringLiteral("audio"), QStringLiteral("https://m/v"), QStringLiteral("voice.m4a"), 1500}};
        cases.push_back({"media with a fractional duration", chatHead("direct", person("u1")), "message.send", kAgentId,
                         messagePayload(R"([{"kind": "image", "url": "https://m/a.png", "mime": "image/png"},
                                            {"kind": "audio", "url": "https://m/v", "name": "voice.m4a", "duration": 1500.7}])"),
                         acceptedResult(a)});
    }
    return cases;
}

// The case name is printed on failure, since all rows share this one check.
TEST(InboundFilter, decides_each_envelope) {
    for (const FilterCase& c : filterCases()) {
        EXPECT_EQ(filterInbound(c.head, c.event, c.ownId, c.payload), c.expected) << c.name;
    }
}

// A missing message id does not reject the message, unlike a missing chat or sender id, so code
// that uses the result must be ready for an empty one. The ASSERT ends the test before accepted is
// dereferenced when nothing was accepted.
TEST(InboundFilter, an_empty_message_id_stays_empty) {
    Json payload = messagePayload(R"([{"kind": "text", "text": "x"}])");
    payload.erase("message_id");
    const InboundResult r = filterInbound(chatHead("direct", person("u1")), "message.send", kAgentId, payload);
    ASSERT_TRUE(r.accepted);
    EXPECT_EQ(r.accepted->messageId, QString());
}

// Only title and description are known to leave behavior alone. One other key is enough to give
// true, as in title with pinned, and an empty scope also gives true because it does not say what
// changed.
TEST(InboundFilter, touches_behavior_only_for_behavior_or_unknown_keys) {
    struct Case {
        QStringList scope;
        bool touches;
    };
    const Case cases[] = {
        {{}, true},           {{"title"}, false}, {{"title", "description"}, false}, {{"title", "pinned"}, true},
        {{"behavior"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MetadataInvalidation{c.scope}.touchesBehavior(), c.touches) << c.scope.join(',').toStdString();
}

// The last row stands for types without an action of their own, which must map to ignore and not
// fail.
TEST(InboundFilter, signal_types_map_to_actions) {
    const std::pair<const char*, NotifySignalAction> cases[] = {
        {"agent.config.changed", NotifySignalAction::repullGroupSettings},
        {"conversation.dissolved", NotifySignalAction::evictConversation},
        {"moment.comment.created", NotifySignalAction::momentCommentCreated},
        {"moment.comment.replied", NotifySignalAction::momentCommentReplied},
        {"conversation.member_added", NotifySignalAction::memberJoined},
        {"friend.request", NotifySignalAction::ignore},
    };
    for (const auto& [type, action] : cases) EXPECT_EQ(decideSignalAction(type), action) << type;
}

}  // namespace
}  // namespace ostrel
