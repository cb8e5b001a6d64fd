#include "app/framework/json/json.h"

#include "app/framework/json/json_readers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace ostrel {

namespace {

/// The DOM builder of nlohmann's own parser, stopped as soon as a container would open below
/// the depth limit: its parser does not recurse, but everything done with the result later does.
class DepthLimitedDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

    explicit DepthLimitedDomBuilder(Json& root) : Base(root, /*allow_exceptions=*/false) {}

    bool start_object(std::size_t length) { return enter() && Base::start_object(length); }
    bool end_object() {
        --m_depth;
        return Base::end_object();
    }
    bool start_array(std::size_t length) { return enter() && Base::start_array(length); }
    bool end_array() {
        --m_depth;
        return Base::end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        m_syntaxErrorAt = position;
        return Base::parse_error(position, token, error);
    }

    bool tooDeep() const { return m_tooDeep; }
    std::size_t syntaxErrorAt() const { return m_syntaxErrorAt; }

private:
    bool enter() {
        if (m_depth == kJsonMaxDepth) {
            m_tooDeep = true;
            return false;
        }
        ++m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_tooDeep = false;
    std::size_t m_syntaxErrorAt = 0;
};

/// Where the direct reader keeps the values and keys of the containers still open: one pair of
/// stacks per thread, so a document costs one allocation per container (its exact size) instead of
/// the growth steps of each one. Only ever used within one call, which never calls out.
struct DirectJsonScratch {
    std::vector<Json> values;
    std::vector<std::string> keys;

    void reset() {
        values.clear();
        keys.clear();
        // A huge document should not pin its stacks for the rest of the thread's life.
        constexpr std::size_t kKeptCapacity = 4096;
        if (values.capacity() > kKeptCapacity) std::vector<Json>().swap(values);
        if (keys.capacity() > kKeptCapacity) std::vector<std::string>().swap(keys);
    }
};

/// A recursive-descent reader that builds the document as it goes. It takes exactly the grammar
/// nlohmann's lexer takes (a leading byte-order mark, the four whitespace bytes, strict UTF-8 in
/// strings, the JSON number forms) and builds the same values; whatever it does not take it leaves
/// to the SAX path, which also words the errors.
class DirectJsonReader {
public:
    DirectJsonReader(const char* begin, const char* end, DirectJsonScratch& scratch)
        : m_pos(begin), m_end(end), m_values(scratch.values), m_keys(scratch.keys) {}

