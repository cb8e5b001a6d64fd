#pragma once

// A chat room read from a benchmark's database with no service: the room benchmarks' shared set-up.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/main/app_overrides.h"

#include <memory>
#include <vector>

namespace ostrel::bench {

/// The uplink of a device without a connection: nothing leaves.
class OfflineUplink final : public TimelineUplink {
public:
    bool isConnected() const override { return false; }
    UplinkOutcome send(const Envelope&) override { return UplinkOutcome::failed; }
    void dropInflight(const QString&) override {}
};

/// A container signed in as `me` whose timeline of `chatId` is seeded from `db`; no service, so the
/// chat list the timeline reports to stays local.
inline std::unique_ptr<ProviderContainer> offlineRoom(const std::shared_ptr<AppDatabase>& db, const QString& me,
                                                      const QString& chatId) {
    std::vector<Override> overrides = widgetKitOverrides();
    overrides.push_back(appDatabaseProvider.overrideWithValue(db));
    overrides.push_back(timelineUplinkProvider.overrideWithValue(std::shared_ptr<TimelineUplink>(std::make_shared<OfflineUplink>())));
    overrides.push_back(apiClientProvider.overrideWithValue(nullptr));
    overrides.push_back(chatListProvider.overrideWith([](Ref& ref) {
        ChatListNotifier::Deps deps;
        deps.scheduler = *ref.read(schedulerProvider);
        return std::make_unique<ChatListNotifier>(ref, std::move(deps));
    }));
    auto container = std::make_unique<ProviderContainer>(std::move(overrides));
    setCurrentUserId(*container, me);
    runTask(container->read(messageProvider(chatId)).whenSeeded(), std::chrono::minutes(1));
    return container;
}

}  // namespace ostrel::bench
