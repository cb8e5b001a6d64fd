// The history-sync records: their exact wire form, lenient and strict reading, and the mapping
// from a stored message row.
#include "app/core/db/message_row.h"
#include "app/core/models/format_exception.h"
#include "app/core/services/history_sync/history_sync_records.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Fills records by hand, turns them into text through this helper and compares that text
// literally, so key order, explicit nulls and left-out keys all count. The same JSON is then
// parsed back and compared by equality, which covers both directions. Later tests start from raw
// JSON instead, first with keys missing and then with keys that must be refused. The last one
// starts from a database row, where the JSON columns are still text. The tests share no state and
// can run in any order.
QString wire(const Json& json) { return dumpJsonString(json); }

TEST(HistorySyncRecords, write_their_keys_in_wire_order_and_read_back_equal) {
    HistorySyncRequest request;
    request.requesterDeviceId = QStringLiteral("dev-2");
    // The two unset since keys are written as explicit nulls. The optional keys of the other
    // records are left out when unset.
    EXPECT_EQ(wire(request.toJson()),
              R"({"kind":"history_sync_request","requester_device_id":"dev-2","since_message_id":null,"since_emitted_at":null})");
    EXPECT_EQ(HistorySyncRequest::fromJson(request.toJson()), request);

    // With no current chat the key is absent from the text, not null. The chat is set afterwards
    // so that the round trip also covers a filled optional.
    HistorySyncProgress progress{20, 45, std::nullopt};
    EXPECT_EQ(wire(progress.toJson()), R"({"kind":"history_sync_progress","pushed":20,"total":45})");
    progress.currentChatId = QStringLiteral("c-1");
    EXPECT_EQ(HistorySyncProgress::fromJson(progress.toJson()), progress);

    HistorySyncMessage message;
    message.chatId = QStringLiteral("c-1");
    message.messageId = QStringLiteral("m-1");
    message.senderId = QStringLiteral("u-1");
    message.senderDisplayName = QStringLiteral("Ann");
    message.emittedAt = 1'700'000'000'000;
    message.mode = QStringLiteral("thinking");
    // These four fields hold parsed JSON, so they nest in the record as real lists and objects,
    // not as escaped strings.
    message.body = JsonValue(Json::parse(R"([{"kind":"text","text":"hi"}])"));
    message.mentions = JsonValue(Json::parse(R"([{"kind":"mention","user_id":"u-2"}])"));
    message.reply = JsonValue(Json::parse(R"({"reply_to_msg_id":"m-0"})"));
    message.metadata = JsonValue(Json::parse(R"({"kind":"note"})"));
    // Every optional field is set here, which makes this the full key order. The display name sits
    // between the sender and the time.
    EXPECT_EQ(wire(message.toJson()),
              R"({"kind":"history_sync_message","chat_id":"c-1","message_id":"m-1","sender_id":"u-1",)"
              R"("sender_display_name":"Ann","emitted_at":1700000000000,"mode":"thinking",)"
              R"("body":[{"kind":"text","text":"hi"}],"mentions":[{"kind":"mention","user_id":"u-2"}],)"
              R"("reply":{"reply_to_msg_id":"m-0"},"metadata":{"kind":"note"}})");
    EXPECT_EQ(HistorySyncMessage::fromJson(message.toJson()), message);

    HistorySyncDone done{45, HistorySyncEndReason::cancelled, QStringLiteral("stopped")};
    EXPECT_EQ(wire(done.toJson()),
              R"({"kind":"history_sync_done","total_pushed":45,"end_reason":"cancelled","error_message":"stopped"})");
    EXPECT_EQ(HistorySyncDone::fromJson(done.toJson()), done);
    EXPECT_EQ(wire(HistorySyncCancel().toJson()), R"({"kind":"history_sync_cancel"})");
}

