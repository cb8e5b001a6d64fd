#pragma once

// The Codex home the app owns: links to the owner's sign-in and session files, the app's own
// skills, the owner's global skills switched off, and a generated "config.toml" that carries only
// what the app chooses. The program runs with CODEX_HOME pointed here instead of at the owner's
// own set-up. One folder per variant, shared by every Codex agent of the app.
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Skill folder name ("ostrel-...") to the text of its "SKILL.md".
using CodexSkillTexts = QMap<QString, QString>;

class CodexControlledHome {
public:
    explicit CodexControlledHome(QProcessEnvironment env = QProcessEnvironment::systemEnvironment());

    /// CODEX_HOME when set, else HOME (or USERPROFILE) + "/.codex"; none without either.
    static std::optional<QString> ownerHome(const QProcessEnvironment& env);
    /// The support folder's "local_agents/codex_home", or "codex_home_caps" with the owner's
    /// capabilities.
    static QString homeFolder(bool allowOwnerCapabilities);

    /// Brings the home up to date and answers its folder; none when there is no owner home or a
    /// step fails. Preparations of one folder take turns, and their file work runs off the UI
    /// thread.
    QCoro::Task<std::optional<QString>> ensure(bool allowOwnerCapabilities = false, CodexSkillTexts ostrelSkills = {});

    static QString buildConfigToml(bool allowOwnerCapabilities, const QStringList& globalSkillPaths,
                                   const QString& ownerText);
    /// The owner's sections that the capabilities variant carries over (plugins, marketplaces,
    /// MCP servers but the app's own, the shell environment policy).
    static QString extractSections(const QString& ownerText);
    /// Writes the app's skills into home/skills and removes every other "ostrel-" skill folder.
    static bool writeOstrelSkills(const QString& home, const CodexSkillTexts& skills, QString* error = nullptr);
    /// Each "SKILL.md" one folder below HOME/.agents/skills, sorted.
    static QStringList globalSkillPaths(const QProcessEnvironment& env);

private:
    QProcessEnvironment m_env;
};

}  // namespace ostrel
