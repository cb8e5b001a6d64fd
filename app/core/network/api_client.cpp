/*
 * Sends REST calls and keeps the session alive around them. A public operation packs its arguments
 * into a `Call`, which goes to `execute()` either once or through `withRetry()`; `execute()` has
 * `sendMain()` build and send the request, then handles a 401 and unwraps the envelope. Media
 * uploads go through `sendMedia()` straight to the transport instead. Concurrent refreshes share
 * one completion, and a session generation counter lets a refresh notice that its session was
 * cleared while it waited.
 */
#include "app/core/network/api_client.h"

#include "app/core/network/api_path.h"

#include "app/core/network/api_envelope.h"
#include "app/core/network/multipart_form.h"
#include "app/core/network/retry_policy.h"
#include "app/core/network/session_tokens.h"
#include "app/core/services/device/device_services.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace ostrel {

namespace {

const QByteArray kJsonContentType = QByteArrayLiteral("application/json");

// An exception_ptr can be inspected only by rethrowing it; anything other than a
// TransportException counts as not unauthorized.
bool isUnauthorized(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TransportException& transport) {
        return transport.httpStatus() == 401;
    } catch (...) {
        return false;
    }
}

// A body that is no JSON object gives 0, the success code, so it never starts a refresh.
qint64 envelopeCodeOf(const QByteArray& body) {
    const std::optional<Json> parsed = parseJsonObject(body);
    return parsed ? envelopeCode(*parsed) : 0;
}

/// Replaces a header of the same name (compared without case) or appends it.
void setHeader(HttpHeaders& headers, const QByteArray& name, const QByteArray& value) {
    for (auto& [key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}

}  // namespace

// Everything needed to build one request, kept so that the same call can be sent again.
// `multipart` is a factory rather than a finished form, so each send can build its own.
struct ApiClient::Call {
    QByteArray method;
    QString path;
    QueryParams params;
    std::optional<QByteArray> body;
    HttpHeaders extraHeaders;
    HttpTimeouts timeouts{ApiClient::connectTimeout, std::nullopt, ApiClient::receiveTimeout};
    std::function<QHttpMultiPart*()> multipart;
    ProgressCallback progress;
    /// Set on the re-send after a refresh, so it is never refreshed again.
    bool authRetry = false;
};

// Members are initialised in declaration order, so `m_scheduler` must stay declared before
// `m_transport`, which is built from it.
ApiClient::ApiClient(ServiceEndpoints endpoints, std::shared_ptr<SessionTokens> tokens,
                     std::shared_ptr<DeviceIdProvider> deviceIds, std::shared_ptr<Scheduler> scheduler)
    : m_endpoints(std::move(endpoints)),
      m_tokens(std::move(tokens)),
      m_deviceIds(std::move(deviceIds)),
      m_scheduler(std::move(scheduler)),
      m_transport(std::make_unique<HttpTransport>(m_scheduler)) {}

ApiClient::~ApiClient() = default;

std::optional<QString> ApiClient::accessToken() const { return m_tokens->accessToken(); }

QUrl ApiClient::urlFor(const QString& path, const QueryParams& params) const {
    QUrl url(m_endpoints.apiBaseUrl() + path, QUrl::StrictMode);
    if (!params.isEmpty()) {
        // Starts from a query already in the path, so "/x?a=1" with the parameter b=2 ends in
        // "a=1&b=2".
        QUrlQuery query(url);
        for (const auto& [key, value] : params) {
            // QUrlQuery leaves a plus sign as it is, which many servers read as a space. Encoding
            // first turns "a+b" into "a%2Bb", and the fully encoded output keeps it that way.
            query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                               QString::fromLatin1(QUrl::toPercentEncoding(value)));
        }
        url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    }
    return url;
}

QCoro::Task<JsonValue> ApiClient::get(QString path, QueryParams params) {
    return withRetry(Call{.method = "GET", .path = std::move(path), .params = std::move(params)});
}

QCoro::Task<JsonValue> ApiClient::post(QString path, Json data) {
    return request(Call{.method = "POST", .path = std::move(path), .body = dumpJson(data)});
}

QCoro::Task<JsonValue> ApiClient::post(QString path) { return request(Call{.method = "POST", .path = std::move(path)}); }

QCoro::Task<JsonValue> ApiClient::put(QString path, Json data) {
    return request(Call{.method = "PUT", .path = std::move(path), .body = dumpJson(data)});
}

