// The strict field readers: what each one accepts, and the error text naming record and key for
// what it refuses.
#include "app/core/models/json_fields.h"

#include <functional>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace jsonfields;

// A negative fraction is needed here: -2.9 becomes -2 by truncation, while rounding down would
// give -3, so the pair 2.9 and -2.9 tells the two apart.
TEST(JsonFields, numbers_truncate_toward_zero_and_absent_or_null_is_no_value) {
    const Json o = Json::parse(R"({"f":2.9,"g":-2.9,"i":7,"z":null})");
    EXPECT_EQ(optNumber(o, "f", "R"), 2);
    EXPECT_EQ(optNumber(o, "g", "R"), -2);
    EXPECT_EQ(requireNumber(o, "i", "R"), 7);
    EXPECT_EQ(requireInteger(o, "i", "R"), 7);
    EXPECT_FALSE(optNumber(o, "z", "R"));
    EXPECT_FALSE(optInteger(o, "absent", "R"));
    EXPECT_EQ(requireString(Json{{"s", "v"}}, "s", "R"), QStringLiteral("v"));
    // An explicit null gives the same null pointer as a missing key, so a caller has one test for
    // "no array" before it dereferences the result, as the next check does.
    EXPECT_EQ(optArray(o, "z", "R"), nullptr);
    EXPECT_EQ(optArray(Json::parse(R"({"a":[1]})"), "a", "R")->size(), 1u);
}

TEST(JsonFields, refusals_name_the_record_the_key_and_what_was_wanted) {
    struct Case {
        const char* json;
        // The readers return different types, so each is wrapped in a callable that drops its
        // result and one table can drive them all.
        std::function<void(const Json&)> read;
        const char* message;
    };
    // Range and type are refused with different words. 1e30 is a number but does not fit 64 bits,
    // and 18446744073709551615 is 2^64-1, which fits an unsigned 64-bit value but not a signed
    // one.
    const Case cases[] = {
        {R"({"n":"x"})", [](const Json& o) { optNumber(o, "n", "Rec"); }, R"(Rec: "n" must be a number)"},
        {R"({"n":1e30})", [](const Json& o) { optNumber(o, "n", "Rec"); }, R"(Rec: "n" must be a number within 64 bits)"},
        {R"({"n":1.5})", [](const Json& o) { optInteger(o, "n", "Rec"); }, R"(Rec: "n" must be an integer)"},
        {R"({"n":18446744073709551615})", [](const Json& o) { optInteger(o, "n", "Rec"); },
         R"(Rec: "n" must be an integer within 64 bits)"},
        {R"({})", [](const Json& o) { requireNumber(o, "n", "Rec"); }, R"(Rec: "n" is required)"},
        {R"({"n":null})", [](const Json& o) { requireInteger(o, "n", "Rec"); }, R"(Rec: "n" is required)"},
        {R"({"n":3})", [](const Json& o) { requireString(o, "n", "Rec"); }, R"(Rec: "n" must be a string)"},
        {R"({"n":1})", [](const Json& o) { optBool(o, "n", "Rec"); }, R"(Rec: "n" must be a boolean)"},
        {R"({"n":[]})", [](const Json& o) { optObject(o, "n", "Rec"); }, R"(Rec: "n" must be an object)"},
        {R"({"n":{}})", [](const Json& o) { optArray(o, "n", "Rec"); }, R"(Rec: "n" must be an array)"},
        {R"([1])", [](const Json& o) { requireObject(o, "Rec"); }, R"(Rec: expected a JSON object)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            c.read(Json::parse(c.json));
            // Reached when the reader returns without throwing, which would otherwise let the case
            // pass silently.
            ADD_FAILURE() << "accepted";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
}

}  // namespace
}  // namespace ostrel::test
