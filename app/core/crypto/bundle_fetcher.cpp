/*
 * Answers which prekey bundles a user has, asking the key service when no fresh answer is cached.
 * On a miss, the request runs under a time bound, its reply is unwrapped and parsed device by
 * device, and the list is stored. The two fetching methods hand m_shared to static coroutines that
 * take it by value, so a suspended call keeps the client, scheduler and cache alive by itself.
 */
#include "app/core/crypto/bundle_fetcher.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/network/api_path.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

namespace ostrel {

namespace {

// Takes both parameters by value: the coroutine frame must own them once boundedRequest has given
// up waiting.
QCoro::Task<void> settle(QCoro::Task<JsonValue> request, SharedCompletion<JsonValue> outcome) {
    try {
        outcome.resolve(co_await std::move(request));
    } catch (...) {
        outcome.reject(std::current_exception());
    }
}

/// The request's reply, or TimeoutException once `bound` has passed; a request still running then
/// finishes on its own and is ignored.
QCoro::Task<JsonValue> boundedRequest(QCoro::Task<JsonValue> request, std::shared_ptr<Scheduler> scheduler,
                                      std::chrono::milliseconds bound) {
    SharedCompletion<JsonValue> outcome;
    fireAndForget(settle(std::move(request), outcome), QStringLiteral("crypto.bundle_fetch"));
    co_return co_await outcome.waitFor(*scheduler, bound);
}

}  // namespace

BundleFetcher::BundleFetcher(std::shared_ptr<KeyServiceClient> client, std::shared_ptr<Scheduler> scheduler)
    : m_shared(std::make_shared<Shared>(Shared{std::move(client), std::move(scheduler), {}})) {}

QCoro::Task<QList<PrekeyBundle>> BundleFetcher::fetch(QString peerUserId) { return fetchWith(m_shared, std::move(peerUserId)); }

QCoro::Task<bool> BundleFetcher::hasAnyBundle(QString peerUserId) { return hasAnyWith(m_shared, std::move(peerUserId)); }

void BundleFetcher::invalidate(const QString& peerUserId) { m_shared->cache.remove(peerUserId); }

void BundleFetcher::invalidateAll() { m_shared->cache.clear(); }

QCoro::Task<QList<PrekeyBundle>> BundleFetcher::fetchWith(std::shared_ptr<Shared> shared, QString peerUserId) {
    // An entry stored at 1000 ms expires at 91000: it is served at 90999 and fetched again at
    // 91000. Keep co_await out from between lookup and copy, as another call could change the
    // cache and invalidate the iterator.
    if (const auto it = shared->cache.constFind(peerUserId);
        it != shared->cache.cend() && it->expiresAtMs > shared->scheduler->nowMs())
        co_return it->bundles;

    QCoro::Task<JsonValue> request = shared->client->get(apiPath({u"users", peerUserId, u"keys", u"bundle"}));
    const JsonValue reply = co_await boundedRequest(std::move(request), shared->scheduler, requestTimeout);
    const Json data = keyServiceData(reply, QStringLiteral("bundle fetch"));

    QList<PrekeyBundle> bundles;
    // Without a devices array the list stays empty, and that empty list is cached like any other.
    if (const Json* devices = jsonArray(data, "devices")) {
        for (const Json& device : *devices) bundles.append(PrekeyBundle::parse(device));
    }
    // The clock is read again here, so the lifetime runs from the reply and not from the request.
    shared->cache.insert(peerUserId, Entry{bundles, shared->scheduler->nowMs() + cacheLifetime.count()});
    co_return bundles;
}

QCoro::Task<bool> BundleFetcher::hasAnyWith(std::shared_ptr<Shared> shared, QString peerUserId) {
    try {
        const QList<PrekeyBundle> bundles = co_await fetchWith(shared, std::move(peerUserId));
        // Bundles with refused keys count too, since fetchWith keeps them in the list.
        co_return !bundles.isEmpty();
    } catch (...) {
        co_return false;
    }
}

}  // namespace ostrel