QCoro::Task<JsonValue> ApiClient::patch(QString path, Json data) {
    return request(Call{.method = "PATCH", .path = std::move(path), .body = dumpJson(data)});
}

QCoro::Task<JsonValue> ApiClient::deleteResource(QString path) {
    return request(Call{.method = "DELETE", .path = std::move(path)});
}

QCoro::Task<JsonValue> ApiClient::postWithHeaders(QString path, Json data, HttpHeaders headers) {
    return request(
        Call{.method = "POST", .path = std::move(path), .body = dumpJson(data), .extraHeaders = std::move(headers)});
}

QCoro::Task<JsonValue> ApiClient::getWithHeaders(QString path, HttpHeaders headers, QueryParams params,
                                                 std::optional<std::chrono::milliseconds> receive) {
    Call call{.method = "GET", .path = std::move(path), .params = std::move(params), .extraHeaders = std::move(headers)};
    if (!receive) return withRetry(std::move(call));
    call.timeouts.receive = *receive;
    // Skips `withRetry()` but still passes through `execute()`, so a 401 is handled as usual.
    return request(std::move(call));
}

QCoro::Task<JsonValue> ApiClient::postIdempotent(QString path, Json data) {
    return withRetry(Call{.method = "POST", .path = std::move(path), .body = dumpJson(data)});
}

QCoro::Task<JsonValue> ApiClient::uploadFile(QByteArray bytes, QString filename) {
    // The part is labelled with what the bytes are, so the service stores and serves them as that.
    const QString contentType = QMimeDatabase().mimeTypeForFileNameAndData(filename, bytes).name();
    Call call{.method = "POST", .path = QStringLiteral("/files/upload-url")};
    call.timeouts.send = uploadSendTimeout;
    // The bytes are captured by value, so the form can be built again for a re-send after this
    // function has returned.
    call.multipart = [bytes, filename, contentType] { return buildFileForm(filename, contentType, bytes); };
    return request(std::move(call));
}

QCoro::Task<JsonValue> ApiClient::uploadMedia(QByteArray bytes, QString filename, QString mimeType,
                                              ProgressCallback progress) {
    // The coroutine frame holds only a raw `this`; the shared pointer keeps the client alive while
    // the call is suspended. The other coroutines here do the same.
    auto self = shared_from_this();
    const HttpResponse response =
        co_await sendMedia(std::move(filename), std::move(mimeType), std::move(bytes), QString(), std::move(progress));
    co_return unwrapEnvelope(response.body, QStringLiteral("/media/upload"));
}

QCoro::Task<JsonValue> ApiClient::uploadMediaFile(QString filePath, QString filename, QString mimeType,
                                                  ProgressCallback progress) {
    auto self = shared_from_this();
    const QFileInfo info(filePath);
    // Checked before anything is sent; the message names the file without its directory.
    if (!info.isFile() || !info.isReadable())
        throw AppException(QStringLiteral("cannot read the file to upload: ") + info.fileName());
    const HttpResponse response =
        co_await sendMedia(std::move(filename), std::move(mimeType), {}, std::move(filePath), std::move(progress));
    co_return unwrapEnvelope(response.body, QStringLiteral("/media/upload"));
}

// Bypasses `execute()`, so a 401 here reaches the caller without a refresh. A non-empty `filePath`
// selects streaming from disk; otherwise `bytes` is sent, even when it is empty.
QCoro::Task<HttpResponse> ApiClient::sendMedia(QString filename, QString mimeType, QByteArray bytes, QString filePath,
                                               ProgressCallback progress) {
    auto self = shared_from_this();
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(m_endpoints.mediaUploadUrl());
    if (const auto token = accessToken()) request.headers.append({"Authorization", "Bearer " + token->toUtf8()});
    const QString device = co_await deviceId();
    request.headers.append({"X-Device-Id", device.toUtf8()});
    request.headers.append({"X-Platform", platformHeaderValue});
    request.timeouts = HttpTimeouts{mediaConnectTimeout, uploadSendTimeout, mediaReceiveTimeout};
    const QString contentType = normalizedMimeType(mimeType);
    if (filePath.isEmpty()) {
        request.multipart = [bytes, filename, contentType] { return buildFileForm(filename, contentType, bytes); };
    } else {
        request.multipart = [filePath, filename, contentType] {
            return buildStreamedFileForm(filename, contentType, filePath);
        };
    }
    request.onUploadProgress = std::move(progress);
    co_return co_await m_transport->send(std::move(request));
}

