/*
 * Gives the ask tests a shared fixture whose clock moves only through advance, so an expiry falls
 * exactly where a test puts it. Helpers feed in asks and permission requests and read the open
 * list back as plain ids.
 */
#pragma once

// A container on fake time holding the ask inbox, the permission requests and the ticker.
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/features/chat/logic/agent_ask_inbox_notifier.h"
#include "app/features/chat/logic/pending_ask_ticker.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace ostrel::test {

inline QStringList askIds(const QList<PendingAsk>& asks) {
    QStringList ids;
    for (const PendingAsk& ask : asks) ids << ask.id;
    return ids;
}

inline PermissionRequest permissionRequest(const QString& id, const QString& chatId, qint64 expiresAt) {
    return PermissionRequest{.requestId = id, .chatId = chatId, .expiresAt = expiresAt, .raw = {}};
}

class PendingAsksTest : public ::testing::Test {
protected:
    qint64 now() const { return scheduler->nowMs(); }
    AgentAskInboxNotifier& inbox() { return container.read(agentAskInboxProvider); }
    // Reads the list of open asks, not the inbox: an expired ask is missing here even while the
    // inbox still holds its id.
    QStringList openIds() { return askIds(*container.read(pendingAsksProvider)); }
    void setPermissions(QList<PermissionRequest> requests) {
        container.set(permissionRequestProvider, std::move(requests));
    }
    void advance(qint64 ms) { scheduler->advance(std::chrono::milliseconds(ms)); }

    // Declaration order matters. The scheduler comes first because the container's override uses
    // it, and the subscription last because it needs the container; destruction runs in reverse.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler))}};
    /// Keeps the list live, as the chat list and the side rail do.
    ProviderSubscription listening = container.listen(pendingAsksProvider, [](const auto&) {});
};

}  // namespace ostrel::test
