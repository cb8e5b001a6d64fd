#include "app/core/services/local_agent/child_process_reaper.h"

#include "app/core/services/local_agent/process_liveness.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QtDebug>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace ostrel {

namespace {

QMutex g_adoptedLock;
QHash<qint64, QByteArray> g_adopted;
std::atomic<quint64> g_nextMark{0};
std::once_flag g_watchdogOnce;

long long monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

/// Waits on its standard input, a pipe whose writing end only the app holds: it reads the end of
/// the file once the app is gone, however it went. Then every process of this run's trees gets
/// SIGTERM, and what is left two seconds after the app's end SIGKILL. The grace runs while the
/// first sweep does, so a slow sweep on a loaded machine does not lengthen it; and one grep reads
/// every process's environment, not a program per process. KILL sweeps repeat (a few times at
/// most) while they still find something, for what forked between the reading and the signal.
const char kWatchdogScript[] = R"(cat >/dev/null
sleep 2 &
grace=$!
sweep() {
  found=1
  for f in $(grep -lsz "^OSTREL_AGENT_TREE=$OSTREL_WATCHED_APP\." /proc/[0-9]*/environ); do
    p=${f#/proc/}
    kill "-$1" "${p%/environ}" 2>/dev/null && found=0
  done
  return $found
}
sweep TERM
wait "$grace"
rounds=0
while sweep KILL && [ "$rounds" -lt 5 ]; do rounds=$((rounds + 1)); done
)";

void startWatchdog() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        qWarning() << "[process] no watchdog: the pipe could not be made";
        return;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    // Out of the app's session and process group: what ends the app's group leaves it running.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const QByteArray watched = "OSTREL_WATCHED_APP=" + QByteArray::number(::getpid());
    const QByteArray path = "PATH=/usr/bin:/bin";
    char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(kWatchdogScript),
                          const_cast<char*>("ostrel-watchdog"), nullptr};
    char* const envp[] = {const_cast<char*>(watched.constData()), const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, envp) != 0)
        qWarning() << "[process] no watchdog: /bin/sh did not start";
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // The writing end stays open, unread, for as long as the app runs.
}

}  // namespace

const char* watchdogScript() { return kWatchdogScript; }

namespace {

bool hasMark(pid_t pid, const QByteArray& mark) {
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!environ.open(QIODevice::ReadOnly)) return false;
    return environ.readAll().split('\0').contains(mark);
}

}  // namespace

std::function<void()> childProcessModifier() {
    const pid_t app = ::getpid();
    // Runs in the child between its fork and its exec, sharing the app's memory (Qt forks with
    // vfork semantics): system calls only.
    return [app] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The app ended before the line above took effect.
        if (::getppid() != app) ::_exit(127);
    };
}

QByteArray newTreeMark() {
    std::call_once(g_watchdogOnce, startWatchdog);
    return QByteArray(kTreeMarkName) + '=' + QByteArray::number(::getpid()) + '.' + QByteArray::number(++g_nextMark);
}

QList<pid_t> processesOfTree(pid_t root, const QByteArray& mark) {
    const pid_t self = ::getpid();
    const QList<ProcessTableEntry> table = readProcessTable();
    QHash<pid_t, QList<pid_t>> children;
    // The members of each process group and session, by its leader: a command that double-forked
    // away from its parent is no one's descendant any more but stays in both.
    QHash<pid_t, QList<pid_t>> members;
    QSet<pid_t> live;
    for (const ProcessTableEntry& entry : table) {
        children[entry.parentPid].push_back(entry.pid);
        members[entry.processGroup].push_back(entry.pid);
        if (entry.session != entry.processGroup) members[entry.session].push_back(entry.pid);
        if (entry.state != 'Z' && entry.state != 'X') live.insert(entry.pid);
    }
    QList<pid_t> queue;
    if (root > 0) queue.push_back(root);
    if (!mark.isEmpty()) {
        for (const ProcessTableEntry& entry : table)
            if (entry.pid != self && hasMark(entry.pid, mark)) queue.push_back(entry.pid);
    }
    // Level by level through the descendants first; the group and session members found on the
    // way (and their descendants) after them.
    QSet<pid_t> found;
    QList<pid_t> tree;
    QList<pid_t> later;
    for (qsizetype next = 0;; ++next) {
        if (next == queue.size()) {
            if (later.isEmpty()) break;
            queue += std::exchange(later, {});
        }
        const pid_t pid = queue[next];
        if (pid == self || found.contains(pid)) continue;
        found.insert(pid);
        if (live.contains(pid)) tree.push_back(pid);
        queue += children.value(pid);
        later += members.value(pid);
    }
    return tree;
}