QCoro::Task<QString> ApiClient::deviceId() {
    auto self = shared_from_this();
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which would empty the cache.
    if (m_cachedDeviceId) co_return QString(*m_cachedDeviceId);
    // If the provider throws, nothing is cached and the next call asks again. Calls that overlap
    // before the first answer each ask the provider.
    QString id = co_await m_deviceIds->getDeviceId();
    m_cachedDeviceId.emplace(id);
    co_return id;
}

// `call` is a reference held across suspensions, so the caller must keep it alive until the task
// ends; `execute()` does so by owning its copy.
QCoro::Task<HttpResponse> ApiClient::sendMain(const Call& call) {
    auto self = shared_from_this();
    HttpRequest request;
    request.method = call.method;
    request.url = urlFor(call.path, call.params);
    // An id of dots cannot travel as one segment (it would be resolved into another route).
    if (hasDotSegment(request.url))
        throw AppException(QStringLiteral("refused a request whose path holds a dot segment: ") + call.path);
    // A multipart body needs a Content-Type that names its boundary, so the JSON type must not be
    // put on it.
    if (!call.multipart) request.headers.append({"Content-Type", kJsonContentType});
    // The order decides who wins: extra headers may replace the Content-Type, while the token,
    // device id and platform set below replace extra headers of the same name. Without a stored
    // token, a caller's own Authorization header stays.
    for (const auto& [name, value] : call.extraHeaders) setHeader(request.headers, name, value);
    if (const auto token = accessToken()) setHeader(request.headers, "Authorization", "Bearer " + token->toUtf8());
    const QString device = co_await deviceId();
    setHeader(request.headers, "X-Device-Id", device.toUtf8());
    setHeader(request.headers, "X-Platform", platformHeaderValue);
    request.body = call.body;
    request.multipart = call.multipart;
    request.timeouts = call.timeouts;
    request.onUploadProgress = call.progress;
    co_return co_await m_transport->send(std::move(request));
}

QCoro::Task<JsonValue> ApiClient::request(Call call) { return execute(std::move(call)); }

// Passes a fresh copy of the call to `execute()` on each attempt, so every attempt may do its own
// 401 handling. The last failure is rethrown unchanged.
QCoro::Task<JsonValue> ApiClient::withRetry(Call call) {
    auto self = shared_from_this();
    for (int attempt = 1;; ++attempt) {
        // C++ does not allow co_await inside a catch handler, so the failure is carried out of it
        // before the sleep.
        std::exception_ptr failure;
        try {
            co_return co_await execute(call);
        } catch (...) {
            failure = std::current_exception();
        }
        // Attempts count from 1: with a limit of 3, there would be at most two sleeps, after
        // attempts 1 and 2.
        if (attempt >= kMaxRequestAttempts || !isTransientFailure(failure)) std::rethrow_exception(failure);
        co_await m_scheduler->sleep(retryDelayAfter(attempt));
    }
}

// Sends the call and meets a 401 in either form: as a thrown HTTP status, or as the code in an
// envelope that arrived normally. Both lead to a refresh and one re-send, or to `handleAuthLost()`
// when the refresh gives false.
QCoro::Task<JsonValue> ApiClient::execute(Call call) {
    auto self = shared_from_this();
    // Paths under "/auth/" are exempt, so a 401 from one of them is reported as it is and does not
    // start a refresh.
    const bool refreshable = !call.path.startsWith(QLatin1String("/auth/")) && !call.authRetry;

    HttpResponse response;
    std::exception_ptr failure;
    try {
        response = co_await sendMain(call);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        if (!refreshable || !isUnauthorized(failure)) std::rethrow_exception(failure);
        const bool refreshed = co_await refreshNow();
        if (!refreshed) {
            co_await handleAuthLost();
            std::rethrow_exception(failure);
        }
        call.authRetry = true;
        // There is no earlier answer to fall back on here, so a failure of the re-send goes to the
        // caller.
        const HttpResponse resent = co_await sendMain(call);
        co_return unwrapEnvelope(resent.body, call.path);
    }

    if (refreshable && envelopeCodeOf(response.body) == 401) {
        const bool refreshed = co_await refreshNow();
        if (refreshed) {
            call.authRetry = true;
            try {
                response = co_await sendMain(call);
            } catch (...) {
                // The first answer stands when the re-send fails.
            }
        } else {
            co_await handleAuthLost();
        }
    }
    // A 401 envelope that is still here, because the refresh or the re-send failed or the service
    // refused again, is thrown by `unwrapEnvelope()`.
    co_return unwrapEnvelope(response.body, call.path);
}

