/*
 * Composes the log text of the two network exceptions and stores the same facts as separate
 * values, so handlers can branch on a code, kind or status without parsing text. Each constructor
 * passes the finished text to AppException and then fills its own members.
 */
#include "app/core/network/api_exception.h"

namespace ostrel {

namespace {
QString apiText(int code, const QString& message, const std::optional<QString>& path) {
    QString text = QStringLiteral("ApiException(code: ") + QString::number(code) + QStringLiteral(", msg: ") + message;
    if (path) text += QStringLiteral(", path: ") + *path;
    return text + QLatin1Char(')');
}

QString kindName(TransportFailureKind kind) {
    switch (kind) {
    case TransportFailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case TransportFailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case TransportFailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case TransportFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case TransportFailureKind::badResponse: return QStringLiteral("badResponse");
    case TransportFailureKind::cancelled: return QStringLiteral("cancelled");
    case TransportFailureKind::connectionError: return QStringLiteral("connectionError");
    case TransportFailureKind::unknown: return QStringLiteral("unknown");
    }
    // Reached only by a value outside the listed kinds. The switch has no default, so compilers
    // can warn when a new kind lacks a name.
    return QStringLiteral("unknown");
}
}  // namespace

// The base is initialised before the members, so apiText reads message and path before they are
// moved from.
ApiException::ApiException(int code, QString message, std::optional<QString> path, std::optional<JsonValue> data)
    : AppException(apiText(code, message, path)),
      m_code(code),
      m_message(std::move(message)),
      m_path(std::move(path)),
      m_data(std::move(data)) {}

// The response body stays out of the text; rethrowWithServiceMessage reads it through
// responseBody().
TransportException::TransportException(TransportFailureKind kind, QString message, std::optional<int> httpStatus,
                                       QByteArray responseBody)
    : AppException(QStringLiteral("TransportException(") + kindName(kind) +
                   (httpStatus ? QStringLiteral(", status: ") + QString::number(*httpStatus) : QString()) +
                   QStringLiteral("): ") + message),
      m_kind(kind),
      m_httpStatus(httpStatus),
      m_responseBody(std::move(responseBody)) {}

}  // namespace ostrel
