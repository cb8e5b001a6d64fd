/*
 * Checks the envelope that wraps every websocket frame: reading it, writing it, and the faster
 * paths that must agree with the general ones. The general reader parses the text to JSON and
 * builds the envelope from that; decodePlain reads a narrow shape directly and returns nothing
 * when a frame falls outside it. Envelope::decode has to give the same answer whichever route
 * applies. On the writing side, encode and encodeDeliveryReceipt are held to the exact text of the
 * general writer. The long tables list frames near the border between the routes.
 */
#include "app/core/models/format_exception.h"
#include "app/core/network/ws/envelope.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
Envelope read(const char* text) { return Envelope::decode(QByteArray(text)); }
std::string written(const char* text) { return read(text).toJson().dump(); }
/// A frame whose payload nests `depth` objects.
std::string framePayloadNested(int depth) {
    // For a depth of 3 the loop runs twice and gives {"a":{"a":{}}}: the innermost {} is the last
    // level. The comma joins both appends into one loop body. The frame itself adds one more level
    // around the payload.
    std::string open, close;
    for (int i = 1; i < depth; ++i) open += R"({"a":)", close += "}";
    return R"({"event":"x","emitted_at":1,"payload":)" + open + "{}" + close + "}";
}
/// What the full JSON parser and the envelope's reader give for `text`; nullopt where either refuses.
std::optional<Envelope> readByFullDecoder(const QByteArray& text) {
    // Text that is not JSON and JSON that is not an object both come back empty here, before the
    // envelope's own rules apply.
    std::optional<Json> json = parseJsonObject(text);
    if (!json) return std::nullopt;
    try {
        return Envelope::fromJson(std::move(*json));
    } catch (const FormatException&) {
        // A refusal becomes an empty result, so it can be compared with decodePlain, which reports
        // giving up in the same way.
        return std::nullopt;
    }
}
}  // namespace

TEST(Envelope, minimal_frame_reads_defaults_and_writes_back) {
    const Envelope env = read(R"({"event":"x","emitted_at":5})");
    EXPECT_EQ(env.version, "2");
    // The payload is an empty object and not absent, so code that reads it needs no null check,
    // and it is written out as {} below.
    EXPECT_TRUE(env.payload->empty());
    EXPECT_FALSE(env.ciphertextFragments);
    EXPECT_EQ(env.toJson().dump(), R"({"version":"2","event":"x","emitted_at":5,"payload":{}})");
    // Null counts as absent for the version and the payload, and the fraction of the time is cut
    // off.
    EXPECT_EQ(read(R"({"version":null,"event":"x","emitted_at":1700000000000.9,"payload":null})").emittedAt, 1700000000000);
}

TEST(Envelope, writes_every_key_in_fixed_order_and_ignores_unknown_fields) {
    // The keys are shuffled at each level so that the order written cannot come from the input.
    // The fractional dseq of 9.7 is accepted and becomes 9.
    const char* full = R"({"payload":{"b":1,"a":2},"sender":{"nick_name":"Ann","type":"user","id":"u1"},
        "to":{"type":"direct","id":"u2"},"dseq":9.7,"seq":8,"target_device_id":"d2","origin_device_id":"d1",
        "chat_type":"direct","chat_id":"c1","emitted_at":5,"trace_id":"t1","event":"message.send","version":"2",
        "future_field":{"x":1},
        "ciphertext_fragments":[{"ciphertext":"CT","ratchet":{"n":2,"pn":1,"dh":"DH"},
            "x3dh":{"used_spk_id":1,"sender_ephemeral_key":"EK","sender_identity_key":"IK"},"type":"prekey","device_id":"d2"}]})";
    // The payload keeps its own order, "b" before "a", because it is carried and not interpreted.
    // The fixed order applies to the envelope and its nested records, and the unknown field is
    // gone.
    EXPECT_EQ(written(full),
              R"({"version":"2","event":"message.send","trace_id":"t1","emitted_at":5,"chat_id":"c1","chat_type":"direct",)"
              R"("origin_device_id":"d1","target_device_id":"d2","seq":8,"dseq":9,"to":{"id":"u2","type":"direct"},)"
              R"("sender":{"id":"u1","type":"user","nick_name":"Ann"},"payload":{"b":1,"a":2},"ciphertext_fragments":)"
              R"([{"device_id":"d2","type":"prekey","x3dh":{"sender_identity_key":"IK","sender_ephemeral_key":"EK","used_spk_id":1},)"
              R"("ratchet":{"dh":"DH","pn":1,"n":2},"ciphertext":"CT"}]})");
    // Reading what was written gives an equal envelope, so no known field is lost between the two.
    EXPECT_EQ(read(full), Envelope::fromJson(read(full).toJson()));
}

