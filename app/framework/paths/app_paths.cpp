/*
 * Resolves the folders the app writes to from one process-wide set of roots, and asks for each to
 * be created before its path is returned. The run's temporary folder carries the process id in its
 * name and is remembered next to the roots. The sweep reads that id back from the names to tell
 * which runs are over.
 */
#include "app/framework/paths/app_paths.h"

#include "app/framework/io/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace ostrel {

namespace {
const QString kRunPrefix = QStringLiteral("run-");

struct State {
    PathRoots roots;
    QString runDir;
};

State& state() {
    static State s;
    return s;
}

QString orDefault(const QString& root, QStandardPaths::StandardLocation location) {
    return root.isEmpty() ? QStandardPaths::writableLocation(location) : root;
}

QString tempParent() {
    const QString& root = state().roots.temp;
    if (!root.isEmpty()) return root;
    // The runtime folder is per user and private; without one, the cache folder is.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString base = runtime.isEmpty() ? AppPaths::cacheDir() : runtime + QStringLiteral("/ostrel");
    return base + QStringLiteral("/tmp");
}

bool processAlive(qint64 pid) {
    // To kill(), zero and negative ids mean process groups, so they are ruled out first.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString created(const QString& dir) {
    ensurePrivateDir(dir);
    return dir;
}
}  // namespace

void AppPaths::overrideRoots(const PathRoots& roots) {
    state().roots = roots;
    state().runDir.clear();
}

void AppPaths::resetRoots() { overrideRoots(PathRoots{}); }

QString AppPaths::supportDir() { return created(orDefault(state().roots.support, QStandardPaths::AppDataLocation)); }

QString AppPaths::ostrelDir() { return created(supportDir() + QStringLiteral("/ostrel")); }

QString AppPaths::cacheDir() { return created(orDefault(state().roots.cache, QStandardPaths::CacheLocation)); }

QString AppPaths::downloadsDir() {
    const QString dir = orDefault(state().roots.downloads, QStandardPaths::DownloadLocation);
    QDir().mkpath(dir);  // the user's own folder: keep its usual permissions
    return dir;
}

QString AppPaths::privateTempDir() {
    State& s = state();
    // A folder that was deleted during the run is replaced by a new one under a new name.
    if (s.runDir.isEmpty() || !QDir(s.runDir).exists()) {
        // Process 4242 gets "run-4242-" and a random number in base 36, so a reused process id
        // does not meet an old folder.
        const QString name = kRunPrefix + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-') +
                             QString::number(QRandomGenerator::system()->generate64(), 36);
        s.runDir = tempParent() + QLatin1Char('/') + name;
        ensurePrivateDir(s.runDir);
    }
    return s.runDir;
}

QString AppPaths::privateTempSubdir(const QString& name) { return created(privateTempDir() + QLatin1Char('/') + name); }

int AppPaths::sweepStaleTempDirs() {
    const QDir parent(tempParent());
    if (!parent.exists()) return 0;
    int removed = 0;
    const QStringList runs = parent.entryList({kRunPrefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& run : runs) {
        // From "run-4242-k3x" this takes "4242".
        const QString pidText = run.mid(kRunPrefix.size()).section(QLatin1Char('-'), 0, 0);
        bool ok = false;
        const qint64 pid = pidText.toLongLong(&ok);
        const QString path = parent.filePath(run);
        if (path == state().runDir) continue;
        // A live process keeps its folder. A name with our own id that is not the current folder
        // is a leftover and goes, as does a name without a readable id.
        if (ok && processAlive(pid) && pid != QCoreApplication::applicationPid()) continue;
        if (QDir(path).removeRecursively()) ++removed;
    }
    return removed;
}

}  // namespace ostrel
