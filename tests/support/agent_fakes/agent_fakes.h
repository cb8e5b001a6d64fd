#pragma once

// Where the fake agent-side programs live, and checks on the processes they leave behind.
// Included only by test folders, which define OSTREL_TESTS_DIR.
#include "app/core/services/local_agent/process_liveness.h"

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

/// Whether any process of the group is left (a zombie still counts until it is reaped).
inline bool processGroupExists(pid_t group) {
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

}  // namespace ostrel::test
