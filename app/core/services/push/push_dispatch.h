#pragma once

// The push dispatcher and the time-limited set that keeps one notice from being handled twice,
// whether it came through a push or through the realtime connection's "notify.signal".
#include "app/core/services/notifications/notification_services.h"
#include "app/core/services/push/push_services.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace ostrel {

class Clock;
class Scheduler;

/// Keys admitted in the last 10 minutes, 256 at most, oldest first.
class PushLruSet {
public:
    static constexpr int capacity = 256;
    static constexpr qint64 timeToLiveMs = 10 * 60 * 1000;

    explicit PushLruSet(const Clock& clock) : m_clock(clock) {}

    /// True when `key` is new or its admission expired; a refused duplicate keeps its first time.
    bool add(const QString& key);
    void clear();
    int size() const { return int(m_order.size()); }

private:
    struct Entry {
        QString key;
        qint64 admittedMs;
    };
    const Clock& m_clock;
    std::list<Entry> m_order;
    QHash<QString, std::list<Entry>::iterator> m_index;
};

/// Over the scheduler's clock; holds the scheduler so the clock outlives the set.
class LruNotifyDedup final : public NotifyDedup {
public:
    explicit LruNotifyDedup(std::shared_ptr<const Scheduler> scheduler);
    bool admit(const QString& eventId) override { return m_set.add(eventId); }
    void clear() override { m_set.clear(); }

private:
    std::shared_ptr<const Scheduler> m_scheduler;
    PushLruSet m_set;
};

/// Hands each valid notice for the signed-in user to the handler of its event type, once.
class EnvelopePushDispatcher final : public PushDispatcher {
public:
    using Handler = std::function<QCoro::Task<void>(PushEnvelope envelope)>;

    EnvelopePushDispatcher(std::function<QString()> signedInUserId, std::shared_ptr<NotifyDedup> dedup,
                           QHash<QString, Handler> handlers = {});

    QCoro::Task<void> handle(const QVariantMap& data) override;
    void clear() override;

private:
    std::function<QString()> m_signedInUserId;
    std::shared_ptr<NotifyDedup> m_dedup;
    QHash<QString, Handler> m_handlers;
};

/// Installs the dedup set and the dispatcher over it, the one the realtime connection shares.
std::vector<Override> pushDispatchOverrides();

}  // namespace ostrel
