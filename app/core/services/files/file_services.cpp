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
        listeners.swap(m_state->listeners);
    }
    for (const auto& listener : listeners) listener();
}

bool ZipCancelToken::isCancelled() const { return m_state->cancelled.load(); }

void ZipCancelToken::addListener(std::function<void()> action) {
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load()) {
            m_state->listeners.push_back(std::move(action));
            return;
        }
    }
    action();
}

}  // namespace ostrel
