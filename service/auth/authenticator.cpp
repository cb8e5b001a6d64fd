/*
 * Works out from the headers which user and device a request acts for, and throws HttpError if
 * they are not acceptable. The token is verified before the device header is read, so a bad token
 * gives 401 even when that header is malformed too.
 */
#include "service/auth/authenticator.h"

#include "service/auth/jwt_service.h"
#include "service/http/envelope.h"
#include "service/http/wire_id.h"

namespace ostrel::service {

QString requestDeviceId(const ServiceRequest& request) {
    const QString deviceId = QString::fromUtf8(request.header("X-Device-Id"));
    if (!deviceId.isEmpty() && !isWireId(deviceId)) throw HttpError(badRequest(QStringLiteral("X-Device-Id is invalid")));
    return deviceId;
}

AuthContext authenticate(const ServiceRequest& request, const JwtService& jwt) {
    const QByteArray authorization = request.header("Authorization").trimmed();
    constexpr QByteArrayView scheme = "Bearer ";
    // The size is tested first because first() needs that many bytes. The test also refuses a bare
    // "Bearer", whose trailing space trimmed() has removed.
    if (authorization.size() <= scheme.size() ||
        QByteArrayView(authorization).first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        throw HttpError(unauthorized());
    const QByteArray token = authorization.mid(scheme.size()).trimmed();

    const auto claims = jwt.verify(token, TokenType::access);
    if (!claims) throw HttpError(unauthorized());
    const QString header = requestDeviceId(request);
    if (!claims->deviceId) return AuthContext{.userId = claims->userId, .deviceId = header, .issuedAt = claims->issuedAt};
    if (!header.isEmpty() && header != *claims->deviceId) throw HttpError(unauthorized());
    return AuthContext{.userId = claims->userId, .deviceId = *claims->deviceId, .issuedAt = claims->issuedAt};
}

}  // namespace ostrel::service
