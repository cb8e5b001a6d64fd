/*
 * Keeps one path per host in two JSON maps held as preferences, and looks programs up through the
 * system. The manual and the remembered map differ only in their key and share pathIn for reading
 * and write for changing. The store has no cache: every read parses the preference again, and
 * every write stores the whole map. lookupProgramOnPath stands apart from it and saves nothing, so
 * remembering its answer is up to the caller.
 */
#include "app/core/services/local_agent/host_executable_store.h"

#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

#include <QFileInfo>

namespace ostrel {

namespace {

/// Every text member of the object a preference holds as JSON text; a missing, corrupt or
/// non-object value reads as empty, and the next write replaces it with a clean object.
Json executablePathsIn(const Preferences& preferences, const QString& key) {
    Json paths = Json::object();
    const QString text = preferences.getString(key).value_or(QString());
    if (text.isEmpty()) return paths;
    const std::optional<Json> stored = parseJsonObject(text.toUtf8());
    if (!stored) return paths;
    // A stored {"a": "/x", "b": 3} reads as {"a": "/x"}. As write starts from this result, "b" is
    // gone from the preference after the next change.
    for (const auto& [hostId, path] : stored->items())
        if (path.is_string()) paths[hostId] = path;
    return paths;
}

}  // namespace

HostExecutableStore::HostExecutableStore(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

std::optional<QString> HostExecutableStore::pathIn(const QString& key, const QString& hostId) const {
    return jsonOptString(executablePathsIn(*m_preferences, key), hostId.toStdString());
}

std::optional<QString> HostExecutableStore::manualPath(const QString& hostId) const {
    return pathIn(kManualKey, hostId);
}

std::optional<QString> HostExecutableStore::rememberedPath(const QString& hostId) const {
    return pathIn(kRememberedKey, hostId);
}

std::pair<std::optional<QString>, std::optional<QString>> HostExecutableStore::pathsFor(const QString& hostId) const {
    return {manualPath(hostId), rememberedPath(hostId)};
}

// Unlike rememberPath, this writes even when the path has not changed. Neither of them checks that
// the file exists.
void HostExecutableStore::setManualPath(const QString& hostId, const std::optional<QString>& path) {
    write(kManualKey, hostId, path);
}

void HostExecutableStore::rememberPath(const QString& hostId, const std::optional<QString>& path) {
    // Empty becomes none before the comparison; otherwise an empty path for a host without an
    // entry would look like a change and cause a needless write.
    const std::optional<QString> wanted = path && !path->isEmpty() ? path : std::nullopt;
    if (rememberedPath(hostId) == wanted) return;
    write(kRememberedKey, hostId, wanted);
}

// Loads the whole map first so that the entries of other hosts survive. The map is an object even
// after corrupt text, so erasing an id that is not there does nothing.
void HostExecutableStore::write(const QString& key, const QString& hostId, const std::optional<QString>& path) {
    Json paths = executablePathsIn(*m_preferences, key);
    if (path && !path->isEmpty()) {
        paths[hostId.toStdString()] = *path;
    } else {
        paths.erase(hostId.toStdString());
    }
    m_preferences->setString(key, dumpJsonString(paths));
}

bool isExecutableFile(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return false;
    return info.permissions().testAnyFlags(QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
}

// The parameters are taken by value because the coroutine still needs them after its first wait,
// when a caller's own strings may be gone.
QCoro::Task<std::optional<QString>> lookupProgramOnPath(QString name, QString shell, HostLookupRun run,
                                                        std::chrono::milliseconds whichBound,
                                                        std::chrono::milliseconds shellBound) {
    std::optional<QString> found;
    auto asking = run(QStringLiteral("/usr/bin/which"), {name}, whichBound);
    const ProcessRunResult which = co_await std::move(asking);
    const QString whichLine = firstMeaningfulLine(which.standardOutput);
    // An error, a timeout, a non-zero exit or an empty line leaves `found` unset, which is what
    // sends the search on to the shell.
    if (!which.error && !which.timedOut && which.exitCode == 0 && !whichLine.isEmpty()) found = whichLine;
    if (!found && !shell.isEmpty()) {
        // "-l" makes it a login shell, which reads the user's profile files and so may know PATH
        // folders that this process lacks.
        auto askingShell = run(shell, {QStringLiteral("-lc"), QStringLiteral("command -v ") + name}, shellBound);
        const ProcessRunResult viaShell = co_await std::move(askingShell);
        const QString shellLine = firstMeaningfulLine(viaShell.standardOutput);
        if (!shellLine.isEmpty()) found = shellLine;
    }
    // "command -v" can answer with an alias or a shell function instead of a path, and such text
    // is turned down here. A "which" answer that fails this check also ends the search, as the
    // shell is not asked afterwards.
    if (found && isExecutableFile(*found)) co_return found;
    co_return std::nullopt;
}

}  // namespace ostrel
