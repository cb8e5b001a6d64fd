#pragma once

// The owner's say over what an agent account does to its standing: a state per agent and
// operation ("allow", "deny", or "ask", which is what no entry means), and the permission
// requests an "ask" raises. A held action waits with its request and runs when the owner allows
// it; the outcome is posted into the owner's conversation with the agent as a system message,
// which both of them receive.
#include "app/framework/json/json_fwd.h"
#include "service/http/envelope.h"
#include "service/http/service_request.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace ostrel::service {

class Service;

/// The codes of a held action and of one the owner's settings forbid.
inline constexpr qint64 kPermissionHeldCode = 21001;
inline constexpr qint64 kPermissionForbiddenCode = 21003;

QStringList agentPermissionSchemaStatements();

class AgentPermissionGate {
public:
    /// Carries out the request as if nothing had stood in its way.
    using Action = std::function<HttpReply()>;

    static constexpr qint64 defaultTtlSeconds = 300;

    explicit AgentPermissionGate(Service& service);

    /// "allow", "deny" or "ask".
    QString stateOf(const QString& agentUserId, const QString& operation) const;
    /// Every stored entry: operation keys to states, "moment.visibility" to its list.
    Json permissionsJson(const QString& agentUserId) const;
    /// Stores the entries of a PATCH body; HTTP 400 (thrown) for a value that is not one.
    void patch(const QString& agentUserId, const Json& changes);

    /// People's requests run as they are; an agent's run, are refused (21003) or are held for its
    /// owner (21001, with "request_id"), as the owner's state for `operation` says. `target`, the
    /// card's label, tells the owner what exactly the agent wants to do.
    HttpReply guard(const ServiceRequest& request, const QString& operation, const QString& target, Action action);

    struct Raised {
        QString requestId;
        QString chatId;
        qint64 expiresAt = 0;
    };
    /// Records a request of the agent (its users row) and tells the owner's online devices.
    Raised raise(const QVariantMap& agentRow, const QString& operation, const std::optional<QString>& label,
                 const std::optional<QString>& hint, qint64 ttlSeconds, Action held = {});
    /// The owner's answer to a request (the decision route).
    HttpReply decide(const ServiceRequest& request);

private:
    struct OpenRequest {
        QString agentId;
        QString agentUserId;
        QString ownerId;
        QString chatId;
        QString operation;
        qint64 expiresAt = 0;
        bool settled = false;
        Action held;
    };

    void postResult(const OpenRequest& request, const QString& requestId, const QString& outcome, const QString& reason,
                    const QString& agentNickname);

    Service& m_service;
    QHash<QString, OpenRequest> m_requests;
};

}  // namespace ostrel::service
