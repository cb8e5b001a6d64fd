#pragma once

// The signed-in user's REST client. Every operation answers the whole reply envelope
// {"code", "msg", "data"} when its code is 0 (a body that is no JSON object answers an empty
// object) and throws ApiException for any other code; failures below the envelope are
// TransportException. Requests carry the access token, the device id and "X-Platform"; a 401 (as
// HTTP status or as envelope code) triggers one refresh shared by every request that meets it,
// then one re-send; tokens close to expiry are refreshed before use.
#include "app/core/models/json_value.h"
#include "app/core/network/http_transport.h"
#include "app/core/network/service_endpoints.h"
#include "app/framework/async/shared_completion.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class DeviceIdProvider;
class Scheduler;
class SessionTokens;

using QueryParams = QList<QPair<QString, QString>>;

class ApiClient : public std::enable_shared_from_this<ApiClient> {
public:
    static inline const QByteArray platformHeaderValue = QByteArrayLiteral("mobile");
    static constexpr std::chrono::milliseconds connectTimeout{10000};
    static constexpr std::chrono::milliseconds receiveTimeout{15000};
    static constexpr std::chrono::milliseconds uploadSendTimeout{90000};
    static constexpr std::chrono::milliseconds mediaConnectTimeout{15000};
    static constexpr std::chrono::milliseconds mediaReceiveTimeout{30000};
    /// The refresh request is bounded too: every request that met a 401 waits for it.
    static constexpr HttpTimeouts refreshTimeouts{connectTimeout, connectTimeout, receiveTimeout};

    /// Runs after the stored tokens were removed because the session is lost.
    using AuthLostHook = std::function<QCoro::Task<void>()>;
    /// Runs with the new access token after a refresh stored it.
    using TokenRefreshedHook = std::function<QCoro::Task<void>(QString accessToken)>;

    /// Always held by a shared_ptr: requests in flight keep the client alive.
    ApiClient(ServiceEndpoints endpoints, std::shared_ptr<SessionTokens> tokens,
              std::shared_ptr<DeviceIdProvider> deviceIds, std::shared_ptr<Scheduler> scheduler);
    ~ApiClient();

    void setOnAuthLost(AuthLostHook hook) { m_onAuthLost = std::move(hook); }
    void setOnTokenRefreshed(TokenRefreshedHook hook) { m_onTokenRefreshed = std::move(hook); }

    const ServiceEndpoints& endpoints() const { return m_endpoints; }
    SessionTokens& tokens() const { return *m_tokens; }
    /// The current access token, from memory.
    std::optional<QString> accessToken() const;
    /// The transport the capped page fetcher and downloads use by default.
    HttpTransport& transport() const { return *m_transport; }

    // Paths are relative to the API base URL ("/users/me"); build them with apiPath() whenever
    // they hold an id.

    /// GET, retried on transient failures.
    QCoro::Task<JsonValue> get(QString path, QueryParams params = {});
    QCoro::Task<JsonValue> post(QString path, Json data);
    QCoro::Task<JsonValue> post(QString path);
    QCoro::Task<JsonValue> put(QString path, Json data);
    QCoro::Task<JsonValue> patch(QString path, Json data);
    QCoro::Task<JsonValue> deleteResource(QString path);
    QCoro::Task<JsonValue> postWithHeaders(QString path, Json data, HttpHeaders headers);
    /// GET with extra headers; with its own receive time-out (long polls) it is not retried.
    QCoro::Task<JsonValue> getWithHeaders(QString path, HttpHeaders headers, QueryParams params = {},
                                          std::optional<std::chrono::milliseconds> receiveTimeout = std::nullopt);
    /// POST for requests the service accepts twice, retried like a GET.
    QCoro::Task<JsonValue> postIdempotent(QString path, Json data);

    /// Multipart POST "/files/upload-url" of one form field "file", through the common headers
    /// and the 401 handling.
    QCoro::Task<JsonValue> uploadFile(QByteArray bytes, QString filename);
    /// Multipart POST to the media upload address outside "/v1": no refresh, no retry.
    QCoro::Task<JsonValue> uploadMedia(QByteArray bytes, QString filename, QString mimeType,
                                       ProgressCallback progress = {});
    /// The same, streaming the file from disk.
    QCoro::Task<JsonValue> uploadMediaFile(QString filePath, QString filename, QString mimeType,
                                           ProgressCallback progress = {});

    /// True when a usable access token is stored, refreshing it first when it is close to expiry;
    /// false when there is none or that refresh failed (nobody is signed out by this).
    QCoro::Task<bool> ensureValidAccessToken();
    /// Refreshes the tokens now, whatever their age (the realtime connection uses it when the service
    /// refused a young token). Shares one refresh with every other caller; false when it failed.
    QCoro::Task<bool> refreshNow();
    /// Makes a refresh still in flight store nothing; called when the session is cleared.
    void invalidateSession() { ++m_sessionGeneration; }
    quint64 sessionGeneration() const { return m_sessionGeneration; }

private:
    struct Call;

    QCoro::Task<JsonValue> request(Call call);
    QCoro::Task<JsonValue> withRetry(Call call);
    QCoro::Task<JsonValue> execute(Call call);
    QCoro::Task<HttpResponse> sendMain(const Call& call);
    QCoro::Task<HttpResponse> sendMedia(QString filename, QString mimeType, QByteArray bytes, QString filePath,
                                        ProgressCallback progress);
    QCoro::Task<QString> deviceId();
    QCoro::Task<bool> doRefresh();
    QCoro::Task<void> handleAuthLost();
    QUrl urlFor(const QString& path, const QueryParams& params) const;

    ServiceEndpoints m_endpoints;
    std::shared_ptr<SessionTokens> m_tokens;
    std::shared_ptr<DeviceIdProvider> m_deviceIds;
    std::shared_ptr<Scheduler> m_scheduler;
    std::unique_ptr<HttpTransport> m_transport;
    AuthLostHook m_onAuthLost;
    TokenRefreshedHook m_onTokenRefreshed;
    std::optional<QString> m_cachedDeviceId;
    bool m_authLostGuard = false;
    quint64 m_sessionGeneration = 0;
    std::optional<SharedCompletion<bool>> m_refreshInFlight;
};

}  // namespace ostrel
