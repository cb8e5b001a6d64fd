/*
 * Fills an uninitialised buffer through OpenSSL's RAND_bytes and throws unless that reports 1, so
 * a caller never receives unfilled memory.
 */
#include "app/core/utils/secure_random.h"

#include "app/framework/errors/app_exception.h"

#include <openssl/rand.h>

namespace ostrel {

QByteArray secureRandomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw AppException(QStringLiteral("secure random generator failed"));
    return bytes;
}

}  // namespace ostrel
