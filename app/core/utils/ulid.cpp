/*
 * Builds identifiers from clock readings and secure random bytes. A ULID joins crockfordTime and
 * crockfordRandom, and a message id puts its prefix before one. Nothing here catches the exception
 * that secureRandomBytes throws on failure.
 */
#include "app/core/utils/ulid.h"

#include "app/core/utils/secure_random.h"
#include "app/framework/time/clock.h"

namespace ostrel {

QString crockfordTime(qint64 ms) {
    // Ten characters of five bits hold 50 bits; the mask drops the higher ones.
    quint64 time = quint64(ms) & ((quint64(1) << 50) - 1);
    QString out(10, QLatin1Char('0'));
    // Fills from the right, five bits a step: 33 leaves 1 in the last place and 1 in the one
    // before, so the text ends in "11".
    for (int i = 9; i >= 0; --i) {
        out[i] = QLatin1Char(kCrockfordAlphabet[time & 31]);
        time >>= 5;
    }
    return out;
}

QString crockfordRandom(int count) {
    const QByteArray bytes = secureRandomBytes(count);
    QString out;
    out.reserve(count);
    // 256 is a multiple of 32, so the remainder favours no character.
    for (char byte : bytes) out.append(QLatin1Char(kCrockfordAlphabet[quint8(byte) % 32]));
    return out;
}

QString Ulid::generate() {
    static const SystemClock clock;
    return generate(clock);
}

QString Ulid::generate(const Clock& clock) { return generateAt(clock.nowMs()); }

QString Ulid::generateAt(qint64 ms) { return crockfordTime(ms) + crockfordRandom(16); }

QString newMessageId() { return QStringLiteral("msg-") + Ulid::generate(); }

QString newMessageId(const Clock& clock) { return QStringLiteral("msg-") + Ulid::generate(clock); }

QString newUuidV4() {
    QByteArray bytes = secureRandomBytes(16);
    bytes[6] = char((quint8(bytes[6]) & 0x0F) | 0x40);  // version 4
    bytes[8] = char((quint8(bytes[8]) & 0x3F) | 0x80);  // RFC 4122 variant
    const QByteArray hex = bytes.toHex();
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
                               hex.mid(20, 12));
}

QString newLocalAgentTraceId() {
    static const SystemClock clock;
    return newLocalAgentTraceId(clock);
}

QString newLocalAgentTraceId(const Clock& clock) {
    const QByteArray bytes = secureRandomBytes(4);
    quint32 random = 0;
    // The first byte ends up highest. The cast to quint8 keeps a negative char from setting the
    // bits above it.
    for (char byte : bytes) random = (random << 8) | quint8(byte);
    return QStringLiteral("trace-") + QString::number(clock.nowMs()) + QLatin1Char('-') + QString::number(random, 36);
}

}  // namespace ostrel
