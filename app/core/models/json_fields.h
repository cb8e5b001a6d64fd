#pragma once

// Strict field readers for records read from outside JSON. Absent and null mean "no value"; a
// value of another JSON type than the field's is a FormatException naming the record and key.
// Sources include this; headers of records stay on the forward declaration of Json.
#include "app/core/models/format_exception.h"
#include "app/framework/json/json.h"

#include <optional>
#include <string_view>

namespace ostrel::jsonfields {

/// The member at `key` of `object`, or nullptr when absent or null.
const Json* present(const Json& object, std::string_view key);

std::optional<QString> optString(const Json& object, std::string_view key, std::string_view record);
QString requireString(const Json& object, std::string_view key, std::string_view record);
/// A string field that reads as "" when absent or null.
QString stringOr(const Json& object, std::string_view key, std::string_view record, const QString& fallback = {});

/// Any JSON number truncated toward zero; a number outside the 64-bit range is a format error.
std::optional<qint64> optNumber(const Json& object, std::string_view key, std::string_view record);
qint64 requireNumber(const Json& object, std::string_view key, std::string_view record);
/// Only JSON integers; a number with a fraction part (even 3.0) is a format error.
std::optional<qint64> optInteger(const Json& object, std::string_view key, std::string_view record);
qint64 requireInteger(const Json& object, std::string_view key, std::string_view record);

std::optional<bool> optBool(const Json& object, std::string_view key, std::string_view record);
/// The object at `key`, nullptr when absent or null, a format error for any other type.
const Json* optObject(const Json& object, std::string_view key, std::string_view record);
/// The array at `key`, nullptr when absent or null, a format error for any other type.
const Json* optArray(const Json& object, std::string_view key, std::string_view record);

/// The object itself, or a format error when `value` is not an object.
const Json& requireObject(const Json& value, std::string_view record);

/// A JSON number truncated toward zero when it fits 64 bits; nullopt for anything else.
std::optional<qint64> truncatedNumber(const Json& value);

/// The text form of any value: a string as it is, absent or null as "", anything else as its
/// compact JSON text (a number as its decimal text).
QString textForm(const Json* value);

}  // namespace ostrel::jsonfields
