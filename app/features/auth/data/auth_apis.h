#pragma once

#include "app/core/models/json_value.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

enum class AuthCredentialKind { phone, email };

/// A sign-in credential; stored by kind name ("phone" or "email").
struct AuthCredential {
    AuthCredentialKind kind = AuthCredentialKind::phone;
    /// The phone number in international form, or the e-mail address.
    QString value;

    static AuthCredential email(const QString& address) { return {AuthCredentialKind::email, address.trimmed()}; }
    friend bool operator==(const AuthCredential&, const AuthCredential&) = default;
};

/// Sign-in by code. `verify` yields the answer's "data": {"user", "access_token",
/// "refresh_token"}. Failures are the REST client's ApiException or TransportException.
class SmsApi {
public:
    virtual ~SmsApi() = default;
    virtual QCoro::Task<void> send(const QString& phone) = 0;
    virtual QCoro::Task<JsonValue> verify(const QString& phone, const QString& code) = 0;
};

class EmailApi {
public:
    virtual ~EmailApi() = default;
    virtual QCoro::Task<void> send(const QString& email) = 0;
    virtual QCoro::Task<JsonValue> verify(const QString& email, const QString& code) = 0;
};

}  // namespace ostrel
