#pragma once

#include "app/core/models/presence.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/network/ws/insertion_ordered_map.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class PresenceNotifier;

/// The users some page shows presence for, with one service subscription per user, and the last
/// presence received for each user (at most 128).
class PresenceRegistry : public QObject {
    Q_OBJECT
public:
    static constexpr int cacheCapacity = 128;
    static constexpr int resyncCap = 16;
    static constexpr std::chrono::seconds resyncInterval{45};

    /// `send` delivers one uplink frame; its failure is ignored.
    PresenceRegistry(std::shared_ptr<Scheduler> scheduler, std::function<void(const Envelope&)> send);

    void setConnected(bool connected);
    bool isConnected() const { return m_connected; }

    void registerUser(const QString& userId);
    void unregisterUser(const QString& userId);
    void subscribe(const QString& userId);
    void unsubscribe(const QString& userId);
    /// Subscribes again to the most recently registered users, at most `resyncCap`.
    void resyncAll();

    std::optional<Presence> cached(const QString& userId) const;
    void writeCache(const QString& userId, const Presence& presence);

    int refCount(const QString& userId) const;

    // The notifier of each watched user, so inbound presence reaches only live watchers.
    void attach(const QString& userId, PresenceNotifier* notifier);
    void detach(const QString& userId, PresenceNotifier* notifier);
    PresenceNotifier* notifierFor(const QString& userId) const;

private:
    void sendFrame(const QString& event, const QString& userId);

    std::shared_ptr<Scheduler> m_scheduler;
    std::function<void(const Envelope&)> m_send;
    bool m_connected = false;
    QHash<QString, int> m_counts;
    /// Registered ids, the most recently registered last.
    QStringList m_order;
    InsertionOrderedMap<QString, Presence> m_cache;
    QHash<QString, PresenceNotifier*> m_notifiers;
    ScopedTimer m_resyncTimer;
};

/// One watched user's presence.
class PresenceNotifier final : public Notifier<Presence> {
public:
    PresenceNotifier(Ref ref, std::shared_ptr<PresenceRegistry> registry, QString userId);
    ~PresenceNotifier() override;

    void applyFromServer(const Presence& presence) { setState(presence); }

private:
    std::shared_ptr<PresenceRegistry> m_registry;
    QString m_userId;
};

/// Routes "presence.snapshot" and "presence.update" to the cache and the watching notifier.
class PresenceDispatcher {
public:
    explicit PresenceDispatcher(std::shared_ptr<PresenceRegistry> registry) : m_registry(std::move(registry)) {}
    void dispatch(const Envelope& envelope);

private:
    std::shared_ptr<PresenceRegistry> m_registry;
};

extern const Provider<std::shared_ptr<PresenceRegistry>> presenceRegistryProvider;
/// Per user id; kept 30 s after the last page stops watching.
extern const NotifierProviderFamily<PresenceNotifier, QString> presenceProvider;
extern const Provider<std::shared_ptr<PresenceDispatcher>> presenceDispatcherProvider;

}  // namespace ostrel
