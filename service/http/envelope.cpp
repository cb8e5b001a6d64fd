/*
 * Turns results and failures into ready-to-send replies: the success and error helpers end in
 * envelopeReply, which serialises one JSON envelope into the body. The fixed-status helpers give
 * no code, so their envelope repeats the HTTP status. HttpError wraps such a reply in an
 * exception, so that nested code can abandon its work and still decide the answer.
 */
#include "service/http/envelope.h"

#include "app/framework/json/json.h"

namespace ostrel::service {

Json envelope(qint64 code, const QString& msg, const Json& data) {
    Json body = Json::object();
    body["code"] = code;
    body["msg"] = msg;
    body["data"] = data;
    return body;
}

namespace {
HttpReply envelopeReply(int status, qint64 code, const QString& msg, const Json& data) {
    HttpReply reply;
    reply.status = status;
    reply.body = dumpJson(envelope(code, msg, data));
    return reply;
}
}  // namespace

HttpReply okReply(const Json& data) { return envelopeReply(200, 0, QStringLiteral("ok"), data); }

// Passes an explicit JSON null, so the "data" key is present even when there is nothing to return.
HttpReply okReply() { return okReply(Json(nullptr)); }

// Given status 404 and no code, the envelope says 404; given 409 and code 1203, it says 1203 while
// the HTTP status stays 409.
HttpReply errorReply(int status, const QString& msg, std::optional<qint64> code) {
    return envelopeReply(status, code.value_or(status), msg, Json(nullptr));
}

HttpReply errorReply(int status, const QString& msg, qint64 code, const Json& data) {
    return envelopeReply(status, code, msg, data);
}

HttpReply badRequest(const QString& msg) { return errorReply(400, msg); }
HttpReply unauthorized() { return errorReply(401, QStringLiteral("unauthorized")); }
HttpReply notFound(const QString& msg) { return errorReply(404, msg); }
HttpReply methodNotAllowed() { return errorReply(405, QStringLiteral("method not allowed")); }
HttpReply payloadTooLarge() { return errorReply(413, QStringLiteral("payload too large")); }
HttpReply internalError() { return errorReply(500, QStringLiteral("internal error")); }

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 400: return QByteArrayLiteral("Bad Request");
    case 413: return QByteArrayLiteral("Payload Too Large");
    case 431: return QByteArrayLiteral("Request Header Fields Too Large");
    default: return QByteArray::number(status);
    }
}

// The base class is initialised before m_reply, so the message is formatted from the reply before
// its contents are moved out.
HttpError::HttpError(HttpReply reply)
    : AppException(QStringLiteral("HTTP %1: %2").arg(reply.status).arg(QString::fromUtf8(reply.body))),
      m_reply(std::move(reply)) {}

}  // namespace ostrel::service
