// A queued frame's delivery number written into its stored text: the same text as parsing the
// frame, numbering it and writing it out again, or no answer when the shortcut cannot be sure.
#include "app/framework/json/json.h"
#include "service/realtime/realtime_frames.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Each frame takes both routes, the text shortcut on its dumped form and withDeliveryNumber on the
// document, and the results are compared as bytes, so the position of the new key counts as much
// as its value. Getting no answer is a failure here, unlike in the next test.
TEST(DeliveryNumberText, matches_the_parsed_way_for_every_shape_of_frame) {
    const struct {
        const char* name;
        Json frame;
    } cases[] = {
        {"relayed chat message",
         Json{{"version", "2"},
              {"event", "message.send"},
              {"trace_id", "t-1"},
              {"emitted_at", 1700000000000},
              {"chat_id", "cnv_1"},
              {"target_device_id", "dev-b"},
              {"to", {{"id", "cnv_1"}, {"type", "direct"}}},
              {"sender", {{"id", "usr_a"}, {"type", "user"}}},
              {"payload", {{"message_id", "m-1"}, {"seq", 9}, {"text", "a \"quoted\" {brace} [x], \\ and é"}}},
              {"ciphertext_fragments", Json::array({{{"device_id", "dev-b"}, {"ciphertext", "Y3Q="}}})}}},
        {"payload first among the later keys", Json{{"event", "notify.signal"}, {"payload", Json::object()}}},
        {"no key that comes after the number", Json{{"version", "2"}, {"event", "sync.mark"}, {"emitted_at", 5}}},
        {"empty object", Json::object()},
        {"nested containers before the later keys",
         Json{{"event", "x"}, {"extra", Json::array({Json::object(), Json::array({1, 2}), "}"})}, {"sender", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* key : {"dseq", "seq"}) {
            const auto text = service::withDeliveryNumberText(dumpJson(c.frame), key, 42);
            // An assertion, not an expectation, because the next line dereferences the optional.
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(*text, dumpJson(service::withDeliveryNumber(c.frame, key, 42)));
        }
    }
}

TEST(DeliveryNumberText, leaves_frames_it_cannot_number_safely_to_the_parser) {
    const struct {
        const char* name;
        // Raw text, since a Json value could not carry these cases: a leading space or an escaped
        // key spelling is lost on parsing, and broken text has no document at all.
        QByteArray text;
    } cases[] = {
        {"already numbered", R"({"event":"x","seq":3,"payload":{}})"},
        {"already numbered in the other mode", R"({"event":"x","dseq":3})"},
        {"a key written with escapes", R"({"event":"x","\u0073eq":3})"},
        {"not JSON", R"({"event":"x",)"},
        {"an array", R"([{"event":"x"}])"},
        {"text after the object", R"({"event":"x"} {})"},
        {"leading space", R"( {"event":"x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key asked for is "dseq" throughout, so the first case, which holds "seq", shows that
        // a number of either mode blocks the shortcut. The leading space is valid JSON and is
        // refused as well: no value means "parse it", not "invalid".
        EXPECT_FALSE(service::withDeliveryNumberText(c.text, "dseq", 1).has_value());
    }
    // Brackets balance, but the enclosing object adds one level to the kJsonMaxDepth arrays.
    const QByteArray tooDeep = "{\"payload\":" + QByteArray(kJsonMaxDepth, '[') + QByteArray(kJsonMaxDepth, ']') + '}';
    EXPECT_FALSE(service::withDeliveryNumberText(tooDeep, "dseq", 1).has_value());
}

TEST(DeliveryNumberText, a_kept_place_that_cannot_be_one_is_refused) {
    const QByteArray frame = R"({"event":"x","payload":{"a":"}"}})";
    const qsizetype place = *service::deliveryNumberPlace(frame);
    EXPECT_EQ(frame[place], '"');
    // The real place is 13, the opening quote of "payload". Of the wrong ones, 0 is the opening
    // brace, 3 lies inside the key "event", and the frame's size, 33, is already one past its last
    // byte.
    for (const qsizetype wrong : {qsizetype(-1), qsizetype(0), qsizetype(3), frame.size(), frame.size() + 5}) {
        SCOPED_TRACE(wrong);
        // Existing content shows that a refusal leaves the buffer untouched and that a success
        // appends to it.
        QByteArray out = "kept";
        EXPECT_EQ(service::appendWithDeliveryNumber(out, frame, wrong, "dseq", 1), -1);
        EXPECT_EQ(out, "kept");
    }
    QByteArray out = "kept";
    const qsizetype added = service::appendWithDeliveryNumber(out, frame, place, "dseq", 12);
    EXPECT_EQ(out, QByteArray(R"(kept{"event":"x","dseq":12,"payload":{"a":"}"}})"));
    // The result counts appended bytes only: 33 of the frame plus 10 for "dseq":12 and its comma
    // make 43, while the buffer holds 47 with "kept".
    EXPECT_EQ(added, out.size() - 4);
}

TEST(OfflineBatchText, is_the_frame_built_as_a_document) {
    // The first text contains "items":[] and a bracket, which would mislead a builder that
    // searched the finished text for the place of its list.
    const Json items[] = {
        Json{{"version", "2"}, {"event", "message.send"}, {"seq", 7}, {"payload", {{"text", "\"items\":[] and ]"}}}},
        Json{{"event", "notify.signal"}, {"seq", 8}, {"payload", Json::object()}},
    };
    // No item, one item and two items cover the empty list, a list without a comma and one with a
    // separator.
    for (const int count : {0, 1, 2}) {
        SCOPED_TRACE(count);
        QList<QByteArray> texts;
        Json list = Json::array();
        for (int i = 0; i < count; ++i) {
            texts.append(dumpJson(items[i]));
            list.push_back(items[i]);
        }
        const Json expected = service::serviceFrame(QStringLiteral("offline.batch"), 1700000000000,
                                                    Json{{"batch_id", 3}, {"items", list}, {"remaining", 12}});
        EXPECT_EQ(service::offlineBatchText(3, texts, 12, 1700000000000), dumpJson(expected));
    }
}

}  // namespace
}  // namespace ostrel::test