TEST(Envelope, ciphertext_fragments_presence_rules) {
    EXPECT_FALSE(read(R"({"event":"x","emitted_at":1})").ciphertextFragments);
    // A present key gives a list even when its value has the wrong type, so a receiver can tell
    // "sent with nothing usable" from "not sent". The list is read leniently, but its elements are
    // not: an entry such as 5 is refused in the malformed frames below.
    for (const char* value : {"[]", "null", "{}", "\"no\""}) {
        SCOPED_TRACE(value);
        const Envelope env = read((std::string(R"({"event":"x","emitted_at":1,"ciphertext_fragments":)") + value + "}").c_str());
        ASSERT_TRUE(env.ciphertextFragments);
        EXPECT_TRUE(env.ciphertextFragments->isEmpty());
        // The distinction is lost on writing: an empty list is not written, and the frame would
        // read back as one without the key.
        EXPECT_FALSE(env.toJson().contains("ciphertext_fragments"));
    }
}

TEST(Envelope, sender_nick_name_is_cleaned_and_empty_means_absent) {
    // The name holds a direction mark and a space, so nothing is left once it is cleaned.
    const Envelope env = read(R"({"event":"x","emitted_at":1,"sender":{"id":"u","nick_name":"\u200e "}})");
    ASSERT_TRUE(env.sender);
    // An empty name becomes absent, so it is not written back, while the sender itself stays with
    // its id.
    EXPECT_FALSE(env.sender->nickName);
    EXPECT_EQ(env.sender->toJson().dump(), R"({"id":"u"})");
    EXPECT_EQ(read(R"({"event":"x","emitted_at":1,"sender":null,"to":null})").sender, std::nullopt);
}

TEST(Envelope, malformed_frames_are_rejected_with_a_clear_error) {
    struct Case {
        const char* frame;
        // A fragment that has to occur in the error text, such as the quoted key; the full wording
        // is left open.
        const char* mentions;
    };
    // The ratchet counters are stricter than seq and dseq: "n" as 2.0 is refused although its
    // value is whole, while a dseq of 9.7 was truncated above. A prekey fragment must name the
    // signed prekey it used, and the missing key is reported by name.
    const Case cases[] = {
        {R"(not json)", "not valid JSON"},
        {R"([1,2])", "not a JSON object"},
        {R"({"emitted_at":1})", "\"event\""},
        {R"({"event":"x"})", "\"emitted_at\""},
        {R"({"event":"x","emitted_at":"5"})", "\"emitted_at\""},
        {R"({"event":"x","emitted_at":1e300})", "\"emitted_at\""},
        {R"({"event":"x","emitted_at":1,"trace_id":7})", "\"trace_id\""},
        {R"({"event":"x","emitted_at":1,"version":2})", "\"version\""},
        {R"({"event":"x","emitted_at":1,"payload":[1]})", "\"payload\""},
        {R"({"event":"x","emitted_at":1,"to":{"id":"u"}})", "\"type\""},
        {R"({"event":"x","emitted_at":1,"to":"u"})", "to"},
        {R"({"event":"x","emitted_at":1,"sender":{"id":3}})", "\"id\""},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[5]})", "ciphertext fragment"},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ciphertext":"c"}]})", "\"ratchet\""},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ciphertext":"c","ratchet":{"dh":"k","pn":1.5,"n":0}}]})", "\"pn\""},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ciphertext":"c","ratchet":{"dh":"k","pn":1,"n":2.0}}]})", "\"n\""},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"prekey","ciphertext":"c","ratchet":{"dh":"k","pn":1,"n":2},"x3dh":{"sender_identity_key":"i","sender_ephemeral_key":"e"}}]})", "\"used_spk_id\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        try {
            read(c.frame);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException& e) {
            // The whole message is printed on a mismatch, since the expected part alone would not
            // show what was refused instead.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.mentions))) << e.message().toStdString();
        }
    }
}

