/*
 * Checks how JSON text is parsed and dumped, and how values move between Json, QString and
 * QVariant. Parsing returns an empty optional for text it refuses and can put the reason into an
 * error string, while the keyed readers answer with an empty or default value when a member is
 * missing or has the wrong type. Several tests send a document through the parser and the dumper
 * and compare bytes, which works because key order is kept and the dump is compact. Nesting is
 * held to kJsonMaxDepth during the parse, so too deep a document is refused before it becomes a
 * value.
 */
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The keys are deliberately not in alphabetical order, since a sorting object type would turn
// zeta, alpha, mid into alpha, mid, zeta and fail the byte comparison.
TEST(Json, KeepsInsertionOrderOnRoundTrip) {
    Json j;
    j["zeta"] = 1;
    j["alpha"] = QString::fromUtf8("é");
    j["mid"] = Json::array({3, 2, 1});
    EXPECT_EQ(dumpJson(j), QByteArray(R"({"zeta":1,"alpha":"é","mid":[3,2,1]})"));

    const auto parsed = parseJson(R"({"b":1,"a":2,"c":{"y":0,"x":1}})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(dumpJson(*parsed), QByteArray(R"({"b":1,"a":2,"c":{"y":0,"x":1}})"));
}

TEST(Json, QStringConvertsBothWaysWithUnicode) {
    const QString text = QString::fromUtf8("张三 👨‍👩‍👧 \u200F");
    Json j = {{"name", text}};
    EXPECT_EQ(j["name"].get<QString>(), text);
    const auto back = parseJson(dumpJson(j));
    ASSERT_TRUE(back);
    EXPECT_EQ(jsonString(*back, "name"), text);
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
    Json j;
    // The literal is split before the b because a hex escape takes as many hex digits as follow,
    // and b is one.
    j["bad"] = std::string("a\xff\xfe" "b");
    QByteArray out;
    EXPECT_NO_THROW(out = dumpJson(j));
    // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8, and the
    // valid letters around them stay.
    EXPECT_EQ(out, QByteArray("{\"bad\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}"));
}

TEST(Json, MalformedInputGivesNothing) {
    // Covers empty text, unclosed and incomplete values, a cut-off literal, extra text after a
    // complete document and a byte that can't start UTF-8.
    for (const char* text : {"", "{", "{\"a\":}", "[1,2", "nul", "{\"a\":1} trailing", "\xff"}) {
        EXPECT_FALSE(parseJson(QByteArrayView(text))) << text;
    }
    // An array is valid JSON, but the object parser accepts only an object at the top.
    EXPECT_FALSE(parseJsonObject("[1]"));
    EXPECT_TRUE(parseJsonObject("{}"));
}

/// `levels` arrays nested in one another around the number 1.
QByteArray nestedArrays(int levels) { return QByteArray(levels, '[') + '1' + QByteArray(levels, ']'); }

TEST(Json, NestingIsLimitedWhileParsing) {
    struct Case {
        QByteArray text;
        bool accepted;
    };
    // The 63 repeated openings plus the empty object in the middle make 64 levels, exactly the
    // limit, so objects are counted the same way as arrays.
    const QByteArray objects64 = QByteArray("{\"a\":").repeated(63) + "{}" + QByteArray(63, '}');
    // The cases lie on both sides of the limit: 63 and 64 levels pass, 65 fail. Objects and arrays
    // share one count, so a single object around 64 arrays is also 65 levels and is refused.
    const Case cases[] = {
        {nestedArrays(63), true},
        {nestedArrays(kJsonMaxDepth), true},
        {objects64, true},
        {nestedArrays(kJsonMaxDepth + 1), false},
        {"{\"a\":" + nestedArrays(kJsonMaxDepth) + "}", false},
        // Far beyond what the stack survives when a document of this depth is copied or destroyed.
        {nestedArrays(30000), false},
        // Unclosed: refused at the limit, long before the end of the text.
        {QByteArray(200000, '['), false},
        // Brackets inside strings are text, not nesting.
        {"[\"" + QByteArray(1000, '[') + "\"]", true},
    };
    for (const Case& c : cases) {
        // Only the first 80 bytes go into the trace, as the longest text here has 200000.
        SCOPED_TRACE(c.text.left(80).toStdString());
        QString error;
        const std::optional<Json> parsed = parseJson(c.text, &error);
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (c.accepted) {
            // The accepted texts contain no spaces, so the compact dump must give back the same
            // bytes.
            EXPECT_EQ(dumpJson(*parsed), c.text);
        } else {
            EXPECT_EQ(error, "JSON nested deeper than 64 levels");
            EXPECT_FALSE(parseJsonObject(c.text));
        }
    }
    // The measured depth agrees with the parser's limit: a container adds one level, and a bare
    // number has depth 0.
    EXPECT_EQ(jsonDepth(*parseJson(nestedArrays(kJsonMaxDepth))), kJsonMaxDepth);
    EXPECT_EQ(jsonDepth(*parseJson(objects64)), kJsonMaxDepth);
    EXPECT_EQ(jsonDepth(Json(5)), 0);
}

TEST(Json, ParseErrorsSayWhatIsWrong) {
    QString error;
    EXPECT_FALSE(parseJson("[1,}", &error));
    // Bytes are counted from 1: in "[1,}" the closing brace, where a value was expected, is the
    // fourth.
    EXPECT_EQ(error, "not valid JSON at byte 4");
    EXPECT_FALSE(parseJsonObject("[1]", &error));
    EXPECT_EQ(error, "not a JSON object");
}

TEST(Json, TolerantReaders) {
    // Each member probes one conversion rule. Fractions are cut towards zero, so -7.9 gives -7 and
    // 3.99 gives 3, and 1e300 gives no integer because it doesn't fit in 64 bits. The number 1 and
    // the text "true" don't count as a true boolean, and a boolean isn't an integer.
    const Json j = *parseJson(R"({"s":"x","n":null,"i":42,"neg":-7.9,"f":3.99,"big":1e300,"t":true,"one":1,
                                  "ts":"true","arr":["a",1,"b"],"obj":{}})");
    struct Case {
        const char* key;
        QString string;
        std::optional<qint64> integer;
        bool boolean;
    };
    const Case cases[] = {
        {"s", "x", std::nullopt, false},  {"n", "", std::nullopt, false},   {"i", "", 42, false},
        {"neg", "", -7, false},           {"f", "", 3, false},              {"big", "", std::nullopt, false},
        {"t", "", std::nullopt, true},    {"one", "", 1, false},            {"ts", "true", std::nullopt, false},
        {"missing", "", std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonString(j, c.key), c.string) << c.key;
        EXPECT_EQ(jsonInt(j, c.key), c.integer) << c.key;
        EXPECT_EQ(jsonBool(j, c.key), c.boolean) << c.key;
    }
    EXPECT_EQ(jsonOptString(j, "n"), std::nullopt);
    // The number between the two texts is skipped and doesn't spoil the list.
    EXPECT_EQ(jsonStringList(j, "arr"), (QStringList{"a", "b"}));
    EXPECT_NE(jsonObject(j, "obj"), nullptr);
    EXPECT_EQ(jsonObject(j, "arr"), nullptr);
    EXPECT_EQ(jsonString(Json::array({1}), "s"), QString());  // not an object at all
}

