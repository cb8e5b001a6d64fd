// parseJson reads documents with a direct reader and leaves whatever that reader does not take to
// nlohmann's SAX parser. The two must agree on every text: the direct reader may give up, but what
// it accepts must be exactly what the SAX parser builds (number kinds, double bits, key order,
// duplicate keys), and the errors are the SAX parser's.
#include "app/framework/json/json_readers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

namespace ostrel {
namespace {

/// Equal down to the number kinds, each double's bits and the order of the keys.
::testing::AssertionResult sameDocument(const Json& a, const Json& b, const std::string& path = "$") {
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << path << ": " << a.type_name() << " against " << b.type_name();
    if (a.is_object()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << path << ": " << a.size() << " against " << b.size() << " members";
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key())
                return ::testing::AssertionFailure() << path << ": key " << x.key() << " against " << y.key();
            if (auto same = sameDocument(x.value(), y.value(), path + "." + x.key()); !same) return same;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << path << ": " << a.size() << " against " << b.size() << " items";
        for (std::size_t i = 0; i < a.size(); ++i)
            if (auto same = sameDocument(a[i], b[i], path + "[" + std::to_string(i) + "]"); !same) return same;
        return ::testing::AssertionSuccess();
    }
    const bool same = a.is_number_float() ? std::bit_cast<std::uint64_t>(a.get<double>()) ==
                                                std::bit_cast<std::uint64_t>(b.get<double>())
                                          : a == b;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << ": " << dumpJson(a).toStdString() << " against "
                                         << dumpJson(b).toStdString();
}

/// The direct reader either gives up or builds what the SAX parser builds.
::testing::AssertionResult directAgreesWithSax(const QByteArray& text, bool* taken = nullptr) {
    const std::optional<Json> direct = json_readers::readDirect(text);
    if (taken) *taken = direct.has_value();
    if (!direct) return ::testing::AssertionSuccess();
    QString error;
    const std::optional<Json> reference = json_readers::parseWithSax(text, &error);
    if (!reference) return ::testing::AssertionFailure() << "taken, but the SAX parser says " << error.toStdString();
    return sameDocument(*direct, *reference);
}

QByteArray catchUpFrame(int index) {
    return QStringLiteral(
               R"({"version":"2","event":"message.send","trace_id":"trace-%1","emitted_at":1767225600123,)"
               R"("chat_id":"cnv_8b4f2e","chat_type":"direct","seq":%1,"dseq":%1,"to":{"id":"cnv_8b4f2e","type":"direct"},)"
               R"("sender":{"id":"usr_42","type":"user","nick_name":"Mia"},"payload":{"message_id":"msg-bench-%2",)"
               R"("message_mode":"normal","message":{"body":{"fragments":[{"kind":"text","text":"Catching up on what )"
               R"(was missed \u00e9 \ud83d\udc4b ☕"}]},"context":{"mentions":[],"reply":null}}}})")
        .arg(index)
        .arg(index, 6, 10, QLatin1Char('0'))
        .toUtf8();
}

QByteArray offlineBatchPayload(int items) {
    QByteArray text = R"({"batch_id":17,"items":[)";
    for (int i = 0; i < items; ++i) text += (i ? "," : "") + catchUpFrame(i + 1);
    return text + R"(],"remaining":9800})";
}

QByteArray arraysAround(int levels, const QByteArray& inner) {
    return QByteArray(levels, '[') + inner + QByteArray(levels, ']');
}

