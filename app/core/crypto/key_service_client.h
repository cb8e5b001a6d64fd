#pragma once

// The REST calls behind key publication, prekey refill and bundle fetches, kept to three verbs so
// the logic above them is tested against a fake. Every call answers the service's reply envelope
// {"code", "msg", "data"}, a non-zero code included: the callers word their own failures.
#include "app/core/models/json_value.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class KeyServiceClient {
public:
    virtual ~KeyServiceClient() = default;
    /// `path` is relative to the API base and built with apiPath() wherever it holds an id.
    virtual QCoro::Task<JsonValue> get(QString path) = 0;
    virtual QCoro::Task<JsonValue> put(QString path, Json body) = 0;
    virtual QCoro::Task<JsonValue> post(QString path, Json body) = 0;
};

/// The reply envelope as an object: the body may arrive as an object or as JSON text; anything
/// else reads as an empty object.
Json keyServiceEnvelope(const JsonValue& reply);

/// The "data" of a key-service reply when it is an object, else an empty object. Throws
/// KeyServiceException naming `what` for a non-zero code, and for a reply with no code at all
/// (code -1): an answer that confirms nothing must not pass for a published key or a switch read.
Json keyServiceData(const JsonValue& reply, const QString& what);

}  // namespace ostrel
