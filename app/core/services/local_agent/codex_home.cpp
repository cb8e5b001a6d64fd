#include "app/core/services/local_agent/codex_home.h"

#include "app/core/services/local_agent/codex_owner_config.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/paths/app_paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFuture>
#include <QHash>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <system_error>

namespace ostrel {

namespace {

namespace fs = std::filesystem;

const QStringList kCodexCopiedSectionRoots = {QStringLiteral("plugins"), QStringLiteral("marketplaces"),
                                              QStringLiteral("mcp_servers"),
                                              QStringLiteral("shell_environment_policy")};

fs::path codexFsPath(const QString& path) {
    return fs::path(path.toStdString());
}

/// Makes home/name a link to ownerHome/name. A link with another target is renewed; a file or
/// folder in its place fails the preparation.
bool relinkCodexEntry(const fs::path& source, const fs::path& link) {
    std::error_code ec;
    if (!fs::exists(source, ec)) return true;
    if (fs::is_symlink(fs::symlink_status(link, ec))) {
        if (fs::read_symlink(link, ec) == source) return true;
        fs::remove(link, ec);
    }
    fs::create_symlink(source, link, ec);
    if (!ec) return true;
    std::error_code again;
    return fs::is_symlink(fs::symlink_status(link, again)) && fs::read_symlink(link, again) == source;
}

struct CodexHomeJob {
    QString home;
    QString ownerHome;
    bool allowOwnerCapabilities = false;
    CodexSkillTexts skills;
    QStringList globalSkillPaths;
};

std::optional<QString> prepareCodexHomeSteps(const CodexHomeJob& job) {
    std::error_code ec;
    const fs::path owner = codexFsPath(job.ownerHome);
    if (!fs::is_directory(owner, ec)) return std::nullopt;
    const fs::path home = codexFsPath(job.home);
    if (!ensurePrivateDir(job.home)) return std::nullopt;

    QStringList names = {QStringLiteral("auth.json"), QStringLiteral("sessions"), QStringLiteral("session_index.jsonl"),
                         QStringLiteral("plugins")};
    if (job.allowOwnerCapabilities) names.push_back(QStringLiteral("browser"));
    for (const QString& name : names) {
        const std::string entry = name.toStdString();
        if (!relinkCodexEntry(owner / entry, home / entry)) return std::nullopt;
    }
    const fs::path systemSkills = owner / "skills" / ".system";
    if (fs::is_directory(systemSkills, ec)) {
        fs::create_directories(home / "skills", ec);
        if (ec) return std::nullopt;
        if (!relinkCodexEntry(systemSkills, home / "skills" / ".system")) return std::nullopt;
    }
    if (!CodexControlledHome::writeOstrelSkills(job.home, job.skills)) return std::nullopt;

    QString ownerText;
    QFile ownerConfig(job.ownerHome + QStringLiteral("/config.toml"));
    if (ownerConfig.open(QIODevice::ReadOnly)) ownerText = QString::fromUtf8(ownerConfig.readAll());
    const QString config =
        CodexControlledHome::buildConfigToml(job.allowOwnerCapabilities, job.globalSkillPaths, ownerText);
    if (!writeFileAtomically(job.home + QStringLiteral("/config.toml"), config.toUtf8())) return std::nullopt;
    return job.home;
}

std::optional<QString> prepareCodexHome(const CodexHomeJob& job) {
    try {
        return prepareCodexHomeSteps(job);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// One queue per home folder, for the life of the app.
TurnQueue& codexHomeQueue(const QString& folder) {
    static QHash<QString, std::shared_ptr<TurnQueue>> queues;
    std::shared_ptr<TurnQueue>& queue = queues[folder];
    if (!queue) queue = std::make_shared<TurnQueue>(QCoreApplication::instance());
    return *queue;
}

QString escapeCodexTomlString(const QString& text) {
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return escaped;
}

}  // namespace

CodexControlledHome::CodexControlledHome(QProcessEnvironment env) : m_env(std::move(env)) {}

std::optional<QString> CodexControlledHome::ownerHome(const QProcessEnvironment& env) {
    const QString codexHome = env.value(QStringLiteral("CODEX_HOME"));
    if (!codexHome.isEmpty()) return codexHome;
    const QString home = env.contains(QStringLiteral("HOME")) ? env.value(QStringLiteral("HOME"))
                                                              : env.value(QStringLiteral("USERPROFILE"));
    if (home.isEmpty()) return std::nullopt;
    return home + QStringLiteral("/.codex");
}

QString CodexControlledHome::homeFolder(bool allowOwnerCapabilities) {
    return AppPaths::supportDir() + QStringLiteral("/local_agents/codex_home") +
           (allowOwnerCapabilities ? QStringLiteral("_caps") : QString());
}

QStringList CodexControlledHome::globalSkillPaths(const QProcessEnvironment& env) {
    const QString home = env.contains(QStringLiteral("HOME")) ? env.value(QStringLiteral("HOME"))
                                                              : env.value(QStringLiteral("USERPROFILE"));
    QStringList paths;
    if (home.isEmpty()) return paths;
    std::error_code ec;
    fs::directory_iterator entries(codexFsPath(home + QStringLiteral("/.agents/skills")), ec);
    if (ec) return paths;
    for (const fs::directory_entry& entry : entries) {
        const fs::path skill = entry.path() / "SKILL.md";
        if (fs::exists(skill, ec)) paths.push_back(QString::fromStdString(skill.string()));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool CodexControlledHome::writeOstrelSkills(const QString& home, const CodexSkillTexts& skills, QString* error) {
    const QString folder = home + QStringLiteral("/skills");
    std::error_code ec;
    fs::create_directories(codexFsPath(folder), ec);
    if (ec) {
        if (error) *error = QString::fromStdString(ec.message());
        return false;
    }
    for (auto it = skills.cbegin(); it != skills.cend(); ++it) {
        if (!writeFileAtomically(folder + u'/' + it.key() + QStringLiteral("/SKILL.md"), it.value().toUtf8(), error,
                                 0644))
            return false;
    }
    QList<fs::path> stale;
    for (const fs::directory_entry& entry : fs::directory_iterator(codexFsPath(folder), ec)) {
        const QString name = QString::fromStdString(entry.path().filename().string());
        if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
        if (name.startsWith(QStringLiteral("ostrel-")) && !skills.contains(name)) stale.push_back(entry.path());
    }
    for (const fs::path& path : stale) {
        fs::remove_all(path, ec);
        if (ec) {
            if (error) *error = QString::fromStdString(ec.message());
            return false;
        }
    }
    return true;
}

QString CodexControlledHome::buildConfigToml(bool allowOwnerCapabilities, const QStringList& globalSkillPaths,
                                             const QString& ownerText) {
    QString out = QStringLiteral(
        "# Generated by Ostrel for a local Agent turn. Do not edit.\n"
        "# Assembled section-by-section; the owner's own config.toml\n"
        "# is never copied or filtered into this file.\n"
        "# model / model_reasoning_effort below are the OWNER'S\n"
        "# defaults; a per-agent /model or /effort overrides them via\n"
        "# `-c` on the invocation.\n");
    const std::optional<QString> model = CodexOwnerConfig::topLevelString(ownerText, QStringLiteral("model"));
    const std::optional<QString> effort =
        CodexOwnerConfig::topLevelString(ownerText, QStringLiteral("model_reasoning_effort"));
    if (model) out += QStringLiteral("model = \"") + *model + QStringLiteral("\"\n");
    if (effort) out += QStringLiteral("model_reasoning_effort = \"") + *effort + QStringLiteral("\"\n");
    for (const QString& path : globalSkillPaths) {
        out += QStringLiteral("\n[[skills.config]]\npath = \"") + escapeCodexTomlString(path) +
               QStringLiteral("\"\nenabled = false\n");
    }
    if (allowOwnerCapabilities) {
        const QString sections = extractSections(ownerText);
        if (!sections.isEmpty()) out += QStringLiteral("\n# --- host capabilities, granted by the owner ---\n") + sections;
    }
    return out;
}

QString CodexControlledHome::extractSections(const QString& ownerText) {
    QString out;
    bool copying = false;
    for (const QString& line : ownerText.split(u'\n')) {
        const QString leading = QString(line).remove(QRegularExpression(QStringLiteral("^\\s+")));
        if (leading.startsWith(u'[')) {
            QString name = line.trimmed();
            while (name.startsWith(u'[')) name.remove(0, 1);
            const qsizetype close = name.indexOf(u']');
            if (close >= 0) name.truncate(close);
            name = name.trimmed();
            const qsizetype dot = name.indexOf(u'.');
            const QString root = (dot >= 0 ? name.left(dot) : name).trimmed();
            copying = kCodexCopiedSectionRoots.contains(root) && name != QStringLiteral("mcp_servers.ostrel") &&
                      !name.startsWith(QStringLiteral("mcp_servers.ostrel."));
        }
        if (!copying) continue;
        QString kept = line;
        while (!kept.isEmpty() && kept.back().isSpace()) kept.chop(1);
        out += kept + u'\n';
    }
    return out;
}

QCoro::Task<std::optional<QString>> CodexControlledHome::ensure(bool allowOwnerCapabilities,
                                                                CodexSkillTexts ostrelSkills) {
    const std::optional<QString> owner = ownerHome(m_env);
    if (!owner) co_return std::nullopt;
    CodexHomeJob job{.home = homeFolder(allowOwnerCapabilities),
                     .ownerHome = *owner,
                     .allowOwnerCapabilities = allowOwnerCapabilities,
                     .skills = std::move(ostrelSkills),
                     .globalSkillPaths = globalSkillPaths(m_env)};
    // Two turns preparing the same folder at once would interleave their links and writes.
    TurnQueue& queue = codexHomeQueue(job.home);
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    QFuture<std::optional<QString>> working = QtConcurrent::run(&prepareCodexHome, job);
    std::optional<QString> prepared = co_await working;
    co_return prepared;
}

}  // namespace ostrel
