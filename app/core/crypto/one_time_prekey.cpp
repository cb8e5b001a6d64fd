/*
 * Keeps one-time key pairs in one JSON entry, their ids in a second and removals under way in a
 * third. Generation makes the pairs on a worker, then reads the lists, numbers the new keys and
 * writes both entries back. Lookup and consumption share a locate step that tries the current
 * layout before the older one. Retiring wraps consumption in a note: write the note, delete the
 * key, clear the note, so it can be resumed after a failure. The class members hand the storage
 * pointer by value to free coroutines, which therefore do not depend on the object that started
 * them.
 */
#include "app/core/crypto/one_time_prekey.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/crypto_primitives.h"
#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/framework/json/json.h"

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// Holds an object keyed by decimal id, as in {"7": {"priv": ..., "pub": ...}}, while the other two
// entries hold {"ids": [7]}.
const QString kKeyPairs = QStringLiteral("opk.kps");
const QString kIds = QStringLiteral("opk.ids");
const QString kRetiring = QStringLiteral("opk.retiring");

QString legacyName(qint64 id, const char* part) {
    return QStringLiteral("opk.%1.%2").arg(id).arg(QString::fromLatin1(part));
}

// When error is set, pairs holds nothing usable; generate rethrows before reading it.
struct GeneratedPairs {
    QList<X25519KeyPair> pairs;
    std::exception_ptr error;
};