TEST(Envelope, x3dh_without_one_time_prekey_round_trips) {
    // The one-time prekey id is optional, unlike used_spk_id, and is left out of this frame.
    const char* frame = R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"prekey","x3dh":)"
                        R"({"sender_identity_key":"i","sender_ephemeral_key":"e","used_spk_id":1},"ratchet":{"dh":"k","pn":0,"n":0},"ciphertext":"c"}]})";
    const Envelope env = read(frame);
    EXPECT_FALSE(env.ciphertextFragments->front().x3dh->usedOpkId);
    // The absence has to survive writing: no key at all, rather than null or 0, which a reader
    // could take for a real id.
    EXPECT_FALSE(env.toJson()["ciphertext_fragments"][0]["x3dh"].contains("used_opk_id"));
}

TEST(Envelope, copy_with_payload_and_connection_epoch) {
    Envelope env = read(R"({"event":"message.send","emitted_at":1,"payload":{"kind":"text"}})");
    // The result has to be assigned, because withConnectionEpoch returns a changed copy and leaves
    // the envelope it is called on as it was.
    env = env.withConnectionEpoch(QStringLiteral("e1"));
    // Swapping the payload keeps the rest of the envelope, including the epoch, which is not part
    // of the JSON and would be lost if the copy were made by writing and reading.
    const Envelope decrypted = env.copyWith(Json{{"message_id", "m1"}});
    EXPECT_EQ(decrypted.connectionEpoch, "e1");
    EXPECT_EQ((*decrypted.payload)["message_id"], "m1");
    // A payload has to be an object here too, so the rule of the reader cannot be passed by
    // through a copy.
    EXPECT_THROW(env.copyWith(Json::array()), FormatException);
    EXPECT_EQ(env.withConnectionEpoch(QStringLiteral("e1")), env);
    // Passing nothing clears the epoch; it does not mean "keep the old one".
    EXPECT_FALSE(env.withConnectionEpoch(std::nullopt).connectionEpoch);
    // The epoch never reaches the wire.
    EXPECT_FALSE(env.toJson().contains("connection_epoch"));
}

TEST(Envelope, encoded_text_is_the_written_document) {
    // Nothing but the event is set, so this envelope covers the defaults and the absence of all
    // optional parts.
    Envelope bare;
    bare.event = QStringLiteral("message.delivered");
    Envelope full = read(R"({"payload":{"b":[1,{"c":null}],"a":"é"},"sender":{"nick_name":"Ann","id":"u1"},
        "to":{"type":"direct","id":"u2"},"dseq":9,"seq":8,"target_device_id":"d2","origin_device_id":"d1",
        "chat_type":"direct","chat_id":"c1","emitted_at":-5,"trace_id":"t1","event":"message.send","version":"2",
        "ciphertext_fragments":[{"ciphertext":"CT","ratchet":{"n":2,"pn":1,"dh":"DH"},"type":"msg","device_id":"d2"}]})");
    Envelope noFragments = full;
    // A present but empty list must be left out by both writers, and a sender without any members
    // is still a sender.
    noFragments.ciphertextFragments = QList<CiphertextFragmentWire>{};
    noFragments.sender = Sender{};
    Envelope awkward = bare;
    awkward.traceId = QString::fromUtf16(u"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é 👍 \xd800");
    // A null string inside a set optional: the field is present and empty, not absent.
    awkward.chatId = QString();
    // The name contains a zero character, so a writer that stopped at the first zero would cut it
    // after "N".
    awkward.sender = Sender{std::nullopt, QStringLiteral("agent"), QStringLiteral("N\u0000ul")};
    awkward.payload = JsonValue(Json{{"text", "\x02 \"x\""}});
    for (const Envelope& envelope : {bare, full, noFragments, awkward}) {
        SCOPED_TRACE(envelope.toJson().dump());
        // The comparison is by bytes, so encode may build the text directly but has to follow the
        // general writer in key order, escapes and numbers.
        EXPECT_EQ(envelope.encode(), dumpJson(envelope.toJson()));
    }
}

