#include "app/framework/json/json.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

}  // namespace

std::optional<Json> parseJson(QByteArrayView bytes, QString* error) {
    Json value;
    DepthLimitedDomBuilder builder(value);
    if (Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return value;
    if (error) {
        *error = builder.tooDeep() ? QStringLiteral("JSON nested deeper than %1 levels").arg(kJsonMaxDepth)
                                   : QStringLiteral("not valid JSON at byte %1").arg(qulonglong(builder.syntaxErrorAt()));
    }
    return std::nullopt;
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
