#pragma once

// Answers of the service. Every answer body is the envelope {"code", "msg", "data"} (keys in this
// order), code 0 meaning success; failures also carry a matching HTTP status.
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace ostrel::service {

/// One HTTP answer, ready to be written.
struct HttpReply {
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("application/json");
    QByteArray body;
    /// Extra headers besides Content-Type and Content-Length.
    QList<QPair<QByteArray, QByteArray>> headers;
};

/// {"code": code, "msg": msg, "data": data}.
Json envelope(qint64 code, const QString& msg, const Json& data);

/// HTTP 200 with code 0 and msg "ok".
HttpReply okReply(const Json& data);
HttpReply okReply();
/// HTTP `status` with the envelope code `code`, or the status itself when no code is given.
HttpReply errorReply(int status, const QString& msg, std::optional<qint64> code = std::nullopt);
HttpReply errorReply(int status, const QString& msg, qint64 code, const Json& data);

HttpReply badRequest(const QString& msg = QStringLiteral("bad request"));
HttpReply unauthorized();
HttpReply notFound(const QString& msg = QStringLiteral("not found"));
HttpReply methodNotAllowed();
HttpReply payloadTooLarge();
HttpReply internalError();

/// The reason phrase of the statuses the service writes on its own, outside QHttpServer's
/// responder (400, 413, 431).
QByteArray reasonPhrase(int status);

/// Thrown by a route handler to answer with an error envelope from anywhere inside it.
class HttpError : public AppException {
public:
    explicit HttpError(HttpReply reply);
    const HttpReply& reply() const noexcept { return m_reply; }

private:
    HttpReply m_reply;
};

}  // namespace ostrel::service
