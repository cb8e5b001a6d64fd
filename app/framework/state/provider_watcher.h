#pragma once

// Lets a page re-render when what it read changes. A render pass runs between beginPass() and
// endPass() (or inside a Pass); every provider watched during the pass is listened to, the ones
// of the previous pass that were not watched again are let go, and any number of changes within
// one event-loop turn lead to one update call on the next turn.
#include "app/framework/state/provider_container.h"

#include <QObject>
#include <functional>
#include <unordered_map>

namespace ostrel {

class ProviderWatcher : public QObject {
    Q_OBJECT

public:
    ProviderWatcher(ProviderContainer& container, std::function<void()> onUpdate, QObject* parent = nullptr);
    ~ProviderWatcher() override;

    /// Reads `provider` and listens to it until a later pass no longer watches it. A build's
    /// exception propagates, and nothing is listened to then.
    template <ProviderLike P>
    typename P::Value watch(const P& provider) {
        if (!m_current.contains(&provider)) {
            if (auto kept = m_previous.find(&provider); kept != m_previous.end()) {
                m_current.emplace(&provider, std::move(kept->second));
                m_previous.erase(kept);
            } else {
                m_current.emplace(&provider, m_container.listen(provider, [this](const auto&) { requestUpdate(); }));
            }
        }
        return m_container.read(provider);
    }

    void beginPass();
    void endPass();

    /// One render pass, ended however the render leaves.
    class Pass {
    public:
        explicit Pass(ProviderWatcher& watcher) : m_watcher(watcher) { m_watcher.beginPass(); }
        ~Pass() { m_watcher.endPass(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        ProviderWatcher& m_watcher;
    };

    /// Calls the update function on the next turn, once however often it is asked within a turn.
    void requestUpdate();
    /// Forgets a requested update (the caller is about to update now).
    void cancelUpdate() { m_updatePending = false; }

    ProviderContainer& container() const { return m_container; }
    /// How many providers are listened to now.
    std::size_t watchedCount() const { return m_current.size() + m_previous.size(); }

private:
    ProviderContainer& m_container;
    std::function<void()> m_onUpdate;
    std::unordered_map<const ProviderBase*, ProviderSubscription> m_current;
    std::unordered_map<const ProviderBase*, ProviderSubscription> m_previous;
    bool m_updatePending = false;
};

}  // namespace ostrel
