#pragma once

// Where the fake agent-side programs live, and checks on the processes they leave behind.
// Included only by test folders, which define OSTREL_TESTS_DIR.
#include "app/core/services/local_agent/process_liveness.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace ostrel::test {

inline QString agentFake(const QString& name) {
    return QStringLiteral(OSTREL_TESTS_DIR "/support/agent_fakes/") + name;
}

/// Children of this process that have ended but were never reaped.
inline QList<pid_t> zombieChildren() {
    QList<pid_t> zombies;
    const pid_t self = ::getpid();
    for (const ProcessTableEntry& entry : readProcessTable())
        if (entry.parentPid == self && entry.state == 'Z') zombies.push_back(entry.pid);
    return zombies;
}

/// The live processes (zombies left out) whose environment holds `marker` ("NAME=value"): a tree
/// started with it carries it down to every command, wherever the command went.
inline QList<pid_t> processesWithMarker(const QByteArray& marker) {
    QList<pid_t> found;
    for (const ProcessTableEntry& entry : readProcessTable()) {
        if (entry.state == 'Z' || entry.pid == ::getpid()) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry.pid));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        if (environ.readAll().split('\0').contains(marker)) found.push_back(entry.pid);
    }
    return found;
}

/// Whether any process of the group is left (a zombie still counts until it is reaped).
inline bool processGroupExists(pid_t group) {
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

}  // namespace ostrel::test
