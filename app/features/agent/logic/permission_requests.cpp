/*
 * Keeps the open permission requests in permissionRequestProvider and holds no copy of its own. A
 * wire payload is parsed and goes through applyRequest(), which replaces or appends by request id;
 * resolve() takes an id out. Once the container is disposed, reads give an empty list and changes
 * are ignored.
 */
#include "app/features/agent/logic/permission_requests.h"

#include "app/core/models/format_exception.h"
#include "app/framework/logging/logger.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/framework/json/json.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

namespace {

const Logger permissionRequestsLog(QStringLiteral("agent.permission_requests"));

}  // namespace

QList<PermissionRequest> ProviderPermissionRequestNotifier::requests() const {
    if (m_container.isDisposed()) return {};
    return *m_container.read(permissionRequestProvider);
}

void ProviderPermissionRequestNotifier::applyRequestFromWire(const QString& chatId, const JsonValue& payload) {
    try {
        applyRequest(PermissionRequest::fromPayload(chatId, *payload));
    } catch (const FormatException&) {
        // One malformed message is logged and dropped; exceptions of other types go on to the
        // caller.
        permissionRequestsLog.w(QStringLiteral("permission.request dropped: malformed payload chat=") + chatId,
                                std::current_exception());
    }
}

void ProviderPermissionRequestNotifier::applyRequest(const PermissionRequest& request) {
    if (m_container.isDisposed()) return;
    m_container.update(permissionRequestProvider, [&request](QList<PermissionRequest> requests) {
        // The list came in by value, so the edit touches a copy that becomes the new state when
        // returned.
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
    // An unknown id, such as one resolved twice, leaves the provider alone and causes no needless
    // change.
    if (removed > 0) m_container.set(permissionRequestProvider, std::move(requests));
}

}  // namespace ostrel