TreeEnding::TreeEnding(QList<ProcessTree> trees, std::chrono::milliseconds grace, TreeSignalSender send)
    : m_trees(std::move(trees)), m_grace(grace), m_send(std::move(send)) {}

bool TreeEnding::round(std::chrono::milliseconds elapsed) {
    const bool killing = elapsed >= m_grace;
    if (!killing && m_terminated) {
        for (const ProcessTree& tree : m_trees)
            if (!processesOfTree(tree.root, tree.mark).isEmpty()) return false;
        return true;
    }
    m_terminated = true;
    bool any = false;
    for (const ProcessTree& tree : m_trees)
        any = ChildProcessReaper::signalTree(tree.root, tree.mark, killing ? SIGKILL : SIGTERM, m_send) || any;
    return !any;
}

void TreeEnding::forgetRoots() {
    for (ProcessTree& tree : m_trees) tree.root = 0;
}

void ChildProcessReaper::adopt(qint64 pid, const QByteArray& mark) {
    if (pid <= 0) return;
    const QMutexLocker lock(&g_adoptedLock);
    g_adopted.insert(pid, mark);
}

void ChildProcessReaper::release(qint64 pid) {
    const QMutexLocker lock(&g_adoptedLock);
    g_adopted.remove(pid);
}

QList<qint64> ChildProcessReaper::adopted() {
    const QMutexLocker lock(&g_adoptedLock);
    return g_adopted.keys();
}

QByteArray ChildProcessReaper::markOf(qint64 pid) {
    const QMutexLocker lock(&g_adoptedLock);
    return g_adopted.value(pid);
}

bool ChildProcessReaper::signalTree(pid_t root, const QByteArray& mark, int signal, const TreeSignalSender& send) {
    const QList<pid_t> tree = processesOfTree(root, mark);
    for (const pid_t pid : tree) {
        if (send) {
            send(pid, signal);
            continue;
        }
        ::kill(pid, signal);
        // What a process forked into its group after the listing goes with the group.
        ::kill(-pid, signal);
    }
    return !tree.isEmpty();
}

bool ChildProcessReaper::endTrees(QList<ProcessTree> trees, std::chrono::milliseconds grace,
                                  std::chrono::milliseconds bound, TreeSignalSender send) {
    TreeEnding ending(std::move(trees), grace, std::move(send));
    const long long start = monotonicMs();
    while (true) {
        const long long elapsed = monotonicMs() - start;
        if (ending.round(std::chrono::milliseconds(elapsed))) return true;
        if (elapsed >= bound.count()) return false;
        QThread::msleep(kTreeEndPoll.count());
    }
}

void ChildProcessReaper::endAll(std::chrono::milliseconds bound) {
    QList<ProcessTree> trees;
    {
        const QMutexLocker lock(&g_adoptedLock);
        for (auto it = g_adopted.cbegin(); it != g_adopted.cend(); ++it) trees.push_back({pid_t(it.key()), it.value()});
    }
    if (trees.isEmpty()) return;
    endTrees(std::move(trees), std::min(kTreeEndGrace, bound), bound);
}

}  // namespace ostrel
