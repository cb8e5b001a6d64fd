#include "app/core/services/local_agent/process_liveness.h"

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
    const QList<QByteArray> fields = stat.mid(close + 1).trimmed().split(' ');
    if (fields.size() < 2 || fields[0].size() != 1) return std::nullopt;
    bool pidOk = false;
    bool parentOk = false;
    const int pid = stat.left(stat.indexOf(' ')).toInt(&pidOk);
    const int parent = fields[1].toInt(&parentOk);
    if (!pidOk || !parentOk) return std::nullopt;
    return ProcessTableEntry{pid_t(pid), pid_t(parent), fields[0].at(0)};
}

bool descendsFromThisProcess(pid_t pid, const QHash<pid_t, pid_t>& parents) {
    const pid_t self = ::getpid();
    QSet<pid_t> seen;
    for (pid_t current = parents.value(pid, 0); current > 0; current = parents.value(current, 0)) {
        if (current == self) return true;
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
    if (!ok || value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return pid_t(value);
}

bool ProcessLiveness::isRunning(const QString& pid) {
    const std::optional<pid_t> id = parseProcessId(pid);
    if (!id) return false;
    return ::kill(*id, 0) == 0 || errno == EPERM;
}

bool ProcessControl::terminate(const QString& pid, const SignalSender& send) {
    const std::optional<pid_t> root = parseProcessId(pid);
    if (!root) return false;
    QHash<pid_t, pid_t> parents;
    QHash<pid_t, QList<pid_t>> children;
    for (const ProcessTableEntry& entry : readProcessTable()) {
        parents.insert(entry.pid, entry.parentPid);
        children[entry.parentPid].push_back(entry.pid);
    }
    if (!parents.contains(*root) || !descendsFromThisProcess(*root, parents)) return false;

    QList<pid_t> descendants;
    QSet<pid_t> seen{*root};
    QList<pid_t> queue{*root};
    for (qsizetype next = 0; next < queue.size(); ++next) {
        for (const pid_t child : children.value(queue[next])) {
            if (seen.contains(child)) continue;
            seen.insert(child);
            descendants.push_back(child);
            queue.push_back(child);
        }
    }

    const SignalSender sender = send ? send : SignalSender([](pid_t id, int signal) { return ::kill(id, signal); });
    const bool delivered = sender(*root, SIGTERM) == 0;
    // A descendant that ended since the listing is simply not signalled.
    for (const pid_t descendant : descendants) sender(descendant, SIGTERM);
    return delivered;
}

bool restrictToOwner(const QString& path) {
    return ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) == 0;
}

}  // namespace ostrel
