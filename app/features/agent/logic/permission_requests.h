#pragma once

// The agent feature's holder of the open permission requests, over permissionRequestProvider.
#include "app/core/network/ws/permission_requests.h"

#include <QList>
#include <QString>

namespace ostrel {

class ProviderContainer;

/// The application's requests, kept as the list of permissionRequestProvider so that every
/// reader of that provider sees each change.
class ProviderPermissionRequestNotifier final : public PermissionRequestNotifier {
public:
    explicit ProviderPermissionRequestNotifier(ProviderContainer& container) : m_container(container) {}

    QList<PermissionRequest> requests() const override;
    void applyRequestFromWire(const QString& chatId, const JsonValue& payload) override;
    /// A request whose id is already open replaces it in its place.
    void applyRequest(const PermissionRequest& request);
    void resolve(const QString& requestId) override;

private:
    ProviderContainer& m_container;
};

}  // namespace ostrel
