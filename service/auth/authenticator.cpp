#include "service/auth/authenticator.h"

#include "service/auth/jwt_service.h"

namespace ostrel::service {

std::optional<AuthContext> authenticate(const ServiceRequest& request, const JwtService& jwt) {
    const QByteArray authorization = request.header("Authorization").trimmed();
    constexpr QByteArrayView scheme = "Bearer ";
    if (authorization.size() <= scheme.size() ||
        QByteArrayView(authorization).first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QByteArray token = authorization.mid(scheme.size()).trimmed();

    const auto claims = jwt.verify(token, TokenType::access);
    if (!claims) return std::nullopt;
    return AuthContext{.userId = claims->userId, .deviceId = QString::fromUtf8(request.header("X-Device-Id"))};
}

}  // namespace ostrel::service
