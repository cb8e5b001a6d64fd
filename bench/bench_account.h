#pragma once

// The signed-in account of a benchmark's app (and of the tests' kill client): a fixed token and
// device id in place of the session store, a plain socket to the service, and the providers of an
// app that stores what its realtime connection receives.
#include "app/core/db/app_database.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_account_hooks.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/device/device_services.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/pending_send_resumer.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <vector>

namespace ostrel::bench {

class BenchAccount final : public WsAccountHooks {
public:
    BenchAccount(QString token, QString deviceId) : m_token(std::move(token)), m_deviceId(std::move(deviceId)) {}
    QCoro::Task<void> ensureValidAccessToken() override { co_return; }
    std::optional<QString> accessToken() const override { return m_token; }
    QCoro::Task<bool> forceRefresh() override { co_return false; }
    QCoro::Task<void> logout() override { co_return; }
    QCoro::Task<QString> deviceId() override { co_return QString(m_deviceId); }

private:
    QString m_token;
    QString m_deviceId;
};

class BenchDeviceId final : public DeviceIdProvider {
public:
    explicit BenchDeviceId(QString deviceId) : m_deviceId(std::move(deviceId)) {}
    QCoro::Task<QString> getDeviceId() override { co_return QString(m_deviceId); }

private:
    QString m_deviceId;
};

inline QCoro::Task<std::unique_ptr<WsChannelAdapter>> openChannel(QString url) { co_return WsChannelAdapter::open(QUrl(url)); }

/// Runs the event loop until `done` holds; false after `boundMs`.
inline bool spinUntil(const std::function<bool()>& done, qint64 boundMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    while (!done()) {
        if (elapsed.elapsed() > boundMs) return false;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

/// How many times waitUntil asked the event loop for one pass: the stall probe counts the passes
/// a gap spans.
inline qint64 waitUntilPasses = 0;

/// Runs the event loop until `done` holds, like spinUntil, but sleeps while no event is due: a
/// spinning wait keeps a processor busy, which on a machine shared with other work takes time
/// from the threads being measured (the app's database worker, the service). False after
/// `boundMs`.
inline bool waitUntil(const std::function<bool()>& done, qint64 boundMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    // Wakes the loop now and then, so the bound holds when nothing else happens.
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (elapsed.elapsed() > boundMs) return false;
        ++waitUntilPasses;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

/// A signed-in app over `db`: the real inbound handlers, timelines for the chats that are read, and
/// the v1 acknowledgement mark in `preferences`.
inline std::vector<Override> storingAppOverrides(std::shared_ptr<Scheduler> scheduler, QString wsUrl, QString token,
                                                 QString deviceId, DatabaseHandle db,
                                                 std::shared_ptr<Preferences> preferences) {
    std::vector<Override> overrides;
    overrides.push_back(schedulerProvider.overrideWithValue(std::move(scheduler)));
    overrides.push_back(wsChannelFactoryProvider.overrideWithValue([wsUrl] { return openChannel(wsUrl); }));
    overrides.push_back(wsAccountHooksProvider.overrideWithValue(std::make_shared<BenchAccount>(token, deviceId)));
    overrides.push_back(appDatabaseProvider.overrideWithValue(std::move(db)));
    overrides.push_back(realtimeHandlerInstallerProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> { return std::make_shared<InboundHandlerInstaller>(ref); }));
    overrides.push_back(pendingSendResumptionOverride());
    overrides.push_back(chatMessageSinkResolverProvider.overrideWith([](Ref& ref) {
        return ChatMessageSinkResolver([ref](const QString& chatId) -> ChatTimelineSink* {
            return &ref.container().read(messageProvider(chatId));
        });
    }));
    overrides.push_back(deviceIdentityProvider.overrideWithValue(std::make_shared<BenchDeviceId>(deviceId)));
    overrides.push_back(v1AckHighWaterStoreProvider.overrideWithValue(
        std::make_shared<V1AckHighWaterStore>([preferences] { return preferences; })));
    return overrides;
}

}  // namespace ostrel::bench
