// One one-time prekey refill per key store at a time.
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/opk_refill_once.h"
#include "tests/core/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

const QString kCountPath = QStringLiteral("/devices/me/keys/onetime/count");
const QString kUploadPath = QStringLiteral("/devices/me/keys/onetime");

/// How many keys a refill uploaded, or the service's refusal code.
QCoro::Task<qint64> outcomeOf(QCoro::Task<int> refill) {
    try {
        co_return co_await std::move(refill);
    } catch (const KeyServiceException& e) {
        co_return -e.code();
    }
}

/// Asks for two refills of the same store, the second while the first still runs.
QCoro::Task<QList<qint64>> twoRefills(std::shared_ptr<KeyServiceClient> service, std::shared_ptr<E2EESecureStorage> storage) {
    auto first = outcomeOf(refillOnetimePrekeysOnce(service, storage));
    auto second = outcomeOf(refillOnetimePrekeysOnce(service, storage));
    QList<qint64> outcomes;
    outcomes << co_await std::move(first);
    outcomes << co_await std::move(second);
    co_return outcomes;
}

TEST(OpkRefillOnce, a_refill_asked_for_while_one_runs_shares_it) {
    FileKeyStore keys;
    auto service = std::make_shared<FakeKeyService>();
    service->replyData(kCountPath, Json{{"count", 40}});
    service->replyData(kUploadPath, Json{{"count", 100}});

    EXPECT_EQ(runTask(twoRefills(service, keys.storage())), (QList<qint64>{60, 60}));
    EXPECT_EQ(service->count(kCountPath), 1);
    EXPECT_EQ(service->count(kUploadPath), 1);
    const QList<qint64> live = runTask(OneTimePrekey(keys.storage()).liveIds());
    ASSERT_EQ(live.size(), 60);
    EXPECT_EQ(live.front(), 1);
    EXPECT_EQ(live.back(), 60);

    // Once it is over, the next refill asks the service again.
    service->replyData(kCountPath, Json{{"count", 100}});
    EXPECT_EQ(runTask(refillOnetimePrekeysOnce(service, keys.storage())), 0);
    EXPECT_EQ(service->count(kCountPath), 2);
}

TEST(OpkRefillOnce, a_failed_refill_fails_every_caller_and_the_next_one_starts_afresh) {
    FileKeyStore keys;
    auto service = std::make_shared<FakeKeyService>();
    service->replyData(kCountPath, Json{{"count", 40}});
    service->reply(kUploadPath, Json{{"code", 500}, {"msg", "stock full"}});

    EXPECT_EQ(runTask(twoRefills(service, keys.storage())), (QList<qint64>{-500, -500}));
    EXPECT_EQ(service->count(kCountPath), 1);

    service->replyData(kCountPath, Json{{"count", 100}});
    EXPECT_EQ(runTask(refillOnetimePrekeysOnce(service, keys.storage())), 0);
}

}  // namespace
}  // namespace ostrel::test
