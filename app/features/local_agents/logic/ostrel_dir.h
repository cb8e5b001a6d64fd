#pragma once

// The "ostrel" folder inside an agent's workspace root: persona (agent.md), schedule.md,
// standing grants (permissions.md), the app's skill files and the agent's memory. The folder lives
// in the owner's project and travels with it, so every write replaces its file atomically and
// never follows a link out of the workspace.
#include "app/features/local_agents/logic/agent_schedule.h"
#include "app/framework/errors/app_exception.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// A file of the folder could not be read or written.
class OstrelDirException : public AppException {
public:
    using AppException::AppException;
};

/// Stateless: every operation takes the workspace root first. File-system failures throw
/// OstrelDirException, except while moving the legacy folder.
class OstrelDir {
public:
    /// root + "/ostrel".
    static QString pathFor(const QString& root);
    /// root + "/.ostrel", the hidden folder of older versions.
    static QString legacyPathFor(const QString& root);

    /// Moves a legacy folder into place once, refreshes the plugin manifest and the skill files,
    /// writes the persona, schedule, readme and ignore file when missing and creates the memory
    /// folders. Gives the relative paths written, in order; a refreshed file that existed before
    /// carries " (updated)".
    static QCoro::Task<QStringList> ensureScaffold(QString root);

    /// The persona trimmed; none when agent.md is missing or holds only template text.
    static QCoro::Task<std::optional<QString>> readPersona(QString root);
    /// agent.md as written, or the persona template when it is missing.
    static QCoro::Task<QString> readPersonaSource(QString root);
    static QCoro::Task<void> writePersona(QString root, QString text);
    /// True when every line is blank, a line of either persona template, or a "(...)" example
    /// (also after a leading "-"), so an untouched or only lightly edited template is no persona.
    static bool isTemplateOnly(const QString& text);

    /// schedule.md as written, or the schedule template when it is missing.
    static QCoro::Task<QString> readScheduleSource(QString root);
    static QCoro::Task<AgentSchedule> readSchedule(QString root);
    static QCoro::Task<void> writeSchedule(QString root, QString text);

    /// The standing grant keys; empty when permissions.md is missing.
    static QCoro::Task<QSet<QString>> readPermissions(QString root);
    /// Rewrites permissions.md with the key added; leaves the file alone when it is already there.
    static QCoro::Task<void> addPermission(QString root, QString key);

    static const QString& personaTemplate();
    static const QString& scheduleTemplate();
};

}  // namespace ostrel
