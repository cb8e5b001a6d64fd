#pragma once

// Asks the service what a scanned QR text means. The answer is one of five results; anything the
// client cannot act on (another type, an unknown action, a missing key field) is UnknownPayload.
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>
#include <variant>

namespace ostrel {

class ApiClient;

/// Show that user's profile. `userId` is never empty.
struct OpenUserProfile {
    QString userId;
    friend bool operator==(const OpenUserProfile&, const OpenUserProfile&) = default;
};

/// Offer to add that user as a friend. `userId` is never empty.
struct OpenAddContact {
    QString userId;
    friend bool operator==(const OpenAddContact&, const OpenAddContact&) = default;
};

/// Create an agent from a published agent image. `code` is never empty; the rest is "" when absent.
struct OpenAgentImageCreate {
    QString code;
    QString avatar;
    QString imageName;
    QString description;
    QString summary;
    QString imageId;
    QString imageType;
    friend bool operator==(const OpenAgentImageCreate&, const OpenAgentImageCreate&) = default;
};

/// A desktop sign-in code, which only the phone confirms. `qrId` is never empty.
struct ConfirmDesktopLogin {
    QString qrId;
    QString platform;
    QString appVersion;
    friend bool operator==(const ConfirmDesktopLogin&, const ConfirmDesktopLogin&) = default;
};

/// Anything else: the service's "raw" text, else the scanned content itself.
struct UnknownPayload {
    QString raw;
    friend bool operator==(const UnknownPayload&, const UnknownPayload&) = default;
};

using QrResolveResult = std::variant<OpenUserProfile, OpenAddContact, OpenAgentImageCreate, ConfirmDesktopLogin,
                                     UnknownPayload>;

class QrResolveRepository {
public:
    explicit QrResolveRepository(std::shared_ptr<ApiClient> api);
    virtual ~QrResolveRepository() = default;

    /// Failures of the call (ApiException, TransportException, a field of the wrong JSON type)
    /// reach the caller unchanged.
    virtual QCoro::Task<QrResolveResult> resolve(QString content);

private:
    std::shared_ptr<ApiClient> m_api;
};

/// Rebuilt with the REST client; null while there is none.
extern const Provider<std::shared_ptr<QrResolveRepository>> qrResolveRepositoryProvider;

}  // namespace ostrel