QCoro::Task<bool> ApiClient::ensureValidAccessToken() {
    auto self = shared_from_this();
    const std::optional<QString> token = accessToken();
    if (!token) co_return false;
    // The clock is passed in whole seconds: 1700000000999 ms becomes 1700000000.
    if (!shouldRefreshToken(*token, m_scheduler->nowMs() / 1000)) co_return true;
    co_return co_await refreshNow();
}

// The first caller runs the refresh and later ones wait for its result. Nothing suspends between
// testing `m_refreshInFlight` and setting it, so callers on one thread cannot both start a
// refresh.
QCoro::Task<bool> ApiClient::refreshNow() {
    auto self = shared_from_this();
    if (m_refreshInFlight) {
        // Copied because the running refresh resets the member before it resolves the completion.
        const SharedCompletion<bool> running = *m_refreshInFlight;
        auto waiting = running.wait();
        co_return co_await waiting;
    }
    SharedCompletion<bool> flight;
    m_refreshInFlight = flight;
    bool refreshed = false;
    try {
        refreshed = co_await doRefresh();
    } catch (...) {
        // Every exception becomes false, so the code below still runs and the waiters get an
        // answer.
        refreshed = false;
    }
    // Reset before resolving: a waiter that resumes and calls `refreshNow()` again then starts a
    // new refresh instead of joining the finished one.
    m_refreshInFlight.reset();
    flight.resolve(refreshed);
    co_return refreshed;
}

// Sends directly through the transport rather than `execute()`, where a 401 would call
// `refreshNow()` and wait for the very refresh it belongs to. False means that no new token was
// stored; transport failures are thrown and turned into false by `refreshNow()`.
QCoro::Task<bool> ApiClient::doRefresh() {
    auto self = shared_from_this();
    const std::optional<QString> refreshToken = m_tokens->refreshToken();
    if (!refreshToken) co_return false;
    // Taken before the first suspension and compared once the reply is in. If it was 4 and
    // `invalidateSession()` made it 5 meanwhile, the reply is dropped and nothing is stored.
    const quint64 generation = m_sessionGeneration;

    HttpRequest request;
    request.method = "POST";
    request.url = urlFor(QStringLiteral("/auth/refresh"), {});
    const QString device = co_await m_deviceIds->getDeviceId();
    request.headers = {{"Content-Type", kJsonContentType},
                       {"X-Device-Id", device.toUtf8()},
                       {"X-Platform", platformHeaderValue}};
    request.body = dumpJson(Json{{"refresh_token", *refreshToken}});
    request.timeouts = refreshTimeouts;
    const HttpResponse response = co_await m_transport->send(std::move(request));

    const std::optional<Json> envelope = parseJsonObject(response.body);
    if (!envelope || envelopeCode(*envelope) != 0) co_return false;
    const Json* data = envelopeDataObject(*envelope);
    if (!data) co_return false;
    const QString accessToken = jsonString(*data, "access_token");
    if (accessToken.isEmpty()) co_return false;
    if (generation != m_sessionGeneration) co_return false;

    co_await m_tokens->setAccessToken(accessToken);
    const QString newRefreshToken = jsonString(*data, "refresh_token");
    // A reply without a new refresh token leaves the stored one in place.
    if (!newRefreshToken.isEmpty()) co_await m_tokens->setRefreshToken(newRefreshToken);
    // Storing suspends too, so the generation is compared again before the hook hears of the
    // token.
    if (generation == m_sessionGeneration && m_onTokenRefreshed) {
        QCoro::Task<void> hook = m_onTokenRefreshed(accessToken);
        co_await std::move(hook);
    }
    co_return true;
}

// Clears the tokens and then runs the hook. A caller that arrives while this is under way returns
// at once, without waiting for it to finish.
QCoro::Task<void> ApiClient::handleAuthLost() {
    auto self = shared_from_this();
    if (m_authLostGuard) co_return;
    m_authLostGuard = true;
    try {
        // When neither token is held any more, the hook is not run, so several requests failing
        // one after another do not each report the loss.
        if (m_tokens->accessToken() || m_tokens->refreshToken()) {
            co_await m_tokens->removeAccessToken();
            co_await m_tokens->removeRefreshToken();
            if (m_onAuthLost) {
                QCoro::Task<void> hook = m_onAuthLost();
                co_await std::move(hook);
            }
        }
    } catch (...) {
        // Released on failure too; otherwise every later call would return at the guard.
        m_authLostGuard = false;
        throw;
    }
    m_authLostGuard = false;
}

}  // namespace ostrel