// Runs on a worker thread: exceptions cannot cross QFuture, so they travel in the result.
GeneratedPairs generatePairs(int count) {
    GeneratedPairs result;
    try {
        result.pairs = X25519::generateKeyPairs(count);
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

// A missing entry or one without an "ids" array reads as an empty list, and items that are not
// integers are skipped.
QList<qint64> idsOf(const std::optional<Json>& entry) {
    QList<qint64> ids;
    if (!entry) return ids;
    const Json* list = jsonArray(*entry, "ids");
    if (!list) return ids;
    for (const Json& item : *list) {
        if (item.is_number_integer()) ids.append(item.get<qint64>());
    }
    return ids;
}

// The list is wrapped in an object because getJson rejects a bare array.
Json idsEntry(const QList<qint64>& ids) {
    Json list = Json::array();
    for (const qint64 id : ids) list.push_back(id);
    return Json{{"ids", std::move(list)}};
}

QCoro::Task<QList<qint64>> readLiveIds(std::shared_ptr<E2EESecureStorage> storage) {
    co_return idsOf(co_await storage->getJson(kIds));
}

// An absent or incomplete entry gives nullopt, which lets locate go on to the older layout; a key
// that is present but not valid Base64 throws instead, so damage is not taken for absence.
std::optional<OneTimePrekeyRecord> recordFromPairs(const Json& pairs, qint64 id) {
    const Json* entry = jsonObject(pairs, QByteArray::number(id).toStdString());
    if (!entry) return std::nullopt;
    const std::optional<QString> privText = jsonOptString(*entry, "priv");
    const std::optional<QString> pubText = jsonOptString(*entry, "pub");
    if (!privText || !pubText) return std::nullopt;
    const std::optional<QByteArray> privateKey = fromBase64(QStringView(*privText));
    const std::optional<QByteArray> publicKey = fromBase64(QStringView(*pubText));
    if (!privateKey || !publicKey)
        throw CryptoException(QStringLiteral("key store entry opk.kps holds a key that is not valid Base64"));
    return OneTimePrekeyRecord{id, *publicKey, *privateKey};
}

// inKeyPairs records which layout held the key, so that consumeKey deletes it from the right
// place.
struct Located {
    OneTimePrekeyRecord record;
    bool inKeyPairs = false;
};

QCoro::Task<std::optional<Located>> locate(std::shared_ptr<E2EESecureStorage> storage, qint64 id) {
    const std::optional<Json> pairs = co_await storage->getJson(kKeyPairs);
    if (pairs) {
        if (std::optional<OneTimePrekeyRecord> record = recordFromPairs(*pairs, id))
            co_return Located{std::move(*record), true};
    }
    // Keys written by an older layout, one entry per key; read and removed, never written.
    const std::optional<QByteArray> privateKey = co_await storage->getBytes(legacyName(id, "priv"));
    const std::optional<QByteArray> publicKey = co_await storage->getBytes(legacyName(id, "pub"));
    if (!privateKey || !publicKey) co_return std::nullopt;
    co_return Located{OneTimePrekeyRecord{id, *publicKey, *privateKey}, false};
}

QCoro::Task<QList<qint64>> readRetiring(std::shared_ptr<E2EESecureStorage> storage) {
    co_return idsOf(co_await storage->getJson(kRetiring));
}

QCoro::Task<QList<OneTimePrekeyRecord>> generate(std::shared_ptr<E2EESecureStorage> storage, int count,
                                                 std::optional<qint64> startingId) {
    // Returning here keeps an empty request from starting a worker or rewriting the entries.
    if (count <= 0) co_return QList<OneTimePrekeyRecord>{};
    // The pairs are made before the stored lists are read: a prekey consumed while the worker runs
    // must not come back when the lists are written.
    QFuture<GeneratedPairs> generating = QtConcurrent::run(&generatePairs, count);
    GeneratedPairs generated = co_await generating;
    if (generated.error) std::rethrow_exception(generated.error);

    QList<qint64> ids = co_await readLiveIds(storage);
    Json pairs = (co_await storage->getJson(kKeyPairs)).value_or(Json::object());
    // An id whose removal is still noted is never given to a new key: finishing that removal
    // would take the new key away.
    QList<qint64> taken = ids;
    taken.append(co_await readRetiring(storage));
    // With live ids 3 and 5 and id 7 retiring, numbering starts at 8. A given startingId skips
    // this check, so the caller must pick a range that is free: a live id in it would have its key
    // pair replaced.
    const qint64 start =
        startingId ? *startingId : (taken.isEmpty() ? 1 : *std::max_element(taken.cbegin(), taken.cend()) + 1);

    QList<OneTimePrekeyRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        const qint64 id = start + i;
        const X25519KeyPair& pair = generated.pairs.at(i);
        pairs[QByteArray::number(id).toStdString()] =
            Json{{"priv", toBase64(pair.privateKey)}, {"pub", toBase64(pair.publicKey)}};
        ids.append(id);
        records.append(OneTimePrekeyRecord{id, pair.publicKey, pair.privateKey});
    }
    // The pairs are written before the ids. If the second write fails, the new pairs are merely
    // unlisted and the batch is not returned; the other order could list ids that have no key.
    co_await storage->putJson(kKeyPairs, std::move(pairs));
    co_await storage->putJson(kIds, idsEntry(ids));
    co_return records;
}

QCoro::Task<std::optional<OneTimePrekeyRecord>> findKey(std::shared_ptr<E2EESecureStorage> storage, qint64 id) {
    // After a removal that failed half-way the key may still be in storage, so the note has to be
    // checked before looking it up. consumeKey makes no such check, because finishRetiring uses it
    // on ids that are noted.
    if ((co_await readRetiring(storage)).contains(id)) co_return std::nullopt;
    std::optional<Located> located = co_await locate(storage, id);
    if (!located) co_return std::nullopt;
    co_return std::move(located->record);
}

QCoro::Task<std::optional<OneTimePrekeyRecord>> consumeKey(std::shared_ptr<E2EESecureStorage> storage, qint64 id) {
    std::optional<Located> located = co_await locate(storage, id);
    if (!located) co_return std::nullopt;
    if (located->inKeyPairs) {
        // locate gave back a copy of one record, so the whole object is read again, stripped of
        // this id and rewritten.
        Json pairs = (co_await storage->getJson(kKeyPairs)).value_or(Json::object());
        pairs.erase(QByteArray::number(id).toStdString());
        co_await storage->putJson(kKeyPairs, std::move(pairs));
    } else {
        // The private half goes first: once it is gone, locate no longer finds the key even if
        // removing the public half fails.
        co_await storage->remove(legacyName(id, "priv"));
        co_await storage->remove(legacyName(id, "pub"));
    }
    QList<qint64> ids = co_await readLiveIds(storage);
    ids.removeAll(id);
    co_await storage->putJson(kIds, idsEntry(ids));
    co_return std::move(located->record);
}

// Clears the note last, so a throw during consumption leaves it for the next attempt. The result
// of consumeKey is ignored, since finding no key means an earlier attempt already deleted it.
QCoro::Task<void> finishRetiring(std::shared_ptr<E2EESecureStorage> storage, qint64 id) {
    co_await consumeKey(storage, id);
    QList<qint64> retiring = co_await readRetiring(storage);
    if (retiring.removeAll(id) == 0) co_return;
    // With 4 and 9 noted, finishing 4 writes back [9], and finishing 9 then removes the entry
    // instead of storing an empty list.
    if (retiring.isEmpty())
        co_await storage->remove(kRetiring);
    else
        co_await storage->putJson(kRetiring, idsEntry(retiring));
}

// The note must be stored before the key is touched; from then on findKey hides the key whatever
// happens to the deletion. An id already noted is not added twice, so calling this again simply
// resumes.
QCoro::Task<void> retireKey(std::shared_ptr<E2EESecureStorage> storage, qint64 id) {
    QList<qint64> retiring = co_await readRetiring(storage);
    if (!retiring.contains(id)) {
        retiring.append(id);
        co_await storage->putJson(kRetiring, idsEntry(retiring));
    }
    co_await finishRetiring(storage, id);
}

QCoro::Task<void> retireAllPending(std::shared_ptr<E2EESecureStorage> storage) {
    // Works from a snapshot, because finishRetiring rewrites the stored list on each pass. A throw
    // ends the loop and leaves the remaining ids noted.
    const QList<qint64> pending = co_await readRetiring(storage);
    for (const qint64 id : pending) co_await finishRetiring(storage, id);
}

}  // namespace

OneTimePrekey::OneTimePrekey(std::shared_ptr<E2EESecureStorage> storage) : m_storage(std::move(storage)) {}

QCoro::Task<QList<OneTimePrekeyRecord>> OneTimePrekey::generateBatch(int count, std::optional<qint64> startingId) const {
    return generate(m_storage, count, startingId);
}

QCoro::Task<std::optional<OneTimePrekeyRecord>> OneTimePrekey::find(qint64 id) const { return findKey(m_storage, id); }

QCoro::Task<std::optional<OneTimePrekeyRecord>> OneTimePrekey::consume(qint64 id) const {
    return consumeKey(m_storage, id);
}

QCoro::Task<QList<qint64>> OneTimePrekey::liveIds() const { return readLiveIds(m_storage); }

QCoro::Task<void> OneTimePrekey::retire(qint64 id) const { return retireKey(m_storage, id); }

QCoro::Task<void> OneTimePrekey::retirePending() const { return retireAllPending(m_storage); }

QCoro::Task<QList<qint64>> OneTimePrekey::retiringIds() const { return readRetiring(m_storage); }

}  // namespace ostrel