TEST(HistorySyncRecords, fill_in_what_may_be_missing) {
    // Only the required keys are present besides the kind. The time is written as 1.7E12 so that
    // it is parsed as a floating number.
    const HistorySyncMessage bare = HistorySyncMessage::fromJson(Json::parse(
        R"({"kind":"history_sync_message","chat_id":"c","message_id":"m","sender_id":"u","emitted_at":1.7E12})"));
    EXPECT_EQ(bare.mode, "text");
    EXPECT_EQ(wire(bare.body.get()), "[]");
    EXPECT_EQ(bare.emittedAt, 1'700'000'000'000) << "a floating number is truncated";
    EXPECT_FALSE(bare.mentions || bare.reply || bare.metadata || bare.senderDisplayName);
    // Defaults are written out on the way back while unset optionals stay absent, so reading and
    // writing again does not preserve the original text: a mode and an empty body appear, and
    // 1.7E12 becomes 1700000000000.
    EXPECT_EQ(wire(bare.toJson()),
              R"({"kind":"history_sync_message","chat_id":"c","message_id":"m","sender_id":"u","emitted_at":1700000000000,)"
              R"("mode":"text","body":[]})");

    // The first member is a raw JSON token, quotes included, because the loop pastes it in as it
    // stands. That lets null and 7 be tried beside strings. An unknown word, a null or a number
    // all fall back to complete.
    const std::pair<const char*, HistorySyncEndReason> reasons[] = {
        {R"("complete")", HistorySyncEndReason::complete}, {R"("cancelled")", HistorySyncEndReason::cancelled},
        {R"("error")", HistorySyncEndReason::error},       {R"("timeout")", HistorySyncEndReason::complete},
        {"null", HistorySyncEndReason::complete},          {"7", HistorySyncEndReason::complete},
    };
    for (const auto& [reason, expected] : reasons) {
        const Json json = Json::parse(QStringLiteral(R"({"total_pushed":3,"end_reason":%1})").arg(reason).toStdString());
        EXPECT_EQ(HistorySyncDone::fromJson(json).endReason, expected) << reason;
    }
    // An absent reason takes the same fallback as an unknown one.
    EXPECT_EQ(HistorySyncDone::fromJson(Json::parse(R"({"total_pushed":3})")).endReason, HistorySyncEndReason::complete);

    // The fraction is cut off, not rounded: 12.9 gives 12. The text also has no kind key, so
    // reading a request does not depend on one.
    const HistorySyncRequest request = HistorySyncRequest::fromJson(
        Json::parse(R"({"requester_device_id":"d","since_message_id":"m-9","since_emitted_at":12.9})"));
    EXPECT_EQ(request.sinceMessageId, "m-9");
    EXPECT_EQ(request.sinceEmittedAt, 12);
}

TEST(HistorySyncRecords, refuse_a_missing_required_key_or_a_wrong_type) {
    struct Case {
        const char* name;
        // The type-erased function lets four different lambdas share one table.
        std::function<void(const Json&)> parse;
        const char* json;
    };
    const auto request = [](const Json& j) { (void)HistorySyncRequest::fromJson(j); };
    const auto progress = [](const Json& j) { (void)HistorySyncProgress::fromJson(j); };
    const auto message = [](const Json& j) { (void)HistorySyncMessage::fromJson(j); };
    const auto done = [](const Json& j) { (void)HistorySyncDone::fromJson(j); };
    // A fragment without braces that holds every required key. Each text built from it adds one
    // badly typed key, so that key alone can cause the refusal.
    const char* okMessage = R"("chat_id":"c","message_id":"m","sender_id":"u","emitted_at":1)";
    const QString withBody = QStringLiteral(R"({%1,"body":{}})").arg(QLatin1String(okMessage));
    const QString withMode = QStringLiteral(R"({%1,"mode":3})").arg(QLatin1String(okMessage));
    const QString withReply = QStringLiteral(R"({%1,"reply":[1]})").arg(QLatin1String(okMessage));
    // The table below stores bare pointers into these byte arrays, so they need names that outlive
    // it. Calling toUtf8 inside the table would leave the pointers dangling.
    const QByteArray body = withBody.toUtf8(), mode = withMode.toUtf8(), reply = withReply.toUtf8();
    // Optional keys may be missing but not badly typed: a mode of 3 is refused, although a missing
    // mode reads as text. The end reason is the exception, since a 7 there reads as complete.
    const Case cases[] = {
        {"request without requester", request, R"({"since_message_id":null})"},
        {"request with a numeric requester", request, R"({"requester_device_id":5})"},
        {"request with a text since time", request, R"({"requester_device_id":"d","since_emitted_at":"1"})"},
        {"progress without total", progress, R"({"pushed":1})"},
        {"progress with a text count", progress, R"({"pushed":"1","total":2})"},
        {"message without chat", message, R"({"message_id":"m","sender_id":"u","emitted_at":1})"},
        {"message without time", message, R"({"chat_id":"c","message_id":"m","sender_id":"u"})"},
        {"message with an object body", message, body.constData()},
        {"message with a numeric mode", message, mode.constData()},
        {"message with a list as reply", message, reply.constData()},
        {"done without total", done, R"({"end_reason":"complete"})"},
        {"a record that is no object", done, R"([1,2])"},
    };
    // Each text is well-formed JSON, so the exception comes from reading the record and not from
    // the parser.
    for (const Case& c : cases) EXPECT_THROW(c.parse(Json::parse(c.json)), FormatException) << c.name;
}

