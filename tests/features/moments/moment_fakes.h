/*
 * Builds numbered moments and answers the feed's repository and cache calls from memory. A test
 * sets the public fields beforehand, and the fakes record cursors, reads, comments and heart
 * requests there for checking afterwards. Both fakes sleep on the Scheduler they are given, so
 * with a fake one an answer stays open until the test moves time on.
 */
#pragma once

// A moments repository and feed cache answering from queues, each answer on fake time if asked.
#include "app/features/moments/data/moment_feed_cache.h"
#include "app/features/moments/data/moment_repository.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QSet>
#include <chrono>

namespace ostrel::test {

inline MomentItem feedMoment(int number, const QString& author = QStringLiteral("usr_a")) {
    MomentItem m;
    m.id = QString::number(number);
    m.authorId = author;
    m.text = QStringLiteral("moment %1").arg(number);
    return m;
}

/// Moments numbered from `newest` down, `count` of them.
inline QList<MomentItem> feedPage(int newest, int count) {
    // Newest first: feedPage(100, 30) holds 100 down to 71.
    QList<MomentItem> page;
    for (int i = 0; i < count; ++i) page.append(feedMoment(newest - i));
    return page;
}

inline QStringList feedIds(const QList<MomentItem>& moments) {
    QStringList ids;
    for (const MomentItem& m : moments) ids.append(m.id);
    return ids;
}

/// Answers from queues; every answer may take fake time, so a test can hold a request.
class FakeMomentRepository final : public MomentRepository {
public:
    struct Page {
        QList<MomentItem> moments;
        std::chrono::milliseconds delay{0};
        bool fail = false;
    };

    explicit FakeMomentRepository(std::shared_ptr<Scheduler> scheduler)
        : MomentRepository(nullptr), m_scheduler(std::move(scheduler)) {}

    // The cursor is noted and the page taken before the wait, so overlapping requests get their
    // pages in the order they were made, whichever finishes first. With the queue empty the answer
    // is an empty page, not an error.
    QCoro::Task<QList<MomentItem>> fetchFeed(std::optional<qint64> before) override {
        cursors.append(before);
        const Page page = pages.isEmpty() ? Page{} : pages.takeFirst();
        if (page.delay.count() > 0) co_await m_scheduler->sleep(page.delay);
        if (page.fail) throw AppException(QStringLiteral("feed refused"));
        co_return page.moments;
    }
    QCoro::Task<void> publish(QString, QStringList) override { co_return; }
    QCoro::Task<void> deleteMoment(QString) override {
        if (failDelete) throw AppException(QStringLiteral("refused"));
        co_return;
    }
    QCoro::Task<CommentItem> addComment(QString, QString text, std::optional<QString> replyTo) override {
        sentComments.append(text);
        // Ids run from 101, clear of the small ids the tests give their own comments.
        co_return CommentItem{QString::number(++m_comments + 100), QStringLiteral("usr_me"), replyTo, std::nullopt, text, 1};
    }
    QCoro::Task<void> deleteComment(QString, QString) override { co_return; }
    QCoro::Task<void> react(QString momentId) override {
        ++reactRequests;
        if (reactDelay.count() > 0) co_await m_scheduler->sleep(reactDelay);
        // Read after the wait, so the flag's value when the answer is due decides. A refused heart
        // leaves serverHearts as it was.
        if (failReact) throw AppException(QStringLiteral("heart refused"));
        // The service toggles.
        if (!serverHearts.remove(momentId)) serverHearts.insert(momentId);
    }

    QList<Page> pages;
    QList<std::optional<qint64>> cursors;
    int reactRequests = 0;
    std::chrono::milliseconds reactDelay{0};
    bool failReact = false;
    bool failDelete = false;
    QSet<QString> serverHearts;
    QStringList sentComments;

private:
    std::shared_ptr<Scheduler> m_scheduler;
    int m_comments = 0;
};

class FakeFeedCache final : public MomentFeedCache {
public:
    explicit FakeFeedCache(std::shared_ptr<Scheduler> scheduler) : MomentFeedCache(nullptr), m_scheduler(std::move(scheduler)) {}
    QCoro::Task<void> save(QString userId, QList<MomentItem> items) override {
        saved[userId] = items;
        co_return;
    }
    // The copy is looked up after the wait, so a save made meanwhile is what comes back. Nullopt
    // means there is no entry for the user, which differs from a saved empty list.
    QCoro::Task<std::optional<QList<MomentItem>>> load(QString userId) override {
        reads.append(userId);
        if (delay.count() > 0) co_await m_scheduler->sleep(delay);
        if (!saved.contains(userId)) co_return std::nullopt;
        co_return saved.value(userId);
    }
    QHash<QString, QList<MomentItem>> saved;
    QStringList reads;
    std::chrono::milliseconds delay{0};

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

}  // namespace ostrel::test
