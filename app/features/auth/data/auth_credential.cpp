/*
 * Builds sign-in credentials in the form the service gets and checks their shape by regular
 * expression. The factories do not reject bad input; isValid() has to be asked separately.
 */
#include "app/features/auth/data/auth_credential.h"

#include <QRegularExpression>

namespace ostrel {

namespace {
const QRegularExpression& phonePattern() {
    static const QRegularExpression pattern(QStringLiteral("^\\+[1-9]\\d{6,14}$"));
    return pattern;
}
const QRegularExpression& emailPattern() {
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]{2,}$"));
    return pattern;
}
}  // namespace

QString toWire(AuthCredentialKind kind) {
    return kind == AuthCredentialKind::phone ? QStringLiteral("phone") : QStringLiteral("email");
}

AuthCredential AuthCredential::phone(const QString& e164) { return {AuthCredentialKind::phone, e164, e164}; }

AuthCredential AuthCredential::email(const QString& raw) {
    const QString trimmed = raw.trimmed();
    return {AuthCredentialKind::email, trimmed.toLower(), trimmed};
}

bool AuthCredential::isValid() const {
    if (kind == AuthCredentialKind::phone) return phonePattern().match(value).hasMatch();
    return isValidEmail(value);
}

QString AuthCredential::toString() const {
    return QStringLiteral("AuthCredential(%1, %2)").arg(toWire(kind), value);
}

bool isValidEmail(const QString& text) { return emailPattern().match(text.trimmed()).hasMatch(); }

}  // namespace ostrel
