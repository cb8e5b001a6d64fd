#include "app/features/agent/logic/permission_requests.h"

#include "app/core/models/format_exception.h"
#include "app/framework/logging/logger.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/framework/json/json.h"
#include "app/framework/state/provider_container.h"

#include <cmath>

namespace ostrel {

namespace {

const Logger permissionRequestsLog(QStringLiteral("agent.permission_requests"));

/// The text at `key`; none when absent or null; FormatException for any other JSON type.
std::optional<QString> permissionTextOrNull(const Json& json, std::string_view key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw FormatException(QStringLiteral("permission request \"%1\" is not a text")
                                  .arg(QLatin1String(key.data(), qsizetype(key.size()))));
    return it->get<QString>();
}

}  // namespace

PermissionRequest PermissionRequest::fromPayload(const QString& chatId, const Json& payload) {
    if (!payload.is_object()) throw FormatException(QStringLiteral("a permission request must be an object"));
    const Json empty = Json::object();
    const Json* target = &empty;
    if (const auto it = payload.find("target"); it != payload.end() && !it->is_null()) {
        if (!it->is_object()) throw FormatException(QStringLiteral("permission request \"target\" is not an object"));
        target = &*it;
    }
    qint64 expiresAt = 0;
    if (const auto it = payload.find("expires_at"); it != payload.end() && !it->is_null()) {
        if (it->is_number_integer()) {
            expiresAt = it->get<qint64>();
        } else if (it->is_number_float() && std::isfinite(it->get<double>())) {
            expiresAt = qint64(std::trunc(it->get<double>()));
        } else {
            throw FormatException(QStringLiteral("permission request \"expires_at\" is not a number"));
        }
    }
    return PermissionRequest{
        .requestId = permissionTextOrNull(payload, "request_id").value_or(QString()),
        .agentId = permissionTextOrNull(payload, "agent_id").value_or(QString()),
        .chatId = chatId,
        .operation = permissionTextOrNull(payload, "operation").value_or(QString()),
        .label = permissionTextOrNull(*target, "label").value_or(QString()),
        .hint = permissionTextOrNull(*target, "hint"),
        .expiresAt = expiresAt,
        .raw = JsonValue(payload),
    };
}

QList<PermissionRequest> PermissionRequestNotifier::pendingForChat(const QString& chatId) const {
    QList<PermissionRequest> mine;
    if (chatId.isEmpty()) return mine;
    for (const PermissionRequest& request : requests())
        if (request.chatId == chatId) mine.push_back(request);
    return mine;
}

QList<PermissionRequest> ProviderPermissionRequestNotifier::requests() const {
    if (m_container.isDisposed()) return {};
    return *m_container.read(permissionRequestProvider);
}

void ProviderPermissionRequestNotifier::applyRequestFromWire(const QString& chatId, const JsonValue& payload) {
    try {
        applyRequest(PermissionRequest::fromPayload(chatId, *payload));
    } catch (const FormatException&) {
        permissionRequestsLog.w(QStringLiteral("permission.request dropped: malformed payload chat=") + chatId,
                                std::current_exception());
    }
}

void ProviderPermissionRequestNotifier::applyRequest(const PermissionRequest& request) {
    if (m_container.isDisposed()) return;
    m_container.update(permissionRequestProvider, [&request](QList<PermissionRequest> requests) {
        for (PermissionRequest& open : requests) {
            if (open.requestId != request.requestId) continue;
            open = request;
            return requests;
        }
        requests.push_back(request);
        return requests;
    });
}

void ProviderPermissionRequestNotifier::resolve(const QString& requestId) {
    if (m_container.isDisposed()) return;
    QList<PermissionRequest> requests = *m_container.read(permissionRequestProvider);
    const qsizetype removed = requests.removeIf([&requestId](const PermissionRequest& open) { return open.requestId == requestId; });
    if (removed > 0) m_container.set(permissionRequestProvider, std::move(requests));
}

}  // namespace ostrel
