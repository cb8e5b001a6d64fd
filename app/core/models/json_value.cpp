/*
 * Wraps a JSON document in a shared pointer to const, so copies cost a reference count and cannot
 * alter each other. Each constructor sets the pointer, which lets the accessors dereference it
 * without a check.
 */
#include "app/core/models/json_value.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {
// Immutable, so every null and every fresh empty object can share one document.
const std::shared_ptr<const Json>& sharedNull() {
    static const auto value = std::make_shared<const Json>();
    return value;
}
const std::shared_ptr<const Json>& sharedEmptyObject() {
    static const auto value = std::make_shared<const Json>(Json::object());
    return value;
}
}  // namespace

JsonValue::JsonValue() : m_value(sharedNull()) {}

JsonValue::JsonValue(Json value) : m_value(std::make_shared<const Json>(std::move(value))) {}

JsonValue JsonValue::object() {
    JsonValue value;
    value.m_value = sharedEmptyObject();
    return value;
}

bool JsonValue::isObject() const { return m_value->is_object(); }

bool JsonValue::isNull() const { return m_value->is_null(); }

// Copies of one document compare equal by pointer, without walking the tree; only separate
// documents are compared by content.
bool operator==(const JsonValue& a, const JsonValue& b) { return a.m_value == b.m_value || *a.m_value == *b.m_value; }

}  // namespace ostrel
