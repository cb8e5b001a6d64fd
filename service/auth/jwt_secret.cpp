/*
 * Settles which secret signs the tokens. A configured secret wins if it is long enough; otherwise
 * the file in the data folder is read, or, when it does not exist yet, filled from OpenSSL's
 * random generator. Short input and file errors end in a ServiceError, so a caller that gets a
 * value back holds at least 32 bytes.
 */
#include "service/auth/jwt_secret.h"

#include "service/service_error.h"
#include "service/service_log.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace ostrel::service {

namespace {

constexpr qsizetype kGeneratedSecretBytes = 32;

QByteArray readSecretFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ServiceError(QStringLiteral("cannot read the signing secret file %1: %2").arg(path, file.errorString()));
    // Asks for one byte more than the right length, so a longer file comes back as 33 bytes and
    // fails the check below, just as a shorter one does, instead of being cut to 32 and accepted.
    QByteArray secret = file.read(kGeneratedSecretBytes + 1);
    if (secret.size() != kGeneratedSecretBytes)
        throw ServiceError(QStringLiteral("the signing secret file %1 is damaged (expected %2 bytes); remove it to "
                                          "start over, which voids every issued token")
                               .arg(path)
                               .arg(kGeneratedSecretBytes));
    return secret;
}

QByteArray createSecretFile(const QString& path) {
    QByteArray secret(kGeneratedSecretBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), int(secret.size())) != 1)
        throw ServiceError(QStringLiteral("the random generator failed to make a signing secret"));

    // QSaveFile writes to a temporary file and renames it on commit, so a crash midway leaves no
    // half-written secret under the real name.
    QSaveFile file(path);
    // Owner-only before the first byte is written, so the secret never sits in a readable file.
    const bool ready = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(secret) == secret.size();
    if (!ready || !file.commit()) {
        // Copied before cancelWriting, so the clean-up cannot change the reason that is reported.
        const QString reason = file.errorString();
        file.cancelWriting();
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
        throw ServiceError(QStringLiteral("cannot write the signing secret file %1: %2").arg(path, reason));
    }
    log(QStringLiteral("generated a new token signing secret in %1").arg(path));
    return secret;
}

}  // namespace

QByteArray loadOrCreateJwtSecret(const QString& dataDir, const std::optional<QByteArray>& configured) {
    if (configured) {
        if (configured->size() < kMinJwtSecretBytes)
            throw ServiceError(
                QStringLiteral("the configured token signing secret is shorter than %1 bytes").arg(kMinJwtSecretBytes));
        return *configured;
    }
    const QString path = QDir(dataDir).filePath(QLatin1String(kJwtSecretFileName));
    return QFile::exists(path) ? readSecretFile(path) : createSecretFile(path);
}

}  // namespace ostrel::service
