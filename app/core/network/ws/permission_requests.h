#pragma once

// Agents' requests to act for their owner, as the realtime layer delivers them, and the holder it
// delivers them to. The agent feature implements the holder (ProviderPermissionRequestNotifier)
// and app/main installs it in permissionRequestSinkProvider.
#include "app/core/models/json_value.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

/// An agent's pending request to act for its owner.
struct PermissionRequest {
    /// Empty when the payload had none.
    QString requestId;
    /// The asking agent.
    QString agentId;
    /// The conversation it was raised in; empty when the envelope had none.
    QString chatId;
    /// A dotted kind such as "friend.add" or "moment.publish".
    QString operation;
    /// The agent's description of the target.
    QString label;
    std::optional<QString> hint;
    /// Epoch milliseconds ("expires_at" truncated); 0 when absent.
    qint64 expiresAt = 0;
    /// The payload as received, for the pages that show the request.
    JsonValue raw;

    /// Reads a "permission.request" payload: "request_id", "agent_id", "operation", the
    /// "target" object's "label" and "hint", "expires_at". Throws FormatException when a field
    /// holds another JSON type than its own or null.
    static PermissionRequest fromPayload(const QString& chatId, const Json& payload);
    friend bool operator==(const PermissionRequest&, const PermissionRequest&) = default;
};

/// The open permission requests, in the order they arrived.
class PermissionRequestNotifier {
public:
    virtual ~PermissionRequestNotifier() = default;
    virtual QList<PermissionRequest> requests() const = 0;
    /// Builds a request from a "permission.request" payload and adds or replaces it; a payload
    /// that does not parse is logged and dropped.
    virtual void applyRequestFromWire(const QString& chatId, const JsonValue& payload) = 0;
    /// Drops the request when it is open; otherwise nothing changes.
    virtual void resolve(const QString& requestId) = 0;
    /// The requests raised in `chatId`, in arrival order, copied now; none for an empty id.
    QList<PermissionRequest> pendingForChat(const QString& chatId) const;
};

}  // namespace ostrel
