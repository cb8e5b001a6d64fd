#pragma once

// Program paths per host: the one the owner picked by hand, which wins over every automatic
// lookup, and the last one a host found and verified, tried before the slower lookups. Each is a
// preference holding the JSON text of an object from host id to absolute path.
#include "app/core/services/local_agent/local_agent_process.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

namespace ostrel {

class Preferences;

class HostExecutableStore {
public:
    static inline const QString kManualKey = QStringLiteral("local_agent_host_exe_manual");
    static inline const QString kRememberedKey = QStringLiteral("local_agent_host_exe_remembered");

    explicit HostExecutableStore(std::shared_ptr<Preferences> preferences);

    std::optional<QString> manualPath(const QString& hostId) const;
    std::optional<QString> rememberedPath(const QString& hostId) const;
    /// (manual path, remembered path).
    std::pair<std::optional<QString>, std::optional<QString>> pathsFor(const QString& hostId) const;

    /// None or empty removes the host's entry.
    void setManualPath(const QString& hostId, const std::optional<QString>& path);
    /// Writes only when the path differs from the remembered one; none or empty removes it.
    void rememberPath(const QString& hostId, const std::optional<QString>& path);

private:
    std::optional<QString> pathIn(const QString& key, const QString& hostId) const;
    void write(const QString& key, const QString& hostId, const std::optional<QString>& path);

    std::shared_ptr<Preferences> m_preferences;
};

/// Whether `path` names a regular file (links followed) with at least one execute bit.
bool isExecutableFile(const QString& path);

/// Runs one look-up child through a host's own runner (its environment, its bounds).
using HostLookupRun =
    std::function<QCoro::Task<ProcessRunResult>(QString program, QStringList arguments, std::chrono::milliseconds)>;

/// `name` as the system finds it: "/usr/bin/which" (exit 0 and a line), else `shell` -lc
/// "command -v name" (any line) when a shell is given. Only an executable answer counts.
QCoro::Task<std::optional<QString>> lookupProgramOnPath(QString name, QString shell, HostLookupRun run,
                                                        std::chrono::milliseconds whichBound,
                                                        std::chrono::milliseconds shellBound);

}  // namespace ostrel
