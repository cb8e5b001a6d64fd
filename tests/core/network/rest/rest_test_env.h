#pragma once

// A REST client against the stand-in service over loopback, both on one fake scheduler: the
// service signs tokens with the fake clock the client checks them against, and a time-lapse
// driver lets fake time run while real sockets carry the traffic.
#include "app/core/network/api_client.h"
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/session_tokens.h"
#include "app/core/services/device/device_identity.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/service_fixture.h"
#include "tests/support/temp_roots.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QElapsedTimer>
#include <chrono>
#include <memory>

namespace ostrel::test {

/// How fake time moves while a task runs against real sockets.
enum class TimeLapse {
    /// 20 ms of fake time after each short slice of real event processing: loopback answers
    /// arrive within a slice or two, so time-outs of seconds never fire by accident, while retry
    /// waits pass in a moment.
    steady,
    /// The same, but once nothing has happened for a while, straight to the next timer: for
    /// peers that never answer, whose time-outs are the point.
    jumpWhenQuiet,
};

/// One slice of real event processing: posted events, then whatever is ready; a millisecond's
/// sleep when nothing was. True when something was processed.
inline bool processEventSlice() {
    QCoreApplication::sendPostedEvents();
    const bool busy = QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
    if (!busy) QThread::usleep(1000);
    return busy;
}

/// Runs `task` to completion under `mode`; throws TimeoutException after `realBound` of real time.
template <typename T>
T runTimeLapse(QCoro::Task<T> task, FakeScheduler& scheduler, TimeLapse mode = TimeLapse::steady,
               std::chrono::milliseconds realBound = std::chrono::seconds(30)) {
    constexpr std::chrono::milliseconds step{20};
    constexpr int quietSlicesBeforeJump = 10;
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    detail::capture(std::move(task), outcome);
    QElapsedTimer elapsed;
    elapsed.start();
    int quietSlices = 0;
    while (!outcome->done) {
        if (elapsed.elapsed() > realBound.count())
            throw TimeoutException(QStringLiteral("task did not finish within the real-time bound"));
        const bool busy = processEventSlice();
        quietSlices = busy ? 0 : quietSlices + 1;
        if (outcome->done) break;
        if (mode == TimeLapse::jumpWhenQuiet && quietSlices >= quietSlicesBeforeJump) {
            scheduler.advanceToNext();
            quietSlices = 0;
        } else {
            scheduler.advance(step);
        }
    }
    return detail::finish(*outcome);
}

/// A signed-out client of a fresh service; the client's files live in a temporary folder and its
/// secrets in the file store.
class RestTestEnv {
public:
    explicit RestTestEnv(std::function<void(service::ServiceSettings&)> configure = {})
        : scheduler(std::make_shared<FakeScheduler>()),
          service(ServiceFixture::Options{[configure](service::ServiceSettings& settings) {
                                              settings.fixedSignInCode = kCode;
                                              if (configure) configure(settings);
                                          },
                                          scheduler.get()}) {
        preferences = std::make_shared<Preferences>(roots.path() + QStringLiteral("/preferences.json"), *scheduler);
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + QStringLiteral("/secrets.json");
        store = std::make_shared<SecureStore>(preferences, scheduler, options);
        tokens = std::make_shared<SessionTokens>(store);
        deviceIds = std::make_shared<PreferencesDeviceIdProvider>(preferences);
        client = makeClient(service.baseUrl());
        run(tokens->load());
    }

    /// What the test left waiting (requests in flight, waits on fake time) runs out against the
    /// service before it goes: a client kept alive by such a wait would keep its network thread
    /// running into the end of the process.
    ~RestTestEnv() {
        QElapsedTimer elapsed;
        elapsed.start();
        int timers = 0;
        int quietSlices = 0;
        while (quietSlices < 20 && timers < 200 && elapsed.elapsed() < 2000) {
            if (processEventSlice()) {
                quietSlices = 0;
            } else if (scheduler->advanceToNext()) {
                ++timers;
                quietSlices = 0;
            } else {
                ++quietSlices;
            }
        }
    }

    std::shared_ptr<ApiClient> makeClient(const QString& origin) {
        return std::make_shared<ApiClient>(ServiceEndpoints(origin), tokens, deviceIds, scheduler);
    }

    template <typename T>
    T run(QCoro::Task<T> task, TimeLapse mode = TimeLapse::steady) {
        return runTimeLapse(std::move(task), *scheduler, mode);
    }

    /// Lets time lapse until `condition` holds (for work that runs on its own, such as requests
    /// nobody waits for); false when it still does not after `realBound` of real time.
    bool waitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds realBound = std::chrono::seconds(5)) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!condition()) {
            if (elapsed.elapsed() > realBound.count()) return false;
            processEventSlice();
            scheduler->advance(std::chrono::milliseconds(20));
        }
        return true;
    }

    /// Signs in `phone` through the service's code routes with the fixed development code.
    Json signIn(const QString& phone = QStringLiteral("+8613800000001")) {
        run(client->post(QStringLiteral("/auth/sms/send"), Json{{"phone", phone}}));
        const JsonValue answer =
            run(client->post(QStringLiteral("/auth/sms/verify"), Json{{"phone", phone}, {"code", kCode}}));
        const Json data = (*answer)["data"];
        run(tokens->setAccessToken(data["access_token"].get<QString>()));
        run(tokens->setRefreshToken(data["refresh_token"].get<QString>()));
        return data;
    }

    static inline const QString kCode = QStringLiteral("246810");

    TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler;
    ServiceFixture service;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<SecureStore> store;
    std::shared_ptr<SessionTokens> tokens;
    std::shared_ptr<PreferencesDeviceIdProvider> deviceIds;
    std::shared_ptr<ApiClient> client;
};

}  // namespace ostrel::test
