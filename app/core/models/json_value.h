#pragma once

#include "app/framework/json/json_fwd.h"

#include <memory>

namespace ostrel {

/// An immutable JSON value with value semantics, cheap to copy (copies share one document).
/// Records hold free-form JSON (envelope payloads, message metadata, unknown fragments) through
/// it, so their headers need only the forward declaration of Json.
class JsonValue {
public:
    /// JSON null.
    JsonValue();
    explicit JsonValue(Json value);

    /// An empty JSON object.
    static JsonValue object();

    const Json& get() const { return *m_value; }
    const Json& operator*() const { return *m_value; }
    const Json* operator->() const { return m_value.get(); }

    bool isObject() const;
    bool isNull() const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);

private:
    std::shared_ptr<const Json> m_value;
};

}  // namespace ostrel
