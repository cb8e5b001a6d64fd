#include "service/routes/auth_routes.h"

#include "app/core/utils/secure_random.h"
#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/agents/agent_accounts.h"
#include "service/auth/authenticator.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/service_log.h"
#include "service/store/service_store.h"

#include <QRegularExpression>
#include <openssl/crypto.h>

namespace ostrel::service {

namespace {

constexpr qint64 kCodeLifetimeMs = 5 * 60 * 1000;
constexpr qint64 kResendIntervalMs = 60 * 1000;
constexpr int kMaxFailedAttempts = 5;

enum class Channel { sms, email };

struct ChannelRules {
    const char* field;
    qint64 invalidCode;
    const char* invalidMessage;
};

ChannelRules rulesFor(Channel channel) {
    if (channel == Channel::sms) return {"phone", 10010, "invalid phone number format"};
    return {"email", 10020, "invalid email address"};
}

/// The address in normalised form, or nullopt when it is not one.
std::optional<QString> normalizedAddress(Channel channel, const QString& raw) {
    static const QRegularExpression phone(QStringLiteral("^\\+[1-9]\\d{6,14}$"));
    static const QRegularExpression email(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]{2,}$"));
    const QString text = raw.trimmed();
    if (channel == Channel::sms) return phone.match(text).hasMatch() ? std::optional<QString>(text) : std::nullopt;
    if (text.size() > 254 || !email.match(text).hasMatch()) return std::nullopt;
    return text.toLower();
}

QString newCode(const ServiceSettings& settings) {
    if (settings.fixedSignInCode) return *settings.fixedSignInCode;
    // Rejection sampling keeps the six digits uniform.
    while (true) {
        const QByteArray bytes = secureRandomBytes(4);
        quint32 value = 0;
        for (const char b : bytes) value = (value << 8) | quint8(b);
        if (value < 4'294'000'000u) return QString::number(value % 1'000'000).rightJustified(6, u'0');
    }
}

bool sameCode(const QString& a, const QString& b) {
    const QByteArray left = a.toUtf8();
    const QByteArray right = b.toUtf8();
    return left.size() == right.size() && CRYPTO_memcmp(left.constData(), right.constData(), size_t(left.size())) == 0;
}

QString requiredString(const ServiceRequest& request, const char* field) {
    const auto value = jsonOptString(request.json, field);
    if (!value) throw HttpError(badRequest(QStringLiteral("%1 is required").arg(QLatin1String(field))));
    return *value;
}

HttpReply sendCode(Service& service, Channel channel, const ServiceRequest& request) {
    const ChannelRules rules = rulesFor(channel);
    const auto address = normalizedAddress(channel, requiredString(request, rules.field));
    if (!address) return errorReply(200, QString::fromLatin1(rules.invalidMessage), rules.invalidCode, nullptr);

    const qint64 now = service.clock().nowMs();
    const auto rows =
        service.store().query(QStringLiteral("SELECT sent_at FROM sign_in_codes WHERE address = ?"), {*address});
    if (!rows.isEmpty()) {
        const qint64 waitMs = rows.first().value(QStringLiteral("sent_at")).toLongLong() + kResendIntervalMs - now;
        if (waitMs > 0) {
            return errorReply(200, QStringLiteral("sending too frequently"), 10011,
                              Json{{"retry_after_seconds", (waitMs + 999) / 1000}});
        }
    }
    const QString code = newCode(service.settings());
    service.store().exec(QStringLiteral("INSERT OR REPLACE INTO sign_in_codes (address, code, sent_at, expires_at,"
                                        " failed_attempts) VALUES (?, ?, ?, ?, 0)"),
                         {*address, code, now, now + kCodeLifetimeMs});
    log(QStringLiteral("sign-in code for %1: %2").arg(*address, code));
    return okReply(Json{{"expires_in_seconds", kCodeLifetimeMs / 1000}});
}

HttpReply verifyCode(Service& service, Channel channel, const ServiceRequest& request) {
    const ChannelRules rules = rulesFor(channel);
    const auto address = normalizedAddress(channel, requiredString(request, rules.field));
    const QString code = requiredString(request, "code");
    // Checked before the code is spent: the session is bound to this device.
    const QString deviceId = requestDeviceId(request);
    if (!address) return errorReply(200, QString::fromLatin1(rules.invalidMessage), rules.invalidCode, nullptr);

    const qint64 now = service.clock().nowMs();
    const auto rows = service.store().query(
        QStringLiteral("SELECT code, expires_at, failed_attempts FROM sign_in_codes WHERE address = ?"), {*address});
    const HttpReply expired = errorReply(200, QStringLiteral("verification code expired"), 10013, nullptr);
    if (rows.isEmpty()) return expired;
    const QVariantMap& row = rows.first();
    if (row.value(QStringLiteral("expires_at")).toLongLong() <= now ||
        row.value(QStringLiteral("failed_attempts")).toInt() >= kMaxFailedAttempts)
        return expired;
    if (!sameCode(row.value(QStringLiteral("code")).toString(), code)) {
        service.store().exec(
            QStringLiteral("UPDATE sign_in_codes SET failed_attempts = failed_attempts + 1 WHERE address = ?"),
            {*address});
        return errorReply(200, QStringLiteral("incorrect verification code"), 10012, nullptr);
    }
    service.store().exec(QStringLiteral("DELETE FROM sign_in_codes WHERE address = ?"), {*address});

    const AccountUser user = channel == Channel::sms ? findOrCreateUser(service, *address, std::nullopt)
                                                     : findOrCreateUser(service, std::nullopt, *address);
    const IssuedSession session = issueSession(service, user.id, deviceId);
    return okReply(Json{{"user", ownUserJson(user)},
                        {"access_token", session.accessToken},
                        {"refresh_token", session.refreshToken}});
}

HttpReply refresh(Service& service, const ServiceRequest& request) {
    const QString token = requiredString(request, "refresh_token");
    const auto claims = verifyRefreshToken(service, token);
    if (!claims || !findUser(service, claims->userId)) {
        if (std::optional<HttpReply> refusal = agentRefreshRefusal(service, request, token)) return *refusal;
        return errorReply(401, QStringLiteral("the session has expired"), 10004, nullptr);
    }
    revokeRefreshToken(service, token);
    const IssuedSession session = issueSession(service, claims->userId, claims->deviceId.value_or(QString()));
    return okReply(Json{{"access_token", session.accessToken}, {"refresh_token", session.refreshToken}});
}

HttpReply logout(Service& service, const ServiceRequest& request) {
    const QString token = requiredString(request, "refresh_token");
    const auto claims = verifyRefreshToken(service, token);
    if (!claims) return okReply();
    revokeRefreshToken(service, token);
    // A signed-out device collects nothing more; signing in again makes it receive anew.
    if (claims->deviceId && !claims->deviceId->isEmpty()) service.realtime().retireDevice(claims->userId, *claims->deviceId);
    return okReply();
}

/// Codes for adding an address to an account sit beside the sign-in codes under their own key,
/// so neither kind of code stands in for the other.
QString bindCodeKey(const QString& userId, const QString& address) {
    return QStringLiteral("bind:") + userId + u':' + address;
}

/// Why `address` cannot be added to the signed-in account, if it cannot.
std::optional<HttpReply> bindRefusal(Service& service, const QString& userId, const QString& address) {
    const auto user = findUser(service, userId);
    if (!user) return unauthorized();
    if (!user->email.isEmpty()) return errorReply(200, QStringLiteral("this account already has an email"), 10025, nullptr);
    const auto owners =
        service.store().query(QStringLiteral("SELECT id FROM users WHERE email = ? AND id <> ?"), {address, userId});
    if (!owners.isEmpty())
        return errorReply(200, QStringLiteral("this email is already used by another account"), 10023, nullptr);
    return std::nullopt;
}

HttpReply sendBindCode(Service& service, const ServiceRequest& request) {
    const auto address = normalizedAddress(Channel::email, requiredString(request, "email"));
    if (!address) return errorReply(200, QStringLiteral("invalid email address"), 10020, nullptr);
    if (auto refusal = bindRefusal(service, request.auth->userId, *address)) return *refusal;
    const QString key = bindCodeKey(request.auth->userId, *address);
    const qint64 now = service.clock().nowMs();
    const auto rows = service.store().query(QStringLiteral("SELECT sent_at FROM sign_in_codes WHERE address = ?"), {key});
    if (!rows.isEmpty()) {
        const qint64 waitMs = rows.first().value(QStringLiteral("sent_at")).toLongLong() + kResendIntervalMs - now;
        if (waitMs > 0) {
            return errorReply(200, QStringLiteral("sending too frequently"), 10011,
                              Json{{"retry_after_seconds", (waitMs + 999) / 1000}});
        }
    }
    const QString code = newCode(service.settings());
    service.store().exec(QStringLiteral("INSERT OR REPLACE INTO sign_in_codes (address, code, sent_at, expires_at,"
                                        " failed_attempts) VALUES (?, ?, ?, ?, 0)"),
                         {key, code, now, now + kCodeLifetimeMs});
    log(QStringLiteral("email binding code for %1: %2").arg(*address, code));
    return okReply(Json{{"expires_in_seconds", kCodeLifetimeMs / 1000}});
}

HttpReply bindEmail(Service& service, const ServiceRequest& request) {
    const auto address = normalizedAddress(Channel::email, requiredString(request, "email"));
    const QString code = requiredString(request, "code");
    if (!address) return errorReply(200, QStringLiteral("invalid email address"), 10020, nullptr);
    if (auto refusal = bindRefusal(service, request.auth->userId, *address)) return *refusal;
    const QString key = bindCodeKey(request.auth->userId, *address);
    const auto rows = service.store().query(
        QStringLiteral("SELECT code, expires_at, failed_attempts FROM sign_in_codes WHERE address = ?"), {key});
    const HttpReply expired = errorReply(200, QStringLiteral("verification code expired"), 10013, nullptr);
    if (rows.isEmpty()) return expired;
    const QVariantMap& row = rows.first();
    if (row.value(QStringLiteral("expires_at")).toLongLong() <= service.clock().nowMs() ||
        row.value(QStringLiteral("failed_attempts")).toInt() >= kMaxFailedAttempts)
        return expired;
    if (!sameCode(row.value(QStringLiteral("code")).toString(), code)) {
        service.store().exec(
            QStringLiteral("UPDATE sign_in_codes SET failed_attempts = failed_attempts + 1 WHERE address = ?"), {key});
        return errorReply(200, QStringLiteral("incorrect verification code"), 10012, nullptr);
    }
    service.store().transaction([&] {
        service.store().exec(QStringLiteral("DELETE FROM sign_in_codes WHERE address = ?"), {key});
        service.store().exec(QStringLiteral("UPDATE users SET email = ? WHERE id = ?"), {*address, request.auth->userId});
    });
    return okReply(Json{{"email", *address}});
}

Json countries() {
    struct Region {
        const char* code;
        const char* dial;
        const char* name;
    };
    static const Region list[] = {
        {"CN", "+86", "Mainland China"}, {"HK", "+852", "Hong Kong, China"}, {"MO", "+853", "Macao, China"},
        {"TW", "+886", "Taiwan, China"}, {"SG", "+65", "Singapore"},        {"JP", "+81", "Japan"},
        {"KR", "+82", "South Korea"},    {"US", "+1", "United States"},     {"GB", "+44", "United Kingdom"},
    };
    Json entries = Json::array();
    for (const Region& region : list)
        entries.push_back(Json{{"code", region.code}, {"dial", region.dial}, {"names", Json{{"en", region.name}}}});
    return Json{{"countries", entries}};
}

}  // namespace

void registerAuthRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    router.add(M::Post, QStringLiteral("/v1/auth/sms/send"),
               [s](const ServiceRequest& r) { return sendCode(*s, Channel::sms, r); });
    router.add(M::Post, QStringLiteral("/v1/auth/email/send"),
               [s](const ServiceRequest& r) { return sendCode(*s, Channel::email, r); });
    router.add(M::Post, QStringLiteral("/v1/auth/sms/verify"),
               [s](const ServiceRequest& r) { return verifyCode(*s, Channel::sms, r); });
    router.add(M::Post, QStringLiteral("/v1/auth/email/verify"),
               [s](const ServiceRequest& r) { return verifyCode(*s, Channel::email, r); });
    router.add(M::Post, QStringLiteral("/v1/auth/refresh"), [s](const ServiceRequest& r) { return refresh(*s, r); });
    router.add(M::Post, QStringLiteral("/v1/auth/logout"), [s](const ServiceRequest& r) { return logout(*s, r); });
    router.add(M::Get, QStringLiteral("/v1/auth/sms/countries"),
               [](const ServiceRequest&) { return okReply(countries()); });
    const RouteOptions signedIn{.access = Access::user};
    router.add(
        M::Post, QStringLiteral("/v1/users/me/email/send"), [s](const ServiceRequest& r) { return sendBindCode(*s, r); },
        signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/users/me/email/bind"), [s](const ServiceRequest& r) { return bindEmail(*s, r); },
        signedIn);
}

}  // namespace ostrel::service
