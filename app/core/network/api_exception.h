#pragma once

#include "app/core/models/json_value.h"
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

/// The service answered with a non-zero envelope code. `message()` is the envelope's "msg";
/// the AppException text (what logs print) is the full form
/// "ApiException(code: C, msg: M[, path: P])".
class ApiException : public AppException {
public:
    ApiException(int code, QString message, std::optional<QString> path = std::nullopt,
                 std::optional<JsonValue> data = std::nullopt);

    int code() const { return m_code; }
    /// The envelope's "msg" (empty when absent). Hides AppException::message(), which holds
    /// toString().
    const QString& message() const { return m_message; }
    const std::optional<QString>& path() const { return m_path; }
    /// The envelope's "data" when it was an object.
    const std::optional<JsonValue>& data() const { return m_data; }
    QString toString() const { return AppException::message(); }

private:
    int m_code;
    QString m_message;
    std::optional<QString> m_path;
    std::optional<JsonValue> m_data;
};

/// How an HTTP exchange failed below the service's own envelope.
enum class TransportFailureKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    /// An answer arrived with an HTTP error status.
    badResponse,
    cancelled,
    connectionError,
    unknown,
};

/// A failure of the HTTP client: no answer, a broken connection, a time-out, a refused
/// certificate, a cancellation or an HTTP error status.
class TransportException : public AppException {
public:
    TransportException(TransportFailureKind kind, QString message, std::optional<int> httpStatus = std::nullopt,
                       QByteArray responseBody = {});

    TransportFailureKind kind() const { return m_kind; }
    /// The HTTP status when an answer arrived.
    std::optional<int> httpStatus() const { return m_httpStatus; }
    /// The body of that answer, as received.
    const QByteArray& responseBody() const { return m_responseBody; }

private:
    TransportFailureKind m_kind;
    std::optional<int> m_httpStatus;
    QByteArray m_responseBody;
};

}  // namespace ostrel
