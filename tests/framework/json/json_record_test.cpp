// One table reads and writes a record's text fields: what an absent, null or mistyped member
// reads as, and which fields a write leaves out.
#include "app/framework/json/json_record.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Pairs a plain text with a non-empty default and two optionals, so that the tests can tell an
// untouched field from one that was set to empty text. The defaulted comparison checks the whole
// record at once.
struct Sample {
    QString id;
    QString note = QStringLiteral("none yet");
    std::optional<QString> label;
    std::optional<QString> tag;
    QString secret;
    friend bool operator==(const Sample&, const Sample&) = default;
};

// The order here is the order of reading and of the written keys. An entry without a rule is
// written even when it holds nothing, so an empty id becomes "" and a missing label becomes null.
const jsonrecord::Fields<Sample> kSampleFields{
    {"id", &Sample::id},
    {"note", &Sample::note, jsonrecord::Write::unlessEmpty},
    {"label", &Sample::label},
    {"tag", &Sample::tag, jsonrecord::Write::unlessEmpty},
    {"secret", &Sample::secret, jsonrecord::Write::never},
};

TEST(JsonRecord, reads_present_texts_and_keeps_defaults_for_absent_null_and_mistyped_members) {
    struct Case {
        const char* name;
        const char* json;
        jsonrecord::WrongType wrongType;
        // The key at which a strict read gave up, or nothing when the read went through the whole
        // table.
        std::optional<std::string_view> stoppedAt;
        Sample expected;
    };
    const Sample defaults;
    const Case cases[] = {
        {"every field", R"({"id":"a","note":"n","label":"l","tag":"t","secret":"s"})", jsonrecord::WrongType::fails,
         std::nullopt, {"a", "n", "l", "t", "s"}},
        {"missing keys keep defaults", R"({"id":"a"})", jsonrecord::WrongType::fails, std::nullopt,
         {"a", "none yet", std::nullopt, std::nullopt, ""}},
        {"null reads as absent", R"({"id":null,"note":null,"label":null})", jsonrecord::WrongType::fails,
         std::nullopt, defaults},
        {"empty text is a value", R"({"note":"","label":""})", jsonrecord::WrongType::fails, std::nullopt,
         {"", "", QString(), std::nullopt, ""}},
        {"no object reads nothing", R"(["id","a"])", jsonrecord::WrongType::fails, std::nullopt, defaults},
        {"wrong type stops the strict read there", R"({"id":"a","note":5,"label":"l"})",
         jsonrecord::WrongType::fails, "note", {"a", "none yet", std::nullopt, std::nullopt, ""}},
        {"a number is no text", R"({"label":7})", jsonrecord::WrongType::fails, "label", defaults},
        {"wrong types read as absent when tolerated", R"({"id":1,"note":true,"label":{},"tag":["t"],"secret":"s"})",
         jsonrecord::WrongType::readsAsAbsent, std::nullopt, {"", "none yet", std::nullopt, std::nullopt, "s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record per case, because a field that isn't read keeps what it held before. When
        // a strict read stops at "note", the "id" ahead of it is already stored and the "label"
        // behind it stays unset.
        Sample sample;
        EXPECT_EQ(kSampleFields.read(Json::parse(c.json), sample, c.wrongType), c.stoppedAt);
        EXPECT_EQ(sample, c.expected);
    }
}

TEST(JsonRecord, writes_in_table_order_and_leaves_out_what_its_rule_says) {
    struct Case {
        const char* name;
        Sample sample;
        const char* json;
    };
    const Case cases[] = {
        {"every field set", {"a", "n", "l", "t", "s"}, R"({"id":"a","note":"n","label":"l","tag":"t"})"},
        {"empty and none", {"", "", std::nullopt, std::nullopt, "s"}, R"({"id":"","label":null})"},
        {"empty optional text is still a value", {"a", "n", QString(), QString(), ""},
         R"({"id":"a","note":"n","label":"","tag":""})"},
    };
    // The dumped texts are compared so that the key order counts as well as the values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kSampleFields.write(c.sample).dump(), Json::parse(c.json).dump());
    }
}

TEST(JsonRecord, a_written_record_reads_back_the_same_but_for_fields_never_written) {
    // The tag is left unset on purpose: unlessEmpty drops it from the output, and the absent key
    // then reads back as no value.
    const Sample sample{"a", "n", "l", std::nullopt, "s"};
    Sample read;
    // The read returns the key it stopped at, so an empty result means success. The secret isn't
    // in the written object and comes back as its empty default.
    EXPECT_FALSE(kSampleFields.read(kSampleFields.write(sample), read, jsonrecord::WrongType::fails));
    EXPECT_EQ(read, (Sample{"a", "n", "l", std::nullopt, ""}));
}

}  // namespace
}  // namespace ostrel