TEST(Envelope, delivery_receipt_text_is_what_encode_writes_for_the_same_receipt) {
    struct Case {
        // Labels the case in the trace, since the strings themselves contain control characters.
        const char* name;
        std::optional<QString> traceId;
        std::optional<QString> chatId;
        ChatRef to;
        QString messageId;
        qint64 at;
    };
    // The rows cover plain text, text that needs escapes in every string including the ids, and
    // empty values with the optional parts missing. The time is positive, negative and zero in
    // turn.
    const Case cases[] = {
        {"plain", QStringLiteral("delivered-t1"), QStringLiteral("c1"), {QStringLiteral("u1"), QStringLiteral("direct")},
         QStringLiteral("m1"), 1700000000123},
        {"escapes and non-ASCII", QString::fromUtf16(u"delivered-q\"\\\n\x01 é 👍"), QString::fromUtf16(u"c\"é"),
         {QString::fromUtf16(u"u\t1"), QStringLiteral("group")}, QString::fromUtf16(u"m\\\"\x1f 𝄞"), -5},
        {"no trace, no chat, empty ids", std::nullopt, std::nullopt, {QString(), QString()}, QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This envelope is passed without a payload; the message id and the time go in as separate
        // arguments, which spares building a JSON object for each receipt.
        Envelope receipt;
        receipt.event = QStringLiteral("message.delivered");
        receipt.traceId = c.traceId;
        receipt.emittedAt = c.at;
        receipt.chatId = c.chatId;
        receipt.to = c.to;
        Envelope whole = receipt;
        // The same receipt made the general way. The order of the two keys matters, because the
        // comparison below is on text.
        whole.payload = JsonValue(Json{{"message_id", c.messageId}, {"delivered_at", c.at}});
        EXPECT_EQ(encodeDeliveryReceipt(receipt, c.messageId, c.at), whole.encode());
    }
}

TEST(Envelope, plain_frame_reader_agrees_with_the_full_decoder_or_gives_up) {
    struct Case {
        std::string frame;
        // Whether decodePlain is expected to read the frame. False says nothing about validity:
        // the full decoder may still accept it.
        bool plain;
    };
    // The limits of the plain shape show in neighboring rows. Whole numbers of 15 digits are read,
    // as in 999999999999999, while one of 16 digits is left to the full decoder although it would
    // fit 64 bits. Escapes and non-ASCII text are fine inside the payload but not in the
    // envelope's own strings. An empty ciphertext list is read, a null or an object in its place
    // is not. For nesting, a payload of kJsonMaxDepth - 1 levels plus the frame reaches the limit
    // exactly, and one more level is refused.
    const Case cases[] = {
        {R"({"version":"2","event":"message.send","trace_id":"t-1","emitted_at":1765800000123,"chat_id":"cnv_1",)"
         R"("chat_type":"direct","origin_device_id":"d1","target_device_id":"d2","seq":4,"dseq":12,)"
         R"("to":{"id":"cnv_1","type":"direct"},"sender":{"id":"u1","type":"user","nick_name":"Ann"},)"
         R"("payload":{"message_id":"m1","message":{"body":{"fragments":[{"kind":"text","text":"hi"}]}}}})",
         true},
        {" {\n\t\"dseq\" : 999999999999999 ,\"emitted_at\":-5, \"event\":\"x\",\"to\":{\"type\":\"g\",\"id\":\"c\"} } \r\n", true},
        {R"({"event":"x","emitted_at":-0,"sender":{},"payload":{}})", true},
        {R"({"event":"x","emitted_at":1,"sender":{"nick_name":"   "}})", true},
        {R"({"event":"x","emitted_at":1,"payload":{"t":"}]\"{[ \\","u":"é👍","n":[1.5,null,{"a":[]}]}})", true},
        {framePayloadNested(kJsonMaxDepth - 1), true},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[]})", true},
        {R"({"event":"message.send","emitted_at":1,"dseq":3,"payload":{},"ciphertext_fragments":[)"
         R"({"device_id":"d1","type":"prekey","x3dh":{"sender_identity_key":"SI+/=","sender_ephemeral_key":"SE",)"
         R"("used_spk_id":7,"used_opk_id":9},"ratchet":{"dh":"DH","pn":0,"n":0},"ciphertext":"Q1Q="},)"
         R"({"ciphertext":"CT","ratchet":{"n":2,"pn":1,"dh":"DH"},"type":"msg","device_id":"d2"},)"
         R"({"device_id":"d3","type":"prekey","x3dh":{"sender_identity_key":"A","sender_ephemeral_key":"B","used_spk_id":1},)"
         R"("ratchet":{"dh":"D","pn":-1,"n":4},"ciphertext":""}]})",
         true},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"prekey","x3dh":{"sender_identity_key":"A",)"
         R"("sender_ephemeral_key":"B","used_spk_id":1,"sender_signing_key":"S","sender_signing_proof":"P"},)"
         R"("ratchet":{"dh":"D","pn":0,"n":0},"ciphertext":"C"}]})",
         true},
        // Valid frames outside the plain shape: the full decoder reads them.
        {R"({"event":"x","emitted_at":1,"trace_id":"a\"b"})", false},
        {R"({"event":"x","emitted_at":1,"chat_id":"é"})", false},
        {"{\"event\":\"x\",\"emitted_at\":1,\"chat_id\":\"a\x7f\"}", false},
        {R"({"event":"x","emitted_at":1.5})", false},
        {R"({"event":"x","emitted_at":1e3})", false},
        {R"({"event":"x","emitted_at":1234567890123456})", false},
        // Runs of digits past what a 64-bit value holds: the reader stops before it overflows.
        {R"({"event":"x","emitted_at":123456789012345678901})", false},
        {R"({"event":"x","emitted_at":-99999999999999999999999999})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ratchet":{"dh":"D","pn":0,"n":100000000000000000000},"ciphertext":"C"}]})", false},
        {R"({"event":"x","emitted_at":1,"trace_id":null})", false},
        {R"({"event":"x","emitted_at":1,"payload":null})", false},
        {R"({"event":"x","emitted_at":1,"future":{"a":1}})", false},
        {R"({"event":"a","emitted_at":1,"event":"b"})", false},
        {R"({"event":"x","emitted_at":1,"to":{"id":"c","type":"g","extra":1}})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":{}})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":null})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ratchet":{"dh":"D","pn":0,"n":1},"ciphertext":"C","x3dh":null}]})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ratchet":{"dh":"D","pn":0,"n":1.0},"ciphertext":"C"}]})", false},
        // Refused by both.
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[1]})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ciphertext":"C"}]})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ratchet":{"dh":"D","n":1},"ciphertext":"C"}]})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ratchet":{"dh":"D","pn":0,"n":1},"ciphertext":"C","extra":"e"}]})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"prekey","x3dh":{"sender_identity_key":"A","used_spk_id":1},"ratchet":{"dh":"D","pn":0,"n":1},"ciphertext":"C"}]})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","device_id":"e","type":"msg","ratchet":{"dh":"D","pn":0,"n":1},"ciphertext":"C"}]})", false},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ratchet":{"dh":"D","pn":0,"n":1},"ciphertext":"C"},]})", false},
        {"not json", false},
        {"[1]", false},
        {"{}", false},
        {R"({"event":"x"})", false},
        {R"({"event":"x","emitted_at":01})", false},
        {R"({"event":"x","emitted_at":-})", false},
        {R"({"event":"x","emitted_at":1,})", false},
        {R"({"event":"x","emitted_at":1} x)", false},
        {R"({"event":"x","emitted_at":1,"payload":[1]})", false},
        {R"({"event":"x","emitted_at":1,"payload":{"a":}})", false},
        {R"({"event":"x","emitted_at":1,"payload":{"a":1}}})", false},
        {R"({"event":"x","emitted_at":1,"payload":{"a":"open})", false},
        {R"({"event":"x","emitted_at":1,"payload":{"a":[1}]})", false},
        {"{\"event\":\"x\",\"emitted_at\":1,\"payload\":{\"a\":\"\x01\"}}", false},
        {"{\"event\":\"x\",\"emitted_at\":1,\"payload\":{\"a\":\"\xff\"}}", false},
        {R"({"event":"x","emitted_at":1,"to":{"id":"c"}})", false},
        {R"({"event":"x","emitted_at":1,"sender":{"id":3}})", false},
        {framePayloadNested(kJsonMaxDepth), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // The length comes from the string and not from a terminator, so the bytes reach the
        // reader exactly as the table gives them.
        const QByteArray text = QByteArray::fromStdString(c.frame);
        const std::optional<Envelope> full = readByFullDecoder(text);
        const std::optional<Envelope> plain = Envelope::decodePlain(text);
        // Giving up is checked as strictly as reading: a plain reader that starts to accept more,
        // or less, fails here even if its results are right.
        EXPECT_EQ(plain.has_value(), c.plain);
        if (plain) {
            // If the full decoder refused the frame, its side is empty and the comparison fails,
            // so the plain reader cannot accept something that the full one rejects.
            EXPECT_EQ(plain, full);
        }
        if (full) {
            // Whether or not the plain reader took the frame, the public entry gives what the full
            // decoder gives.
            EXPECT_EQ(Envelope::decode(text), *full);
        } else {
            // Giving up is no refusal by itself; decode throws when the full decoder refuses the
            // frame as well.
            EXPECT_THROW(Envelope::decode(text), FormatException);
        }
    }
}

