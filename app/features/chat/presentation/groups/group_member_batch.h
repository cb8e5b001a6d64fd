#pragma once

// Adding or removing several members runs one request after another, so the service sees them
// in the order they were chosen, and a failure stops nothing: each id ends up done or failed.
#include <QList>
#include <QStringList>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct GroupMemberBatchFailure {
    QString userId;
    std::exception_ptr error;
};

struct GroupMemberBatchOutcome {
    QStringList done;
    QList<GroupMemberBatchFailure> failures;
};

/// Runs `step` for each of `userIds` in order.
QCoro::Task<GroupMemberBatchOutcome> runGroupMemberBatch(QStringList userIds,
                                                         std::function<QCoro::Task<void>(QString)> step);

}  // namespace ostrel
