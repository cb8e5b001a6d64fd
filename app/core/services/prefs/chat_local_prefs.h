#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The per-user chat id sets kept in the preferences ("chat_pinned_ids:" + user id and the
/// hidden, muted, deleted and purged sets). Each set is a list of distinct ids in insertion order,
/// oldest first, and comes back in that order: the capped deleted set drops its oldest ids, and
/// pins keep their order across a restart. A stored id seen twice is kept where it first appears.
/// Reads of a missing or unreadable key give the empty list; failed writes are logged, never thrown.
class ChatLocalPrefs {
public:
    virtual ~ChatLocalPrefs() = default;
    virtual QCoro::Task<QStringList> loadPinned(const QString& userId) = 0;
    virtual QCoro::Task<QStringList> loadHidden(const QString& userId) = 0;
    virtual QCoro::Task<QStringList> loadMuted(const QString& userId) = 0;
    virtual QCoro::Task<QStringList> loadDeleted(const QString& userId) = 0;
    virtual QCoro::Task<QStringList> loadPurged(const QString& userId) = 0;
    virtual QCoro::Task<void> setPinned(const QString& userId, const QStringList& ids) = 0;
    virtual QCoro::Task<void> setHidden(const QString& userId, const QStringList& ids) = 0;
    virtual QCoro::Task<void> setMuted(const QString& userId, const QStringList& ids) = 0;
    virtual QCoro::Task<void> setDeleted(const QString& userId, const QStringList& ids) = 0;
    virtual QCoro::Task<void> setPurged(const QString& userId, const QStringList& ids) = 0;
};

/// The per-user block list ("blocked_user_ids:" + user id), with the same failure rules.
class UserBlockPrefs {
public:
    virtual ~UserBlockPrefs() = default;
    virtual QCoro::Task<QSet<QString>> loadBlocked(const QString& userId) = 0;
    virtual QCoro::Task<void> setBlocked(const QString& userId, const QSet<QString>& ids) = 0;
};

/// The block list on the service; failures are the REST client's exceptions.
class UserBlockSyncRepository {
public:
    virtual ~UserBlockSyncRepository() = default;
    virtual QCoro::Task<QSet<QString>> fetch() = 0;
    /// Empty changes answer the empty set without a request.
    virtual QCoro::Task<QSet<QString>> push(const QSet<QString>& add, const QSet<QString>& remove = {}) = 0;
};

}  // namespace ostrel
