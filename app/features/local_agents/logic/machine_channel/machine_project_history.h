#pragma once

// The project directories in which terminal sessions recently ran, per agent label, so that the
// owner can start a new session in one of them from the phone. Saved with the runtime's state.
#include "app/framework/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

class Clock;

struct MachineProjectEntry {
    QString cwd;
    /// Local time.
    QDateTime lastSeen;

    friend bool operator==(const MachineProjectEntry&, const MachineProjectEntry&) = default;
};

class MachineProjectHistory {
public:
    static constexpr int kMaxPerLabel = 8;

    /// `home` is the user's home folder; the default reads "HOME", else "USERPROFILE".
    explicit MachineProjectHistory(const Clock& clock, std::optional<QString> home = std::nullopt);

    /// Called after changes worth saving; the runtime saves its state there.
    void setOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }

    /// Notes that a session ran in `cwd` under `label`. Directories that are no project (home,
    /// "/", a bare drive) are ignored; past eight the least recently seen goes.
    void record(const QString& cwd, const QString& label);
    /// Newest first.
    QList<MachineProjectEntry> recentFor(const QString& label) const;
    void remove(const QString& label, const QString& cwd);

    /// {label: [{"cwd", "last_seen": local ISO-8601}, ...newest first]}
    Json snapshotState() const;
    /// Replaces everything. A bare list (an older form) is the label "". Bad items are skipped;
    /// no cap is applied.
    void restoreState(const Json& saved);

    QString home() const { return m_home; }

private:
    void changed() const;

    const Clock& m_clock;
    QString m_home;
    QMap<QString, QList<MachineProjectEntry>> m_entries;
    std::function<void()> m_onChanged;
};

/// The directory's last folder name (split at "/" and "\"), or the text itself.
QString projectLabelOf(const QString& cwd);

/// Whether a directory can count as a project: not empty, not "/", not a bare drive such as "C:",
/// not the home folder (trailing separators ignored on both).
bool isProjectLikeCwd(const QString& cwd, const QString& home);

}  // namespace ostrel
