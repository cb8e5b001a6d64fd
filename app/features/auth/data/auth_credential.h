#pragma once

#include <QString>

namespace ostrel {

enum class AuthCredentialKind { phone, email };

/// "phone" or "email": the name the preferences keep.
QString toWire(AuthCredentialKind kind);

/// What a user signs in with: a phone number in E.164 form or an e-mail address.
struct AuthCredential {
    AuthCredentialKind kind = AuthCredentialKind::phone;
    /// What is sent to the service: "+" and digits, or the address trimmed and lower-cased.
    QString value;
    /// What the pages show back to the user.
    QString display;

    /// A phone credential; the number is both value and display.
    static AuthCredential phone(const QString& e164);
    /// An e-mail credential: `value` trimmed and lower-cased, `display` trimmed with case kept.
    static AuthCredential email(const QString& raw);

    /// A phone value matches ^\+[1-9]\d{6,14}$; an e-mail value passes isValidEmail().
    bool isValid() const;
    /// "AuthCredential(" + kind + ", " + value + ")".
    QString toString() const;

    /// Equal when kind and value are; `display` does not count.
    friend bool operator==(const AuthCredential& a, const AuthCredential& b) {
        return a.kind == b.kind && a.value == b.value;
    }
};

/// The trimmed text matches ^[^\s@]+@[^\s@]+\.[^\s@]{2,}$.
bool isValidEmail(const QString& text);

}  // namespace ostrel
