/*
 * Keeps a user's list of moments as JSON text in the preferences and reads it back, with the JSON
 * work handed to QtConcurrent while the coroutine itself touches the preferences. Both class
 * methods forward to free coroutines that hold their own shared pointer to the preferences, so a
 * running save or load doesn't depend on the cache object staying alive. Errors in those
 * coroutines end in a debug line: the save is given up, and the load answers with no value.
 */
#include "app/features/moments/data/moment_feed_cache.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

void printMomentCacheFailure(const QString& what, const QString& userId, std::exception_ptr error) {
    qDebug().noquote() << QStringLiteral("[moments] cache %1 failed for %2: %3").arg(what, userId, describeException(error));
}

/// The worker's answer: the value, or what it threw, rethrown on the UI thread.
template <typename T>
struct MomentCacheWork {
    T value{};
    // Null when the work succeeded; otherwise `value` is just the default and must not be used.
    std::exception_ptr error;
};

// Catches everything on the worker and hands it back as data, so the awaiting coroutine can
// rethrow the original exception and log its message. Thrown out of a QtConcurrent function, an
// exception not derived from QException would arrive as QUnhandledException instead.
MomentCacheWork<QList<MomentItem>> decodeMomentFeedOnWorker(const QString& text) {
    try {
        return {decodeMomentFeed(text), nullptr};
    } catch (...) {
        return {{}, std::current_exception()};
    }
}

QCoro::Task<void> saveMomentFeed(std::shared_ptr<Preferences> preferences, QString userId, QList<MomentItem> items) {
    if (userId.isEmpty()) co_return;
    try {
        QFuture<QString> encoding = QtConcurrent::run(&encodeMomentFeed, items);
        const QString text = co_await encoding;
        preferences->setString(MomentFeedCache::keyPrefix + userId, text);
    } catch (...) {
        printMomentCacheFailure(QStringLiteral("save"), userId, std::current_exception());
    }
}

QCoro::Task<std::optional<QList<MomentItem>>> loadMomentFeed(std::shared_ptr<Preferences> preferences, QString userId) {
    if (userId.isEmpty()) co_return std::nullopt;
    try {
        const QString key = MomentFeedCache::keyPrefix + userId;
        // Asked first so that a user with no stored copy gets no value quietly; after this, a
        // missing string means the key holds another type, which is treated as a failure and
        // logged.
        if (!preferences->contains(key)) co_return std::nullopt;
        const std::optional<QString> text = preferences->getString(key);
        if (!text) throw AppException(QStringLiteral("the stored value is not a string"));
        // Also quiet: empty text counts as no copy and isn't sent to the parser, which needs a
        // JSON list.
        if (text->isEmpty()) co_return std::nullopt;
        QFuture<MomentCacheWork<QList<MomentItem>>> decoding = QtConcurrent::run(&decodeMomentFeedOnWorker, *text);
        MomentCacheWork<QList<MomentItem>> decoded = co_await decoding;
        if (decoded.error) std::rethrow_exception(decoded.error);
        co_return std::move(decoded.value);
    } catch (...) {
        printMomentCacheFailure(QStringLiteral("load"), userId, std::current_exception());
        co_return std::nullopt;
    }
}

}  // namespace

QString encodeMomentFeed(const QList<MomentItem>& items) {
    Json list = Json::array();
    for (const MomentItem& item : items) list.push_back(item.toJson());
    return dumpJsonString(list);
}

QList<MomentItem> decodeMomentFeed(const QString& text) {
    QString error;
    const std::optional<Json> parsed = parseJson(text.toUtf8(), &error);
    if (!parsed) throw AppException(QStringLiteral("invalid JSON: ") + error);
    if (!parsed->is_array()) throw AppException(QStringLiteral("the cached feed is not a list"));
    QList<MomentItem> items;
    items.reserve(qsizetype(parsed->size()));
    for (const Json& element : *parsed) {
        // One bad element makes the whole copy suspect.
        if (!element.is_object()) throw AppException(QStringLiteral("a cached moment is not an object"));
        items.append(MomentItem::fromJson(element));
    }
    return items;
}

MomentFeedCache::MomentFeedCache(std::shared_ptr<Preferences> preferences) : m_preferences(std::move(preferences)) {}

QCoro::Task<void> MomentFeedCache::save(QString userId, QList<MomentItem> items) {
    return saveMomentFeed(m_preferences, std::move(userId), std::move(items));
}

QCoro::Task<std::optional<QList<MomentItem>>> MomentFeedCache::load(QString userId) {
    return loadMomentFeed(m_preferences, std::move(userId));
}

const Provider<std::shared_ptr<MomentFeedCache>> momentFeedCacheProvider{
    QStringLiteral("momentFeedCacheProvider"), [](Ref& ref) -> std::shared_ptr<MomentFeedCache> {
        std::shared_ptr<Preferences> preferences = *ref.watch(preferencesStoreProvider);
        // With no preferences store there is no cache either, so users of this provider must check
        // for null.
        if (!preferences) return nullptr;
        return std::make_shared<MomentFeedCache>(std::move(preferences));
    }};

}  // namespace ostrel
