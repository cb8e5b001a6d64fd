#pragma once

#include <QString>

namespace ostrel {

class Clock;

/// Crockford base-32 alphabet: no I, L, O or U.
inline constexpr char kCrockfordAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

/// The lowest 50 bits of `ms` as 10 Crockford characters, most significant first, so texts of
/// different milliseconds sort in time order.
QString crockfordTime(qint64 ms);

/// `count` Crockford characters, each from one secure random byte reduced modulo 32.
QString crockfordRandom(int count);

/// A 26-character ULID: 10 characters of time, then 16 random ones. Identifiers made in the same
/// millisecond differ only in their random part; no counter orders them.
class Ulid {
public:
    static QString generate();
    static QString generate(const Clock& clock);
    /// A ULID whose time part is `ms`.
    static QString generateAt(qint64 ms);
};

/// "msg-" + a ULID: the message id a client proposes for a send.
QString newMessageId();
QString newMessageId(const Clock& clock);

/// A random (version 4) UUID in its lower-case 36-character text form.
QString newUuidV4();

/// A local agent's frame trace id: "trace-" + the time in milliseconds + "-" + a random number
/// below 2^32 in base 36.
QString newLocalAgentTraceId();
QString newLocalAgentTraceId(const Clock& clock);

}  // namespace ostrel
