/*
 * Reads typed fields out of JSON objects for the record parsers. The optional readers get the
 * member through one lookup that treats absent and null alike, then check its type and throw with
 * the record and key in the message. The required readers wrap the optional ones, so a wrong type
 * is reported before absence is considered. Numbers pass through a single conversion that refuses
 * what 64 signed bits cannot hold.
 */
#include "app/core/models/json_fields.h"

#include <cmath>

namespace ostrel::jsonfields {

namespace {
QString utf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

[[noreturn]] void wrongType(std::string_view record, std::string_view key, const char* expected) {
    throw FormatException(
        QStringLiteral("%1: \"%2\" must be %3").arg(utf8(record), utf8(key), QLatin1String(expected)));
}
[[noreturn]] void missing(std::string_view record, std::string_view key) {
    throw FormatException(QStringLiteral("%1: \"%2\" is required").arg(utf8(record), utf8(key)));
}

/// The value of an optional field, or a "required" format error when there is none.
template <typename T>
T required(std::optional<T> value, std::string_view record, std::string_view key) {
    if (!value) missing(record, key);
    // Moves the content out of the by-value optional, so a required string is not copied again.
    return *std::move(value);
}

/// A number field truncated toward zero; `integersOnly` refuses any number written with a fraction.
std::optional<qint64> optTruncated(const Json& object, std::string_view key, std::string_view record,
                                   bool integersOnly) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    // The integer test accepts signed and unsigned values alike. For 3.9 the lenient mode goes on
    // to give 3, while integersOnly throws.
    if (integersOnly ? !value->is_number_integer() : !value->is_number())
        wrongType(record, key, integersOnly ? "an integer" : "a number");
    // The type is already settled here, so an empty result can only mean that the number is out of
    // range.
    const auto number = truncatedNumber(*value);
    if (!number) wrongType(record, key, integersOnly ? "an integer within 64 bits" : "a number within 64 bits");
    return number;
}
}  // namespace

const Json* present(const Json& object, std::string_view key) {
    // A non-object counts as having no members, so the optional readers would quietly return
    // nothing for it. Record parsers therefore call requireObject first.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    // Points into `object`, so it is valid only while that document lives and the member is not
    // removed.
    return &*it;
}

std::optional<QString> optString(const Json& object, std::string_view key, std::string_view record) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongType(record, key, "a string");
    return value->get<QString>();
}

QString requireString(const Json& object, std::string_view key, std::string_view record) {
    return required(optString(object, key, record), record, key);
}

QString stringOr(const Json& object, std::string_view key, std::string_view record, const QString& fallback) {
    // The fallback stands in for absent or null only; a field holding "" stays empty.
    return optString(object, key, record).value_or(fallback);
}

std::optional<qint64> truncatedNumber(const Json& value) {
    if (value.is_number_integer()) {
        // Values above the signed maximum are caught before the conversion, which would otherwise
        // turn 9223372036854775808 into a negative number.
        if (value.is_number_unsigned() && value.get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.get<qint64>();
    }
    if (value.is_number_float()) {
        // Truncation leaves NaN and infinity as they are, so the finite check below still catches
        // them. It also goes toward zero on both sides: -3.7 gives -3.
        const double truncated = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!std::isfinite(truncated) || truncated >= 9223372036854775808.0 || truncated < -9223372036854775808.0)
            return std::nullopt;
        // The range check must come first, because converting a double that does not fit is
        // undefined behaviour. Exactly -2^63 passes, being the smallest qint64.
        return qint64(truncated);
    }
    // Strings are not parsed, so "12" gives nothing here, as do booleans.
    return std::nullopt;
}

std::optional<qint64> optNumber(const Json& object, std::string_view key, std::string_view record) {
    return optTruncated(object, key, record, false);
}

qint64 requireNumber(const Json& object, std::string_view key, std::string_view record) {
    return required(optNumber(object, key, record), record, key);
}

std::optional<qint64> optInteger(const Json& object, std::string_view key, std::string_view record) {
    return optTruncated(object, key, record, true);
}

qint64 requireInteger(const Json& object, std::string_view key, std::string_view record) {
    return required(optInteger(object, key, record), record, key);
}

std::optional<bool> optBool(const Json& object, std::string_view key, std::string_view record) {
    const Json* value = present(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) wrongType(record, key, "a boolean");
    return value->get<bool>();
}

const Json* optObject(const Json& object, std::string_view key, std::string_view record) {
    const Json* value = present(object, key);
    if (value && !value->is_object()) wrongType(record, key, "an object");
    return value;
}

// An empty array comes back as a valid pointer, so callers can tell it from an absent one.
const Json* optArray(const Json& object, std::string_view key, std::string_view record) {
    const Json* value = present(object, key);
    if (value && !value->is_array()) wrongType(record, key, "an array");
    return value;
}

const Json& requireObject(const Json& value, std::string_view record) {
    if (!value.is_object())
        throw FormatException(QStringLiteral("%1: expected a JSON object").arg(utf8(record)));
    return value;
}

QString textForm(const Json* value) {
    if (!value || value->is_null()) return {};
    if (value->is_string()) return value->get<QString>();
    return dumpJsonString(*value);
}

}  // namespace ostrel::jsonfields