/// `count` members "k0".."k<count-1>", with "k0" once more at the end when `repeatFirst`.
QByteArray wideObject(int count, bool repeatFirst) {
    QByteArray text = "{";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + QByteArray("\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    if (repeatFirst) text += ",\"k0\":\"last\"";
    return text + "}";
}

TEST(JsonReaders, AgreeOnValidAndInvalidTexts) {
    struct Case {
        QByteArray text;
        bool direct;  // whether the direct reader takes it (refusals always go to the SAX parser)
    };
    const Case cases[] = {
        // Containers, whitespace, scalars at the top.
        {"{}", true}, {"[]", true}, {" \t\r\n{ \"a\" : [ ] , \"b\" : { } , \"c\":[1 ,2] } \n", true},
        {"0", true}, {"-0", true}, {"true", true}, {"false", true}, {"null", true}, {"\"x\"", true},
        {"\xEF\xBB\xBF{\"bom\":1}", true},
        // Number kinds at the integer limits, then doubles.
        {"[9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616]", true},
        {"[-9223372036854775808,-9223372036854775809,123456789012345678901234567890,-0.0]", true},
        {"[1.5,1e5,1E+2,2.5e-3,0e99999,0.1,3.141592653589793238462643383279,1.7976931348623157e308,4.9e-324]", true},
        {"[1e-400,-1e-400]", false},  // underflow to zero: strtod's zero through the SAX parser
        // Strings: every escape, surrogate pairs, raw UTF-8 at the range edges, NUL through an escape.
        {R"(["\"\\\/\b\f\n\r\t","\u0000","\u00e9\u20AC\uFFFF","\ud83d\ude00\uDBFF\uDFFF","a\u0041b"])", true},
        {"[\"\x7F \xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"]", true},
        {R"({"a\u0000b":1,"a":2,"\u00e9":3})", true},
        // Duplicate keys keep their first place and their last value, in small and wide objects.
        {R"({"a":1,"b":2,"a":3})", true},
        {R"({"a":{"x":1},"b":null,"a":[2,{"a":1,"a":{}}]})", true},
        {wideObject(40, false), true},
        {wideObject(40, true), true},
        // Depth: the limit itself is read, one more is refused.
        {arraysAround(kJsonMaxDepth, "1"), true},
        {QByteArray("{\"a\":").repeated(kJsonMaxDepth - 1) + "{}" + QByteArray(kJsonMaxDepth - 1, '}'), true},
        {arraysAround(kJsonMaxDepth + 1, "1"), false},
        {"{\"a\":" + arraysAround(kJsonMaxDepth, "[]") + "}", false},
        {QByteArray(200000, '['), false},
        {arraysAround(kJsonMaxDepth + 1, "1,}"), false},  // too deep before the syntax error
        // Real documents: one catch-up frame, and an "offline.batch" payload of 200 frames.
        {catchUpFrame(4821), true},
        {offlineBatchPayload(200), true},
        // Refusals.
        {"", false}, {" ", false}, {"{", false}, {"[1,]", false}, {"[,1]", false}, {"{\"a\" 1}", false},
        {"{\"a\":1,}", false}, {"{1:2}", false}, {"{\"a\":1}}", false}, {"[1] [2]", false}, {"{} x", false},
        {"01", false}, {"-", false}, {"1.", false}, {"1e", false}, {"1e+", false}, {".5", false}, {"+1", false},
        {"-01", false}, {"1.5.3", false}, {"1e400", false}, {"[-1e400]", false}, {"NaN", false},
        {"tru", false}, {"truex", false}, {"nul", false}, {"[True]", false}, {"/* c */ {}", false},
        {QByteArray("[1]\0", 4), false}, {"\x80", false}, {"\xEF\xBB{}", false}, {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
        {"\"abc", false}, {"\"a\x01\"", false}, {"\"a\tb\"", false}, {QByteArray("\"a\0\"", 4), false},
        {"[\"a long run of text before\x1F a control byte\"]", false},
        {QByteArray("[\"a long run of text before\0 a NUL byte\"]", 41), false},
        {R"("\x")", false}, {R"("\u12")", false}, {R"("\u12G4")", false}, {R"("\ud83d")", false},
        {R"("\ud83d\u0041")", false}, {R"("\ud83dx")", false}, {R"("\ude00")", false}, {"\"\\", false},
        {"\"\xC0\xAF\"", false}, {"\"\xC1\xBF\"", false}, {"\"\xE0\x9F\xBF\"", false}, {"\"\xED\xA0\x80\"", false},
        {"\"\xF0\x8F\xBF\xBF\"", false}, {"\"\xF4\x90\x80\x80\"", false}, {"\"\xF5\x80\x80\x80\"", false},
        {"\"\xE2\x82\"", false}, {"\"\xE2\x82\xAC", false}, {"\"\xFF\"", false}, {"\"\x80\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.left(100).toStdString());
        bool taken = false;
        EXPECT_TRUE(directAgreesWithSax(c.text, &taken));
        EXPECT_EQ(taken, c.direct);

        QString error, saxError;
        const std::optional<Json> parsed = parseJson(c.text, &error);
        const std::optional<Json> reference = json_readers::parseWithSax(c.text, &saxError);
        ASSERT_EQ(parsed.has_value(), reference.has_value());
        if (reference) EXPECT_TRUE(sameDocument(*parsed, *reference));
        else EXPECT_EQ(error, saxError);
    }
}

/// Random documents written with random whitespace, from pieces that exercise the reader's paths.
class RandomJsonWriter {
public:
    explicit RandomJsonWriter(std::mt19937& random) : m_random(random) {}

    QByteArray document() {
        QByteArray out;
        value(out, 0);
        space(out);
        return out;
    }

private:
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    void space(QByteArray& out) {
        static const char* const kSpaces[] = {"", "", "", " ", "\n", "\t", " \r\n  "};
        out += kSpaces[below(7)];
    }

    void string(QByteArray& out) {
        static const char* const kPieces[] = {
            "plain", "msg-01JH5Z3R8Q4W6X7Y8Z9A0B1C2D", "a b", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\b\\f\\r",
            "\\u0000", "\\u00e9", "\\u20ac", "\\ud83d\\ude00", "\\uDBFF\\uDFFF", "é", "€", "😀", "\x7F", "k",
        };
        out += '"';
        for (int n = below(5); n > 0; --n) out += kPieces[below(int(std::size(kPieces)))];
        out += '"';
    }

    void number(QByteArray& out) {
        static const char* const kForms[] = {
            "0", "-0", "7", "-7", "0.5", "-0.0", "1e5", "1E+2", "2.5e-3", "9223372036854775807",
            "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "18446744073709551615",
            "18446744073709551616", "123456789012345678901234567890", "4.9e-324", "1.7976931348623157e308",
        };
        switch (below(4)) {
        case 0: out += kForms[below(int(std::size(kForms)))]; break;
        case 1: out += QByteArray::number(qint64(std::uniform_int_distribution<std::int64_t>()(m_random))); break;
        case 2: out += QByteArray::number(quint64(std::uniform_int_distribution<std::uint64_t>()(m_random))); break;
        default: {
            const double d = std::bit_cast<double>(std::uniform_int_distribution<std::uint64_t>()(m_random));
            out += std::isfinite(d) ? dumpJson(Json(d)) : QByteArray("1.25e-7");
        }
        }
    }

    void value(QByteArray& out, int depth) {
        space(out);
        const int kind = depth >= 6 ? 2 + below(5) : below(7);
        switch (kind) {
        case 0: {
            out += '{';
            // Keys from a small pool, so repeats happen; now and then wider than a pairwise check.
            const int members = below(4) == 0 ? 17 + below(10) : below(5);
            const int pool = members > 16 ? 40 : 6;
            for (int i = 0; i < members; ++i) {
                if (i) out += ',';
                space(out);
                out += "\"key" + QByteArray::number(below(pool)) + '"';
                space(out);
                out += ':';
                value(out, depth + 1);
                space(out);
            }
            if (members == 0) space(out);
            out += '}';
            break;
        }
        case 1: {
            out += '[';
            const int items = below(5);
            for (int i = 0; i < items; ++i) {
                if (i) out += ',';
                value(out, depth + 1);
                space(out);
            }
            if (items == 0) space(out);
            out += ']';
            break;
        }
        case 2: case 3: string(out); break;
        case 4: number(out); break;
        case 5: out += below(2) ? "true" : "false"; break;
        default: out += "null"; break;
        }
    }

    std::mt19937& m_random;
};

/// Changes one byte, adds one, drops one, or cuts the text short.
void mutateJson(QByteArray& text, std::mt19937& random) {
    static const char kBytes[] = "{}[]\",:\\ 0123456789.eE+-tfnul\x00\x1F\x7F\x80\xBF\xC3\xE2\xED\xF0\xF4\xFF";
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const char byte = kBytes[pick(int(sizeof kBytes) - 1)];
    const int at = pick(int(text.size()) + 1);
    switch (pick(4)) {
    case 0: if (at < text.size()) text[at] = byte; break;
    case 1: text.insert(at, byte); break;
    case 2: if (at < text.size()) text.remove(at, 1); break;
    default: text.truncate(at); break;
    }
}

TEST(JsonReaders, AgreeOnRandomDocumentsAndTheirMutations) {
    std::mt19937 random(20261215);
    RandomJsonWriter writer(random);
    int mutantsTaken = 0;
    for (int round = 0; round < 3000; ++round) {
        const QByteArray document = writer.document();
        bool taken = false;
        ASSERT_TRUE(directAgreesWithSax(document, &taken)) << document.toStdString();
        ASSERT_TRUE(taken) << document.toStdString();
        for (int variant = 0; variant < 4; ++variant) {
            QByteArray mutant = document;
            for (int n = 1 + variant % 3; n > 0; --n) mutateJson(mutant, random);
            ASSERT_TRUE(directAgreesWithSax(mutant, &taken)) << mutant.toStdString();
            mutantsTaken += taken;
        }
    }
    // Enough mutants stay valid for the comparison to mean something on the accepting side too.
    EXPECT_GT(mutantsTaken, 1000);
}

}  // namespace
}  // namespace ostrel
