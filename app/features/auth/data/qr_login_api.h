#pragma once

// Sign-in by scanning a QR code with a phone that is already signed in: the desktop creates a
// short-lived session, long-polls its status and redeems it once the phone confirmed.
#include "app/core/models/json_value.h"
#include "app/core/network/api_client.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The "data" of the create call. The poll token is the session's only credential until it is
/// redeemed: it goes into the request header and nowhere else (no log line, no error text).
struct QrSession {
    QString qrId;
    /// Not used by the desktop.
    std::optional<QString> code;
    QString pollToken;
    /// Exactly this text is shown as the QR code.
    QString qrContent;
    qint64 expiresInSeconds = 0;

    /// FormatException when a field has another type than its own (null reads as empty).
    static QrSession fromJson(const Json& json);
};

/// The account that scanned the code, as far as the service tells.
struct QrScanner {
    std::optional<QString> nickname;
    std::optional<QString> avatarUrl;
};

/// The "data" of the status call. `status` is "pending" when the service sent none; values other
/// than the known ones are kept as they came (the controller treats them like "pending").
struct QrStatus {
    QString status;
    std::optional<qint64> expiresInSeconds;
    std::optional<QrScanner> user;

    static QrStatus fromJson(const Json& json);
};

/// The three calls the QR sign-in makes of a REST client, each answering the unwrapped envelope.
class QrLoginApiClient {
public:
    virtual ~QrLoginApiClient() = default;
    virtual QCoro::Task<JsonValue> post(QString path, JsonValue body) = 0;
    virtual QCoro::Task<JsonValue> getWithHeaders(QString path, HttpHeaders headers, QueryParams params,
                                                  std::chrono::milliseconds receiveTimeout) = 0;
    virtual QCoro::Task<JsonValue> postWithHeaders(QString path, HttpHeaders headers) = 0;
};

/// POST "/auth/qr/sessions", GET "/auth/qr/sessions/<id>?wait=1" and POST ".../<id>/redeem".
class QrLoginApi {
public:
    static inline const QByteArray pollTokenHeader = QByteArrayLiteral("X-QR-Poll-Token");
    /// How long a status request may stay open: the service holds it until the status changes.
    static constexpr std::chrono::milliseconds statusReceiveTimeout{30000};

    explicit QrLoginApi(std::shared_ptr<QrLoginApiClient> client);

    /// Creates a session for this platform ("linux") and application version.
    QCoro::Task<QrSession> create(QString appVersion);
    QCoro::Task<QrStatus> status(QString qrId, QString pollToken);
    /// The sign-in result {"user", "access_token", "refresh_token"} of a confirmed session.
    QCoro::Task<JsonValue> redeem(QString qrId, QString pollToken);

private:
    std::shared_ptr<QrLoginApiClient> m_client;
};

/// The QR sign-in calls over the current REST client.
extern const Provider<std::shared_ptr<QrLoginApi>> qrLoginApiProvider;

}  // namespace ostrel
