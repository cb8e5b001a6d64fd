#pragma once

#include "app/core/models/json_value.h"

#include <QHash>
#include <QString>

namespace ostrel {

/// An agent's pending request to act for its owner.
struct PermissionRequest {
    QString requestId;
    /// The conversation it was raised in.
    QString chatId;
    /// Epoch milliseconds ("expires_at" truncated); 0 when absent.
    qint64 expiresAt = 0;
    /// The payload as received, for the pages that show the request.
    JsonValue raw;
    friend bool operator==(const PermissionRequest&, const PermissionRequest&) = default;
};

/// The open permission requests, keyed by request id.
class PermissionRequestNotifier {
public:
    virtual ~PermissionRequestNotifier() = default;
    virtual QHash<QString, PermissionRequest> requests() const = 0;
    /// Builds a request from a "permission.request" payload and adds or replaces it.
    virtual void applyRequestFromWire(const QString& chatId, const JsonValue& payload) = 0;
    /// Drops the request when it is open; otherwise nothing changes.
    virtual void resolve(const QString& requestId) = 0;
};

}  // namespace ostrel