TEST(Json, VariantConversionKeepsKinds) {
    // The integer is 2^53 + 1, which a double can't hold exactly, so any detour through floating
    // point would change it and show up below.
    const Json j = *parseJson(R"({"i":9007199254740993,"d":1.5,"s":"x","b":false,"n":null,"l":[1,"a"],"m":{"k":2}})");
    const QVariant v = jsonToVariant(j);
    const QVariantMap m = v.toMap();
    EXPECT_EQ(m["i"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(m["i"].toLongLong(), 9007199254740993LL);
    EXPECT_EQ(m["d"].typeId(), QMetaType::Double);
    EXPECT_EQ(m["s"].typeId(), QMetaType::QString);
    EXPECT_EQ(m["b"].typeId(), QMetaType::Bool);
    EXPECT_FALSE(m["n"].isValid());
    EXPECT_EQ(m["l"].toList()[1].toString(), "a");

    const Json back = variantToJson(v);  // QVariantMap sorts keys, so compare key by key
    // The size is asserted first: together with the lookup of every original key it shows that
    // nothing was lost or added on the way back.
    ASSERT_EQ(back.size(), j.size());
    for (auto it = j.begin(); it != j.end(); ++it) EXPECT_EQ(back.at(it.key()), it.value()) << it.key();
    // The length is given explicitly because the data starts with a zero byte, at which a plain C
    // string would end.
    const QByteArray bytes("\x00\x01\xff", 3);
    const Json bin = variantToJson(QVariant(bytes));
    EXPECT_TRUE(bin.is_binary());
    EXPECT_EQ(jsonToVariant(bin).toByteArray(), bytes);
    EXPECT_EQ(variantToJson(QVariant(int(5))), Json(5));
    // A date and time has no counterpart among the JSON kinds, so the conversion throws instead of
    // choosing a text form.
    EXPECT_THROW(variantToJson(QVariant(QDateTime::currentDateTime())), std::invalid_argument);
}

}  // namespace
}  // namespace ostrel
