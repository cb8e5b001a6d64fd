#pragma once

// The project's JSON type: nlohmann's ordered_json (keys keep insertion order, as the wire and the
// stores expect), with QString conversions and small tolerant readers for outside data.
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <optional>

namespace nlohmann {
template <>
struct adl_serializer<QString> {
    static void to_json(ordered_json& j, const QString& s) { j = s.toStdString(); }
    static void to_json(json& j, const QString& s) { j = s.toStdString(); }
    template <typename BasicJson>
    static void from_json(const BasicJson& j, QString& s) {
        s = QString::fromStdString(j.template get_ref<const std::string&>());
    }
};

template <>
struct adl_serializer<QStringList> {
    template <typename BasicJson>
    static void to_json(BasicJson& j, const QStringList& list) {
        j = BasicJson::array();
        for (const QString& s : list) j.push_back(s.toStdString());
    }
    template <typename BasicJson>
    static void from_json(const BasicJson& j, QStringList& list) {
        list.clear();
        for (const auto& item : j) list.push_back(QString::fromStdString(item.template get_ref<const std::string&>()));
    }
};
}  // namespace nlohmann

namespace ostrel {

/// Parses `bytes`; nullopt when they are not one complete JSON document or nest deeper than
/// kJsonMaxDepth. The depth is checked while parsing, so a refused document is never built
/// beyond the limit. `error`, when given, receives the reason on failure. Never throws.
std::optional<Json> parseJson(QByteArrayView bytes, QString* error = nullptr);

/// Parses `bytes` like parseJson and returns the document only when it is an object.
std::optional<Json> parseJsonObject(QByteArrayView bytes, QString* error = nullptr);

/// How deep `value` nests: 0 for a scalar, 1 for an empty or flat array or object.
int jsonDepth(const Json& value);

/// Compact serialisation. Invalid UTF-8 inside strings (text that came from outside) is replaced
/// with U+FFFD instead of throwing.
QByteArray dumpJson(const Json& value);
QString dumpJsonString(const Json& value);

/// Pretty serialisation with two-space indentation, for files people may read.
QByteArray dumpJsonPretty(const Json& value);

// Tolerant readers for records parsed from outside data. `object` may be anything: a reader on a
// value that is not an object, or a missing key, gives the empty answer.

/// The string at `key`, or an empty string when absent, null or not a string.
QString jsonString(const Json& object, std::string_view key);
/// The string at `key`, or nullopt when absent, null or not a string.
std::optional<QString> jsonOptString(const Json& object, std::string_view key);
/// Any number at `key`, floating values truncated toward zero; nullopt otherwise.
std::optional<qint64> jsonInt(const Json& object, std::string_view key);
/// Like jsonInt, with `fallback` when there is no number.
qint64 jsonIntOr(const Json& object, std::string_view key, qint64 fallback);
/// Any number at `key` as a double; nullopt otherwise.
std::optional<double> jsonDouble(const Json& object, std::string_view key);
/// True only when the value at `key` is exactly the JSON literal true.
bool jsonBool(const Json& object, std::string_view key);
/// The value at `key` when it is an object; nullptr otherwise.
const Json* jsonObject(const Json& object, std::string_view key);
/// The value at `key` when it is an array; nullptr otherwise.
const Json* jsonArray(const Json& object, std::string_view key);
/// The strings of the array at `key`, skipping items that are not strings.
QStringList jsonStringList(const Json& object, std::string_view key);

/// Json -> QVariant: null -> invalid QVariant, integers -> qint64 (unsigned beyond its range ->
/// quint64), floats -> double, strings -> QString, binary -> QByteArray, arrays -> QVariantList,
/// objects -> QVariantMap (whose keys sort).
QVariant jsonToVariant(const Json& value);

/// QVariant -> Json, the inverse for the channel value kinds (null, bool, integers, double,
/// QString, QByteArray as binary, QStringList, QVariantList, QVariantMap). Throws
/// std::invalid_argument for any other kind instead of guessing a conversion.
Json variantToJson(const QVariant& value);

}  // namespace ostrel
