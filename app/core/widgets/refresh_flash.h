#pragma once

// The acknowledgement of the refresh command: a thin accent bar that shows for a moment at the top
// of the refreshed list.
#include "app/framework/state/provider_subscription.h"
#include "app/framework/state/state_provider.h"
#include "app/framework/time/scheduler.h"

#include <QWidget>
#include <memory>
#include <optional>

namespace ostrel {

class ProviderContainer;

namespace motion {
class CrossFadeSwitcher;
}

/// Counts refresh commands; the desktop shell raises it once per refresh it runs, and every
/// RefreshFlashIndicator flashes when it changes.
extern const StateProvider<int> refreshFlashProvider;

/// A column of a flash slot above `child`. When the refresh counter changes the slot shows an
/// indeterminate accent bar, 2 high, for 450 ms after the latest change (the bar cross-fades in
/// and out over 150 ms).
class RefreshFlashIndicator final : public QWidget {
    Q_OBJECT

public:
    RefreshFlashIndicator(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);

    bool isFlashing() const { return m_flashing; }
    motion::CrossFadeSwitcher* slot() const { return m_slot; }

    static constexpr std::chrono::milliseconds kFlashDuration{450};

private:
    void pulse();
    void showFlash(bool flashing);

    std::shared_ptr<Scheduler> m_scheduler;
    ProviderSubscription m_subscription;
    std::optional<int> m_lastCount;
    bool m_flashing = false;
    ScopedTimer m_hide;
    motion::CrossFadeSwitcher* m_slot;
};

}  // namespace ostrel
