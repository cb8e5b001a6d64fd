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

/// A known local agent host.
struct LocalAgentHostInfo {
    QString id;
    QString adapterId;
    friend bool operator==(const LocalAgentHostInfo&, const LocalAgentHostInfo&) = default;
};

/// The local agent bindings kept on disk.
class LocalAgentStore {
public:
    virtual ~LocalAgentStore() = default;
    /// An empty list when there are none.
    virtual QCoro::Task<QList<LocalAgentBinding>> load() = 0;
};

/// The known local agent hosts.
class LocalAgentHostCatalog {
public:
    virtual ~LocalAgentHostCatalog() = default;
    /// The host whose id or adapter id equals `hostId`.
    virtual std::optional<LocalAgentHostInfo> localAgentHostById(const QString& hostId) const = 0;
};

}  // namespace ostrel
