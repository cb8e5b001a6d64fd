/*
 * Turns process ids given as text into checks and signals. The liveness check and the termination
 * both parse the text first, so a malformed id ends there with false. Termination then takes one
 * reading of /proc, from which it learns whether the process has ended and whether its chain of
 * parents leads to this app, and only then hands the tree to ChildProcessReaper.
 */
#include "app/core/services/local_agent/process_liveness.h"

#include "app/core/services/local_agent/child_process_reaper.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <csignal>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

/// "<pid> (<comm>) <state> <ppid> ...": the command name may hold spaces and parentheses, so the
/// fields after it are found from its last ")".
std::optional<ProcessTableEntry> parseProcStat(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    // For "42 (a) b) S 1 42 40" the text after the last ")" splits into "S", "1", "42" and "40":
    // state, parent, group and session.
    const QList<QByteArray> fields = stat.mid(close + 1).trimmed().split(' ');
    if (fields.size() < 4 || fields[0].size() != 1) return std::nullopt;
    bool pidOk = false;
    bool parentOk = false;
    bool groupOk = false;
    bool sessionOk = false;
    const int pid = stat.left(stat.indexOf(' ')).toInt(&pidOk);
    const int parent = fields[1].toInt(&parentOk);
    const int group = fields[2].toInt(&groupOk);
    const int session = fields[3].toInt(&sessionOk);
    if (!pidOk || !parentOk || !groupOk || !sessionOk) return std::nullopt;
    return ProcessTableEntry{pid_t(pid), pid_t(parent), fields[0].at(0), pid_t(group), pid_t(session)};
}

// Climbs from parent to parent until it meets this process. The climb starts at the parent of
// `pid`, so this app's own id does not count as its descendant.
bool descendsFromThisProcess(pid_t pid, const QHash<pid_t, pid_t>& parents) {
    const pid_t self = ::getpid();
    QSet<pid_t> seen;
    for (pid_t current = parents.value(pid, 0); current > 0; current = parents.value(current, 0)) {
        if (current == self) return true;
        // The rows are read one after another while processes come and go, so the links may form a
        // loop; without this check the climb would not end.
        if (seen.contains(current)) return false;
        seen.insert(current);
    }
    return false;
}

}  // namespace

QList<ProcessTableEntry> readProcessTable() {
    QList<ProcessTableEntry> table;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!parseProcessId(name)) continue;
        QFile file(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        // A process that ended since the listing is simply left out.
        if (!file.open(QIODevice::ReadOnly)) continue;
        if (const auto entry = parseProcStat(file.readAll())) table.push_back(*entry);
    }
    return table;
}

std::optional<pid_t> parseProcessId(const QString& pid) {
    if (pid.isEmpty()) return std::nullopt;
    for (const QChar c : pid)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qlonglong value = pid.toLongLong(&ok);
    // kill(2) gives 0 and negative ids a wider meaning, a process group or every process, so they
    // must not get through. A number too long for qlonglong fails in `ok`.
    if (!ok || value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return pid_t(value);
}

bool ProcessLiveness::isRunning(const QString& pid) {
    const std::optional<pid_t> id = parseProcessId(pid);
    if (!id) return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but may not be signalled.
    return ::kill(*id, 0) == 0 || errno == EPERM;
}

bool ProcessControl::terminate(const QString& pid, const SignalSender& send) {
    const std::optional<pid_t> root = parseProcessId(pid);
    if (!root) return false;
    QHash<pid_t, pid_t> parents;
    // Stays true when the table has no row for the id, so a missing process is treated like one
    // that has ended.
    bool ended = true;
    for (const ProcessTableEntry& entry : readProcessTable()) {
        parents.insert(entry.pid, entry.parentPid);
        if (entry.pid == *root) ended = entry.state == 'Z' || entry.state == 'X';
    }
    if (ended || !descendsFromThisProcess(*root, parents)) return false;
    return ChildProcessReaper::endTrees({ProcessTree{*root, {}}}, kTreeEndGrace, kTreeEndBound, send);
}

// The mode is set to exactly 0600, whatever bits the file had before; chmod does not apply the
// umask.
bool restrictToOwner(const QString& path) {
    return ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) == 0;
}

}  // namespace ostrel
