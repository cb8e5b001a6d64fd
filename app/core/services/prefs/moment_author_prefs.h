#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>

namespace ostrel {

/// The authors whose moments the user chose to ignore ("moment_ignored_ids:" + user id). Reads of
/// a missing or unreadable key give the empty set; failed writes are logged, never thrown.
class MomentAuthorPrefs {
public:
    virtual ~MomentAuthorPrefs() = default;
    virtual QCoro::Task<QSet<QString>> loadIgnored(const QString& userId) = 0;
    virtual QCoro::Task<void> setIgnored(const QString& userId, const QSet<QString>& ids) = 0;
};

}  // namespace ostrel