TEST(Envelope, plain_reader_reads_a_batch_s_items_as_the_full_decoder_would_or_gives_up) {
    // The nickname has spaces around it and the text has an escaped quote, so reading an item has
    // to clean names and pass over escapes in the same way as for a frame of its own.
    const std::string message =
        R"({"version":"2","event":"message.send","trace_id":"t-1","emitted_at":1765800000123,"chat_id":"cnv_1",)"
        R"("chat_type":"direct","origin_device_id":"d1","target_device_id":"d2","seq":41,)"
        R"("to":{"id":"cnv_1","type":"direct"},"sender":{"id":"u1","type":"user","nick_name":" Ann "},)"
        R"("payload":{"message_id":"m1","message":{"body":{"fragments":[{"kind":"text","text":"é \"hi\""}]}}}})";
    // The second item carries ciphertext and leaves out the optional fields, so the items of one
    // batch differ in shape.
    const std::string sealed =
        R"({"event":"message.send","emitted_at":2,"seq":42,"payload":{"message_id":"m2"},"ciphertext_fragments":[)"
        R"({"device_id":"d2","type":"msg","ratchet":{"dh":"DH","pn":0,"n":3},"ciphertext":"CT"}]})";
    // The member after the list can be replaced, which lets a case add a key or change the type of
    // "remaining" without repeating the frame.
    const auto batch = [](const std::string& items, const std::string& rest = R"("remaining":7)") {
        return R"({"version":"2","event":"offline.batch","emitted_at":9,"payload":{"batch_id":3,"items":[)" + items +
               "]," + rest + "}}";
    };
    struct Case {
        std::string frame;
        bool plain;
        // Whether the items are expected as envelopes of their own in offlineItems, rather than
        // left as JSON in the payload.
        bool itemsRead;
    };
    // The frame, its payload, the list and the item hold an item's payload.
    const int deepestItemPayload = kJsonMaxDepth - 4;
    // The batch shape is exact: batch_id, items and remaining, in this order, with whole numbers.
    // One item outside the plain shape makes the reader give up the entire frame, not just that
    // item. The event has to come before the payload, because the reader must know that it is in a
    // batch when it reaches the list; otherwise the frame is read but its items stay in the
    // payload. An item's payload may use kJsonMaxDepth - 4 levels, since four levels already
    // surround it.
    const Case cases[] = {
        {batch(message + "," + sealed), true, true},
        {batch(""), true, true},
        {" {\"event\" : \"offline.batch\",\"emitted_at\":9,\"payload\": {\"batch_id\" : -1 ,\"items\" :[ " + message +
             " ] , \"remaining\":0 } } ",
         true, true},
        // A batch inside a batch stays a payload, as the full decoder leaves it.
        {batch(batch(message)), true, true},
        {batch(framePayloadNested(deepestItemPayload)), true, true},
        // The event after the payload: the payload is read as any other.
        {R"({"emitted_at":9,"payload":{"batch_id":3,"items":[)" + message + R"(],"remaining":7},"event":"offline.batch"})",
         true, false},
        // Readable frames outside the batch shape: the full decoder reads them, and the batch's
        // handler judges their items.
        {batch(message + ",5"), false, false},
        {batch(message + R"(,{"event":"x"})"), false, false},
        {batch(R"({"event":"x","emitted_at":1,"trace_id":"a\"b"})"), false, false},
        {batch(R"({"event":"x","emitted_at":1,"future":1})"), false, false},
        {batch(message, R"("remaining":7,"extra":1)"), false, false},
        {batch(message, R"("remaining":7.5)"), false, false},
        {batch(message, R"("remaining":999999999999999999999)"), false, false},
        {R"({"event":"offline.batch","emitted_at":9,"payload":{"batch_id":3,"items":[]}})", false, false},
        {R"({"event":"offline.batch","emitted_at":9,"payload":{"items":[],"batch_id":3,"remaining":0}})", false, false},
        {R"({"event":"offline.batch","emitted_at":9,"payload":{"batch_id":"3","items":[],"remaining":0}})", false, false},
        {R"({"event":"offline.batch","emitted_at":9,"payload":{"batch_id":3,"items":{},"remaining":0}})", false, false},
        // Refused by both.
        {batch(framePayloadNested(deepestItemPayload + 1)), false, false},
        {batch(R"({"event":"x","emitted_at":1,"payload":{"a":}})"), false, false},
        {batch(message) + "}", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        const QByteArray text = QByteArray::fromStdString(c.frame);
        const std::optional<Envelope> full = readByFullDecoder(text);
        const std::optional<Envelope> plain = Envelope::decodePlain(text);
        EXPECT_EQ(plain.has_value(), c.plain);
        // An empty plain result counts as no items read, so the rows where the reader gives up
        // have false in both columns.
        EXPECT_EQ(plain && plain->offlineItems, c.itemsRead);
        if (full) {
            // For a batch the two decoders give unequal envelopes, as the full one leaves the
            // items in the payload. The plain result is therefore the expected one where it
            // exists, and the full one otherwise.
            EXPECT_EQ(Envelope::decode(text), plain.value_or(*full));
        } else {
            EXPECT_THROW(Envelope::decode(text), FormatException);
        }
        if (!plain) continue;
        // The code below reads from the full result, and a plain result without a full one is a
        // failure in any case.
        ASSERT_TRUE(full);
        if (!c.itemsRead) {
            // With no items split off, the two envelopes must be equal as they stand.
            EXPECT_EQ(plain, full);
            continue;
        }
        // The items are what the batch's handler reads from the full decoder's payload, and the
        // payload keeps the batch's other members.
        const Json& fullItems = full->payload.get()["items"];
        // The sizes have to match before the loop, which indexes both lists by the same position.
        ASSERT_EQ(plain->offlineItems->size(), qsizetype(fullItems.size()));
        for (std::size_t i = 0; i < fullItems.size(); ++i) {
            // Each item is compared with the envelope built from its JSON, so the order of the
            // items is checked too. A batch nested as an item keeps its own items in its payload
            // on both sides.
            EXPECT_EQ(plain->offlineItems->at(qsizetype(i)), Envelope::fromJson(fullItems[i]));
        }
        Envelope fullRest = *full;
        // Taken as a copy, because the list in the full result is a reference into its payload and
        // has to stay intact.
        Json restPayload = full->payload.get();
        // What remains is the batch id and the remaining count, which is what the plain reader is
        // expected to keep as the payload.
        restPayload.erase("items");
        fullRest.payload = JsonValue(std::move(restPayload));
        Envelope plainRest = *plain;
        // The items were compared above; clearing them leaves two envelopes that should be equal
        // in every other respect.
        plainRest.offlineItems.reset();
        EXPECT_EQ(plainRest, fullRest);
        // Written out, the items go back where they came from.
        EXPECT_EQ(plain->encode(), dumpJson(plain->toJson()));
        // Reading the written text gives the items as envelopes again, because the writer puts the
        // event before the payload and the items between the batch's other two members.
        EXPECT_EQ(Envelope::decode(plain->encode()), *plain);
    }
}
