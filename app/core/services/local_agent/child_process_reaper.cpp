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
/// SIGTERM, and what is left two seconds later SIGKILL.
const char kWatchdogScript[] = R"(cat >/dev/null
sweep() {
  for p in /proc/[0-9]*; do
    grep -qz "^OSTREL_AGENT_TREE=$1\." "$p/environ" 2>/dev/null && kill "-$2" "${p#/proc/}" 2>/dev/null
  done
}
sweep "$OSTREL_WATCHED_APP" TERM
sleep 2
sweep "$OSTREL_WATCHED_APP" KILL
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
    const QList<ProcessTableEntry> table = readProcessTable();
    QHash<pid_t, QList<pid_t>> children;
    QSet<pid_t> zombies;
    for (const ProcessTableEntry& entry : table) {
        children[entry.parentPid].push_back(entry.pid);
        if (entry.state == 'Z' || entry.state == 'X') zombies.insert(entry.pid);
    }
    QSet<pid_t> found;
    QList<pid_t> queue;
    if (root > 0) queue.push_back(root);
    if (!mark.isEmpty()) {
        for (const ProcessTableEntry& entry : table)
            if (entry.pid != ::getpid() && hasMark(entry.pid, mark)) queue.push_back(entry.pid);
    }
    for (qsizetype next = 0; next < queue.size(); ++next) {
        const pid_t pid = queue[next];
        if (found.contains(pid)) continue;
        found.insert(pid);
        queue += children.value(pid);
    }
    QSet<pid_t> listed;
    for (const ProcessTableEntry& entry : table) listed.insert(entry.pid);
    QList<pid_t> live;
    for (const pid_t pid : found)
        if (listed.contains(pid) && !zombies.contains(pid) && pid != ::getpid()) live.push_back(pid);
    return live;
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

bool ChildProcessReaper::signalTree(pid_t root, const QByteArray& mark, int signal) {
    const QList<pid_t> tree = processesOfTree(root, mark);
    for (const pid_t pid : tree) {
        ::kill(pid, signal);
        // A process that leads a group of its own (a shell's job) takes its group along.
        ::kill(-pid, signal);
    }
    return !tree.isEmpty();
}

void ChildProcessReaper::endAll(std::chrono::milliseconds bound) {
    QHash<qint64, QByteArray> trees;
    {
        const QMutexLocker lock(&g_adoptedLock);
        trees = g_adopted;
    }
    const auto signalAll = [&trees](int signal) {
        bool any = false;
        for (auto it = trees.cbegin(); it != trees.cend(); ++it) any = signalTree(pid_t(it.key()), it.value(), signal) || any;
        return any;
    };
    const long long start = monotonicMs();
    if (!signalAll(SIGTERM)) return;
    while (monotonicMs() - start < std::min<long long>(kTreeEndGrace.count(), bound.count())) {
        QThread::msleep(50);
        bool left = false;
        for (auto it = trees.cbegin(); it != trees.cend() && !left; ++it)
            left = !processesOfTree(pid_t(it.key()), it.value()).isEmpty();
        if (!left) return;
    }
    while (monotonicMs() - start < bound.count()) {
        if (!signalAll(SIGKILL)) return;
        QThread::msleep(50);
    }
}

}  // namespace ostrel
