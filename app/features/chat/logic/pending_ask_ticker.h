#pragma once

// Moves the pending-asks list forward in time: its state goes up by one shortly after each
// expiry, so readers drop the asks whose time ran out without any other event. It also closes
// the open chat's asks whose answers appear in that chat's timeline.
#include "app/features/chat/logic/agent_ask_answers.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider_subscription.h"
#include "app/framework/time/scheduler.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class PendingAskTicker final : public Notifier<int> {
public:
    /// How long after an expiry the list is recomputed.
    static constexpr std::chrono::milliseconds expirySlack{50};

    PendingAskTicker(Ref ref, std::shared_ptr<Scheduler> scheduler);

private:
    void rearm();
    void tick();
    void watchAnswers(const std::optional<QString>& chatId);
    void applyAnswers(const QString& chatId, const AgentAskAnswers& answers);
    bool isOpenChat(const QString& chatId) const;

    std::shared_ptr<Scheduler> m_scheduler;
    ScopedTimer m_timer;
    ProviderSubscription m_answers;
};

extern const NotifierProvider<PendingAskTicker> pendingAskTickerProvider;

}  // namespace ostrel
