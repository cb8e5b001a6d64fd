#pragma once

// Whether a process id is alive, and terminating a process with its tree of descendants, for
// process ids that agent programs reported (the stop button of the activity timeline, presence
// and wake-up checks). Read from /proc and signalled with kill(2); no helper programs run.
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace ostrel {

/// One row of the process table.
struct ProcessTableEntry {
    pid_t pid = 0;
    pid_t parentPid = 0;
    /// The state letter of /proc/<pid>/stat ('R', 'S', 'Z', ...).
    char state = '?';
    pid_t processGroup = 0;
    pid_t session = 0;
};

/// Every process /proc lists, in listing order; empty when it cannot be read.
QList<ProcessTableEntry> readProcessTable();

/// A process id given as text: all decimal digits, above 0 and within pid_t; none otherwise.
std::optional<pid_t> parseProcessId(const QString& pid);

class ProcessLiveness {
public:
    /// True when the process exists, also when it belongs to another user.
    static bool isRunning(const QString& pid);
};

class ProcessControl {
public:
    using SignalSender = std::function<int(pid_t pid, int signal)>;

    /// Ends the process `pid` with its whole tree the way every Stop does (ChildProcessReaper's
    /// TreeEnding): its descendants, and what left them but stayed in a process group or session
    /// that one of them leads, get SIGTERM, the grace, then SIGKILL. Only a process that descends
    /// from this app's process is ended: an id taken from a program's output may belong to an
    /// unrelated process by now. True once no process of the tree is left; false when `pid` was
    /// not there to end, or something of the tree outlived the bound. Blocks for up to the grace
    /// and the bound: run it off the event loop. `send` stands in for kill(2) in tests.
    static bool terminate(const QString& pid, const SignalSender& send = {});
};

/// Makes a file readable and writable by its owner only; false when that failed (the file then
/// keeps its mode).
bool restrictToOwner(const QString& path);

}  // namespace ostrel
