/*
 * Words the reasons for which a zip job is refused, sets the strict limits, and holds the flag
 * through which a job is cancelled. `cancel` and `addListener` work on one shared State under its
 * mutex, so a listener is either queued for `cancel` to run or run at once.
 */
#include "app/core/services/files/file_services.h"

#include <QList>
#include <atomic>
#include <mutex>

namespace ostrel {

QString toWire(ZipRejection reason) {
    switch (reason) {
    case ZipRejection::sourceTooLarge:
        return QStringLiteral("sourceTooLarge");
    case ZipRejection::resultTooLarge:
        return QStringLiteral("resultTooLarge");
    case ZipRejection::empty:
        return QStringLiteral("empty");
    }
    return {};
}

ZipRejectedException::ZipRejectedException(ZipRejection reason, qint64 bytes)
    : AppException(QStringLiteral("ZipRejectedException(%1, bytes=%2)").arg(toWire(reason)).arg(bytes)),
      m_reason(reason),
      m_bytes(bytes) {}

QString toWire(ZipRefusal reason) {
    switch (reason) {
    case ZipRefusal::unsafeEntry:
        return QStringLiteral("unsafeEntry");
    case ZipRefusal::tooManyEntries:
        return QStringLiteral("tooManyEntries");
    case ZipRefusal::suspiciousRatio:
        return QStringLiteral("suspiciousRatio");
    case ZipRefusal::notEnoughSpace:
        return QStringLiteral("notEnoughSpace");
    case ZipRefusal::damaged:
        return QStringLiteral("damaged");
    }
    return {};
}

// The base is initialised before the members, so the message reads `entryName` before it is moved
// from.
ZipRefusedException::ZipRefusedException(ZipRefusal reason, QString entryName)
    : AppException(entryName.isEmpty() ? QStringLiteral("ZipRefusedException(%1)").arg(toWire(reason))
                                       : QStringLiteral("ZipRefusedException(%1, %2)").arg(toWire(reason), entryName)),
      m_reason(reason),
      m_entryName(std::move(entryName)) {}

UnzipLimits strictUnzipLimits() {
    UnzipLimits limits;
    limits.refuseUnsafe = true;
    limits.maxEntries = kStrictUnzipMaxEntries;
    limits.maxRatio = kStrictUnzipMaxRatio;
    limits.reserveBytes = kStrictUnzipReserveBytes;
    return limits;
}

// The flag is atomic so that `isCancelled` can poll it without the lock; the mutex ties the flag's
// change to the list.
struct ZipCancelToken::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    QList<std::function<void()>> listeners;
};

ZipCancelToken::ZipCancelToken() : m_state(std::make_shared<State>()) {}

void ZipCancelToken::cancel() {
    QList<std::function<void()>> listeners;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled.load()) return;
        m_state->cancelled.store(true);
        // Taken out under the lock but run after it, so a listener may call back into the token
        // without blocking on the non-recursive mutex.
        listeners.swap(m_state->listeners);
    }
    for (const auto& listener : listeners) listener();
}

bool ZipCancelToken::isCancelled() const { return m_state->cancelled.load(); }

void ZipCancelToken::addListener(std::function<void()> action) {
    {
        std::lock_guard lock(m_state->mutex);
        // Tested under the lock, or `cancel` could empty the list between test and insertion and
        // the action would not run.
        if (!m_state->cancelled.load()) {
            m_state->listeners.push_back(std::move(action));
            return;
        }
    }
    // Already cancelled: the action runs on the registering thread, with the lock released.
    action();
}

}  // namespace ostrel
