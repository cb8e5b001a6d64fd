#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// A local agent bound to a host program.
struct LocalAgentBinding {
    QString hostId;
    friend bool operator==(const LocalAgentBinding&, const LocalAgentBinding&) = default;
};

/// The local agent bindings kept on disk.
class LocalAgentStore {
public:
    virtual ~LocalAgentStore() = default;
    /// An empty list when there are none.
    virtual QCoro::Task<QList<LocalAgentBinding>> load() = 0;
};

}  // namespace ostrel