TEST(HistorySyncRecords, a_stored_row_maps_column_by_column_and_tolerates_damaged_json) {
    MessageRow row;
    row.id = QStringLiteral("m-1");
    row.chatId = QStringLiteral("c-1");
    row.senderId = QStringLiteral("u-1");
    row.emittedAt = 42;
    row.mode = QStringLiteral("normal");
    // The row keeps these columns as JSON text. The mapping has to parse them, or the expected
    // output would show quoted strings instead of nested values.
    row.bodyJson = QStringLiteral(R"([{"kind":"text","text":"hi"}])");
    row.mentionsJson = QStringLiteral(R"([{"kind":"mention","user_id":"u-2"}])");
    row.replyJson = QStringLiteral(R"({"reply_to_msg_id":"m-0"})");
    row.metadataJson = QStringLiteral(R"({"kind":"note"})");
    row.clientMsgId = QStringLiteral("cm-1");
    const HistorySyncMessage full = historySyncMessageFromRow(row);
    EXPECT_EQ(wire(full.toJson()),
              R"({"kind":"history_sync_message","chat_id":"c-1","message_id":"m-1","sender_id":"u-1","emitted_at":42,)"
              R"("mode":"normal","body":[{"kind":"text","text":"hi"}],"mentions":[{"kind":"mention","user_id":"u-2"}],)"
              R"("reply":{"reply_to_msg_id":"m-0"},"metadata":{"kind":"note"}})")
        << "the client message id is not carried";

    // Body and mentions cannot be parsed here: the body becomes an empty list and the mentions
    // stay unset. The reply is valid JSON but a list, which is dropped, whereas fromJson throws
    // for the same shape.
    MessageRow damaged = row;
    damaged.bodyJson = QStringLiteral("{not json");
    damaged.mentionsJson = QStringLiteral("[oops");
    damaged.replyJson = QStringLiteral(R"(["m-0"])");
    damaged.metadataJson = std::nullopt;
    const HistorySyncMessage mapped = historySyncMessageFromRow(damaged);
    EXPECT_EQ(wire(mapped.body.get()), "[]");
    EXPECT_FALSE(mapped.mentions);
    EXPECT_FALSE(mapped.reply) << "a reply that is no object is left out";
    EXPECT_FALSE(mapped.metadata);
    // This text parses, but to a JSON null, which counts as an empty body just like unreadable
    // text.
    damaged.bodyJson = QStringLiteral("null");
    EXPECT_EQ(wire(historySyncMessageFromRow(damaged).body.get()), "[]");

    // Tolerance ends at JSON that parses to the wrong shape. For body and mentions, an object or a
    // number throws, while broken text is quietly replaced.
    for (const char* notAList : {R"({"kind":"text"})", "3"}) {
        MessageRow wrong = row;
        wrong.bodyJson = QString::fromLatin1(notAList);
        EXPECT_THROW(historySyncMessageFromRow(wrong), FormatException) << notAList;
        // Starting again from the good row restores the body, so the second exception can only
        // come from the mentions.
        wrong = row;
        wrong.mentionsJson = QString::fromLatin1(notAList);
        EXPECT_THROW(historySyncMessageFromRow(wrong), FormatException) << notAList;
    }
}

}  // namespace
}  // namespace ostrel::test
