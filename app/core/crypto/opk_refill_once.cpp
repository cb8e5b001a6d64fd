#include "app/core/crypto/opk_refill_once.h"

#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/opk_refiller.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/async/fire_and_forget.h"

#include <QHash>

namespace ostrel {

namespace {

/// The refills under way, by key store; UI thread only. An entry holds its store alive through
/// the running refill, so its address is not reused while the entry exists.
QHash<const E2EESecureStorage*, SharedCompletion<int>>& running() {
    static QHash<const E2EESecureStorage*, SharedCompletion<int>> refills;
    return refills;
}

QCoro::Task<void> runRefill(std::shared_ptr<KeyServiceClient> client, std::shared_ptr<E2EESecureStorage> storage,
                            SharedCompletion<int> outcome) {
    try {
        OpkRefiller refiller(std::move(client), OneTimePrekey(storage));
        auto refill = refiller.checkAndRefill();
        const int uploaded = co_await std::move(refill);
        running().remove(storage.get());
        outcome.resolve(uploaded);
    } catch (...) {
        running().remove(storage.get());
        outcome.reject(std::current_exception());
    }
}

}  // namespace

QCoro::Task<int> refillOnetimePrekeysOnce(std::shared_ptr<KeyServiceClient> client,
                                          std::shared_ptr<E2EESecureStorage> storage) {
    SharedCompletion<int> outcome;
    if (const auto it = running().constFind(storage.get()); it != running().cend()) {
        outcome = *it;
    } else {
        running().insert(storage.get(), outcome);
        fireAndForget(runRefill(std::move(client), storage, outcome), QStringLiteral("crypto.opk_refill"));
    }
    auto waiting = outcome.wait();
    co_return co_await waiting;
}

}  // namespace ostrel
