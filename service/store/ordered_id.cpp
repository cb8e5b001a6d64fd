#include "service/store/ordered_id.h"

#include "app/core/utils/ulid.h"
#include "app/framework/time/clock.h"

#include <QMutex>
#include <cstring>

namespace ostrel::service {

namespace {

constexpr qsizetype kTimeChars = 10;

/// `ulid` plus one, carrying across its Crockford digits (past the random part into the time
/// part only at a rate of ids nothing reaches).
QString successorUlid(QString ulid) {
    for (qsizetype i = ulid.size() - 1; i >= 0; --i) {
        const qsizetype value = std::strchr(kCrockfordAlphabet, ulid[i].toLatin1()) - kCrockfordAlphabet;
        if (value < 31) {
            ulid[i] = QLatin1Char(kCrockfordAlphabet[value + 1]);
            break;
        }
        ulid[i] = QLatin1Char(kCrockfordAlphabet[0]);
    }
    return ulid;
}

}  // namespace

QString orderedUlid(const Clock& clock) {
    static QMutex mutex;
    static QString last;
    const QMutexLocker lock(&mutex);
    QString next = Ulid::generate(clock);
    if (next.left(kTimeChars) == last.left(kTimeChars) && next <= last) next = successorUlid(last);
    last = next;
    return next;
}

}  // namespace ostrel::service