    bool readDocument(Json& out) {
        if (m_end - m_pos >= 3 && std::string_view(m_pos, 3) == "\xEF\xBB\xBF") m_pos += 3;
        skipSpace();
        if (!readValue(out, 0)) return false;
        skipSpace();
        return m_pos == m_end;
    }

private:
    void skipSpace() {
        while (m_pos != m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t')) ++m_pos;
    }

    /// Steps over `c` and the whitespace after it; false when the next byte is not `c`.
    bool take(char c) {
        if (m_pos == m_end || *m_pos != c) return false;
        ++m_pos;
        skipSpace();
        return true;
    }

    bool readLiteral(std::string_view word) {
        if (std::size_t(m_end - m_pos) < word.size() || std::string_view(m_pos, word.size()) != word) return false;
        m_pos += word.size();
        return true;
    }

    /// `depth` counts the containers open around the value.
    bool readValue(Json& out, int depth) {
        if (m_pos == m_end) return false;
        switch (*m_pos) {
        case '{':
            return readObject(out, depth);
        case '[':
            return readArray(out, depth);
        case '"': {
            std::string text;
            if (!readString(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't':
            out = true;
            return readLiteral("true");
        case 'f':
            out = false;
            return readLiteral("false");
        case 'n':
            return readLiteral("null");
        default:
            return readNumber(out);
        }
    }

    bool readArray(Json& out, int depth) {
        if (depth == kJsonMaxDepth) return false;
        ++m_pos;
        skipSpace();
        out = Json(Json::value_t::array);
        if (take(']')) return true;
        const std::size_t base = m_values.size();
        do {
            Json item;
            if (!readValue(item, depth + 1)) return false;
            m_values.push_back(std::move(item));
            skipSpace();
        } while (take(','));
        if (m_pos == m_end || *m_pos != ']') return false;
        ++m_pos;
        auto& array = *out.get_ptr<Json::array_t*>();
        array.reserve(m_values.size() - base);
        std::move(m_values.begin() + std::ptrdiff_t(base), m_values.end(), std::back_inserter(array));
        m_values.resize(base);
        return true;
    }

    bool readObject(Json& out, int depth) {
        if (depth == kJsonMaxDepth) return false;
        ++m_pos;
        skipSpace();
        out = Json(Json::value_t::object);
        if (take('}')) return true;
        const std::size_t keyBase = m_keys.size();
        const std::size_t valueBase = m_values.size();
        do {
            if (m_pos == m_end || *m_pos != '"') return false;
            m_keys.emplace_back();
            if (!readString(m_keys.back())) return false;
            skipSpace();
            if (!take(':')) return false;
            Json value;
            if (!readValue(value, depth + 1)) return false;
            m_values.push_back(std::move(value));
            skipSpace();
        } while (take(','));
        if (m_pos == m_end || *m_pos != '}') return false;
        ++m_pos;
        auto& object = *out.get_ptr<Json::object_t*>();
        const std::size_t count = m_keys.size() - keyBase;
        if (!hasDuplicateKey(keyBase)) {
            // ordered_map's own inserts search the members linearly; the keys are known new here.
            object.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                object.emplace_back(std::move(m_keys[keyBase + i]), std::move(m_values[valueBase + i]));
        } else {
            // As the SAX builder does: a repeated key keeps its first place and takes its last value.
            for (std::size_t i = 0; i < count; ++i) {
                auto [at, inserted] = object.emplace(std::move(m_keys[keyBase + i]), std::move(m_values[valueBase + i]));
                if (!inserted) at->second = std::move(m_values[valueBase + i]);
            }
        }
        m_keys.resize(keyBase);
        m_values.resize(valueBase);
        return true;
    }

    bool hasDuplicateKey(std::size_t keyBase) const {
        const std::size_t count = m_keys.size() - keyBase;
        const std::string* keys = m_keys.data() + keyBase;
        constexpr std::size_t kPairwiseLimit = 16;
        if (count <= kPairwiseLimit) {
            for (std::size_t i = 1; i < count; ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (keys[i] == keys[j]) return true;
            return false;
        }
        std::vector<std::string_view> sorted(keys, keys + count);
        std::sort(sorted.begin(), sorted.end());
        return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    }

    /// The length of the well-formed UTF-8 sequence at `p` (lead byte 0x80 or above), or 0: the
    /// ranges of RFC 3629, as nlohmann's lexer checks them.
    static int utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
        const unsigned char lead = p[0];
        int length;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return 0;
        }
        if (end - p < length || p[1] < low || p[1] > high) return 0;
        for (int i = 2; i < length; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF) return 0;
        return length;
    }

    /// Four hex digits as a number, or -1.
    int readHex4() {
        if (m_end - m_pos < 4) return -1;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_pos++;
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    static void appendUtf8(std::string& out, std::uint32_t codepoint) {
        if (codepoint < 0x80) {
            out.push_back(char(codepoint));
        } else if (codepoint < 0x800) {
            out.push_back(char(0xC0 | (codepoint >> 6)));
            out.push_back(char(0x80 | (codepoint & 0x3F)));
        } else if (codepoint < 0x10000) {
            out.push_back(char(0xE0 | (codepoint >> 12)));
            out.push_back(char(0x80 | ((codepoint >> 6) & 0x3F)));
            out.push_back(char(0x80 | (codepoint & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (codepoint >> 18)));
            out.push_back(char(0x80 | ((codepoint >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((codepoint >> 6) & 0x3F)));
            out.push_back(char(0x80 | (codepoint & 0x3F)));
        }
    }

    /// The escape after a backslash (m_pos on the backslash).
    bool readEscape(std::string& out) {
        ++m_pos;
        if (m_pos == m_end) return false;
        switch (*m_pos++) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return false;
        }
        const int first = readHex4();
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
        std::uint32_t codepoint = std::uint32_t(first);
        if (first >= 0xD800 && first <= 0xDBFF) {
            if (m_end - m_pos < 2 || m_pos[0] != '\\' || m_pos[1] != 'u') return false;
            m_pos += 2;
            const int second = readHex4();
            if (second < 0xDC00 || second > 0xDFFF) return false;
            codepoint = 0x10000 + ((std::uint32_t(first) - 0xD800) << 10) + (std::uint32_t(second) - 0xDC00);
        }
        appendUtf8(out, codepoint);
        return true;
    }

    /// Steps over printable ASCII other than the quote and the backslash, eight bytes at a time
    /// where it can: most of a document's bytes are such runs inside strings.
    static const unsigned char* skipPlainAscii(const unsigned char* p, const unsigned char* end) {
        if constexpr (std::endian::native == std::endian::little) {
            constexpr std::uint64_t kOnes = 0x0101010101010101u;
            constexpr std::uint64_t kHighBits = 0x8080808080808080u;
            while (end - p >= 8) {
                std::uint64_t chunk;
                std::memcpy(&chunk, p, 8);
                const std::uint64_t quote = chunk ^ (kOnes * '"');
                const std::uint64_t backslash = chunk ^ (kOnes * '\\');
                // Each term flags its lowest matching byte exactly (a borrow can only flag bytes
                // above a true match), so the lowest flag of all is the first byte to stop at.
                const std::uint64_t stops = (chunk | ((chunk - kOnes * 0x20) & ~chunk) |
                                             ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
                                            kHighBits;
                if (stops) return p + (std::countr_zero(stops) >> 3);
                p += 8;
            }
        }
        while (p != end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\') ++p;
        return p;
    }

    /// The string at m_pos (on its opening quote) into `out`, unescaped.
    bool readString(std::string& out) {
        ++m_pos;
        const auto* end = reinterpret_cast<const unsigned char*>(m_end);
        for (;;) {
            // The run up to the next quote, escape, control byte or ill-formed UTF-8 goes in whole.
            const auto* run = reinterpret_cast<const unsigned char*>(m_pos);
            const auto* p = run;
            while (p != end) {
                p = skipPlainAscii(p, end);
                if (p == end || *p < 0x80) break;
                const int length = utf8SequenceLength(p, end);
                if (length == 0) break;
                p += length;
            }
            out.append(reinterpret_cast<const char*>(run), std::size_t(p - run));
            m_pos = reinterpret_cast<const char*>(p);
            if (p == end) return false;
            if (*p == '"') {
                ++m_pos;
                return true;
            }
            if (*p != '\\' || !readEscape(out)) return false;
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    /// A number as nlohmann's lexer reads it: integers without fraction or exponent become
    /// unsigned when not negative and signed when negative, as long as they fit; everything else
    /// is a double, correctly rounded (the lexer's strtod is too), and must be finite.
    bool readNumber(Json& out) {
        const char* start = m_pos;
        const bool negative = *m_pos == '-';
        if (negative) ++m_pos;
        if (m_pos == m_end || !isDigit(*m_pos)) return false;
        std::uint64_t magnitude = 0;
        bool overflow = false;
        if (*m_pos == '0') {
            ++m_pos;
        } else {
            for (; m_pos != m_end && isDigit(*m_pos); ++m_pos) {
                overflow = overflow || __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
                           __builtin_add_overflow(magnitude, std::uint64_t(*m_pos - '0'), &magnitude);
            }
        }
        bool integral = true;
        if (m_pos != m_end && *m_pos == '.') {
            integral = false;
            ++m_pos;
            if (m_pos == m_end || !isDigit(*m_pos)) return false;
            while (m_pos != m_end && isDigit(*m_pos)) ++m_pos;
        }
        if (m_pos != m_end && (*m_pos == 'e' || *m_pos == 'E')) {
            integral = false;
            ++m_pos;
            if (m_pos != m_end && (*m_pos == '+' || *m_pos == '-')) ++m_pos;
            if (m_pos == m_end || !isDigit(*m_pos)) return false;
            while (m_pos != m_end && isDigit(*m_pos)) ++m_pos;
        }
        if (integral && !overflow) {
            if (!negative) {
                out = magnitude;
                return true;
            }
            constexpr std::uint64_t kInt64MinMagnitude = std::uint64_t(1) << 63;
            if (magnitude <= kInt64MinMagnitude) {
                out = std::int64_t(0 - magnitude);
                return true;
            }
        }
        double value = 0;
        const auto [end, failure] = std::from_chars(start, m_pos, value);
        // Out of range (overflow, and underflow as from_chars sees it) goes to the SAX path,
        // which refuses the one and keeps strtod's answer for the other.
        if (failure != std::errc() || end != m_pos || !std::isfinite(value)) return false;
        out = value;
        return true;
    }

    const char* m_pos;
    const char* m_end;
    std::vector<Json>& m_values;
    std::vector<std::string>& m_keys;
};

}  // namespace

namespace json_readers {

std::optional<Json> readDirect(QByteArrayView bytes) {
    thread_local DirectJsonScratch scratch;
    Json value;
    const bool read = DirectJsonReader(bytes.begin(), bytes.end(), scratch).readDocument(value);
    scratch.reset();
    if (!read) return std::nullopt;
    return value;
}

std::optional<Json> parseWithSax(QByteArrayView bytes, QString* error) {
    Json value;
    DepthLimitedDomBuilder builder(value);
    if (Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return value;
    if (error) {
        *error = builder.tooDeep() ? QStringLiteral("JSON nested deeper than %1 levels").arg(kJsonMaxDepth)
                                   : QStringLiteral("not valid JSON at byte %1").arg(qulonglong(builder.syntaxErrorAt()));
    }
    return std::nullopt;
}

}  // namespace json_readers

std::optional<Json> parseJson(QByteArrayView bytes, QString* error) {
    // Refusals are rare and their wording belongs to the SAX path, so it reads them all again.
    if (auto value = json_readers::readDirect(bytes)) return value;
    return json_readers::parseWithSax(bytes, error);
}

std::optional<Json> parseJsonObject(QByteArrayView bytes, QString* error) {
    auto value = parseJson(bytes, error);
    if (value && !value->is_object()) {
        if (error) *error = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return value;
}

int jsonDepth(const Json& value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const Json& item : value) deepest = std::max(deepest, jsonDepth(item));
    return deepest + 1;
}

QByteArray dumpJson(const Json& value) {
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString dumpJsonString(const Json& value) { return QString::fromUtf8(dumpJson(value)); }

QByteArray dumpJsonPretty(const Json& value) {
    const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
}  // namespace

QString jsonString(const Json& object, std::string_view key) {
    return jsonOptString(object, key).value_or(QString());
}

std::optional<QString> jsonOptString(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return QString::fromStdString(v->get_ref<const std::string&>());
}

std::optional<qint64> jsonInt(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<qint64>();
    if (v->is_number_unsigned()) return qint64(v->get<quint64>());
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        constexpr double limit = 9.2233720368547748e18;
        if (d >= limit || d <= -limit) return std::nullopt;
        return qint64(std::trunc(d));
    }
    return std::nullopt;
}

qint64 jsonIntOr(const Json& object, std::string_view key, qint64 fallback) {
    return jsonInt(object, key).value_or(fallback);
}

std::optional<double> jsonDouble(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

bool jsonBool(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

const Json* jsonObject(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* jsonArray(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

QStringList jsonStringList(const Json& object, std::string_view key) {
    QStringList out;
    if (const Json* array = jsonArray(object, key)) {
        for (const Json& item : *array)
            if (item.is_string()) out.push_back(QString::fromStdString(item.get_ref<const std::string&>()));
    }
    return out;
}

QVariant jsonToVariant(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue<qint64>(value.get<qint64>());
    case Json::value_t::number_unsigned: {
        const auto u = value.get<quint64>();
        if (u <= quint64(std::numeric_limits<qint64>::max())) return QVariant::fromValue<qint64>(qint64(u));
        return QVariant::fromValue<quint64>(u);
    }
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    case Json::value_t::binary: {
        const auto& bin = value.get_binary();
        return QByteArray(reinterpret_cast<const char*>(bin.data()), qsizetype(bin.size()));
    }
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(qsizetype(value.size()));
        for (const Json& item : value) list.push_back(jsonToVariant(item));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), jsonToVariant(it.value()));
        return map;
    }
    }
    return {};
}

Json variantToJson(const QVariant& value) {
    if (!value.isValid()) return nullptr;
    switch (value.typeId()) {
    case QMetaType::Nullptr: return nullptr;
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int: return qint64(value.toInt());
    case QMetaType::UInt: return qint64(value.toUInt());
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::ULongLong: return value.toULongLong();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return value.toString().toStdString();
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    case QMetaType::QStringList: {
        Json array = Json::array();
        for (const QString& s : value.toStringList()) array.push_back(s.toStdString());
        return array;
    }
    case QMetaType::QVariantList: {
        Json array = Json::array();
        for (const QVariant& item : value.toList()) array.push_back(variantToJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) object[it.key().toStdString()] = variantToJson(it.value());
        return object;
    }
    default:
        throw std::invalid_argument(std::string("no JSON form for a value of type ") + value.typeName());
    }
}

}  // namespace ostrel
