/*
 * Creates, refreshes, reads and rewrites the files of a workspace's ostrel folder. Writes all end
 * in replaceWorkspaceFile, which has makeWorkspaceFolder check the parent folder before the file
 * is replaced, and workspace files are read through readWorkspaceText. ensureScaffold follows two
 * policies: app-owned files are compared and rewritten when they differ, while owner files are
 * written once and then left alone. The public coroutines contain no co_await, so the file work
 * runs straight through on the calling thread, and an exception reaches the caller when it awaits
 * the task.
 */
#include "app/features/local_agents/logic/ostrel_dir.h"

#include "app/features/local_agents/logic/channel/permissions_file.h"
#include "app/framework/io/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>

namespace ostrel {

namespace {

// Every entry gets a line feed, the last one too, so the text ends with a newline and an empty
// entry becomes a blank line: {"a", "", "b"} gives "a\n\nb\n".
QString joinWorkspaceLines(std::initializer_list<const char16_t*> lines) {
    QString text;
    for (const char16_t* line : lines) text += QString::fromUtf16(line) + QLatin1Char('\n');
    return text;
}

// Not written to disk here: it feeds personaTemplateLines, so an agent.md still holding this text
// is recognised as untouched. Changing a heading or a quoted line here would make such a file
// count as a real persona.
const QString& legacyPersonaTemplate() {
    static const QString text = joinWorkspaceLines({
        u"# 这个项目的 Agent",
        u"",
        u"> 这个文件会被追加进 agent 的 system prompt。它是**这个项目**的 agent 人设与工作方式，",
        u"> 跟着仓库走 —— 同事 clone 下来得到同一个 agent。凭据不在这里（在 Ostrel 自己的",
        u"> 应用支持目录），这个目录可以安全提交。",
        u"",
        u"## 我是谁",
        u"",
        u"（写这个 agent 在本项目里的角色。例：我是这个仓库的常驻工程师，熟悉它的架构和历史。）",
        u"",
        u"## 怎么工作",
        u"",
        u"- （例：回答代码问题前先看实际代码，不要凭印象。）",
        u"- （例：改动前先说影响面。）",
        u"",
        u"## 边界",
        u"",
        u"- （例：不要直接推送到远端；改完让我 review。）",
    });
    return text;
}

// Written once by ensureScaffold, so a change to this text reaches only workspaces that have no
// README.md yet.
const QString& workspaceReadmeText() {
    static const QString text = joinWorkspaceLines({
        u"# ostrel/",
        u"",
        u"这个项目作为一个 Ostrel agent 运行时的**可版本化配置**（由 Ostrel 桌面端生成）。",
        u"",
        u"**它是明文目录，不是隐藏的点目录** —— 这里面是你的资产：你写的人设，以及 agent",
        u"攒下来的记忆。藏起来你就不会去看、不会去改、也不会记得备份它。",
        u"",
        u"| 路径 | 归谁 | 更新方式 |",
        u"|---|---|---|",
        u"| `agent.md` | **你** | 只创建一次，我们永不改写。改它就是改 agent 性格 |",
        u"| `memory/owner.md` `users/` `groups/` | **你 / agent** | 同上。agent 自己维护 |",
        u"| `memory/conversations/` | **Ostrel** | 对话原文 + 收发过的文件，**每轮自动追加**。这是 agent 记忆的底层 |",
        u"| `skills/ostrel-*` | **Ostrel** | 描述的是我们提供的能力面，**每次启动按当前版本刷新** |",
        u"| `skills/` 下其它名字 | **你** | 自己加的技能，我们永不触碰 |",
        u"",
        u"`skills/ostrel-*` 之所以归我们刷新：它描述的是随 app 版本变化的能力面。写一次就不管，",
        u"会让早期建的项目永远学不到后来才有的能力，还照着一个已经变了的界面行事。",
        u"",
        u"`memory/conversations/` 是 agent 真正的记忆：一个对话一个目录、按月分片，收发过的文件",
        u"存在各自的 `files/` 下。**删掉它 agent 就真的忘了**——正文不在别处留副本。",
        u"",
        u"**凭据不在这里。** 但 `memory/` 里有关于具体人的私人信息，以及逐字的聊天记录，所以我们",
        u"生成了一份 `.gitignore` 把整个 `memory/` 排掉 —— 默认不进版本库。想让它进（比如只有你",
        u"自己用的私有仓库），删掉那一行即可；那份文件我们只创建一次，之后不再碰。",
    });
    return text;
}

// The file lands in the ostrel folder itself, so the pattern is relative to that folder and does
// not touch a memory folder elsewhere in the owner's project.
const QString& workspaceGitignoreText() {
    static const QString text = joinWorkspaceLines({
        u"# Ostrel agent 的记忆：关于具体人的笔记 + 逐字对话原文 + 收发过的文件。",
        u"# 默认不进版本库。想提交就删掉下面这行（这份文件我们只创建一次，之后不再改）。",
        u"memory/",
    });
    return text;
}

// refreshScaffoldFile compares this text with the file in full, so any change here, even in
// spacing, rewrites the manifest in a workspace the next time ensureScaffold runs.
const QString& workspacePluginManifest() {
    static const QString text = QStringLiteral(
        "{\n"
        "  \"name\": \"ostrel\",\n"
        "  \"description\": \"Platform conventions and capability boundaries for running this project as a Ostrel "
        "agent. Generated and maintained by Ostrel.\",\n"
        "  \"version\": \"1.0.0\"\n"
        "}\n");
    return text;
}

/// The app's skills: relative path and the resource holding the whole file.
struct WorkspaceSkillFile {
    // Path below the ostrel folder, also used as the name reported in the list of written files.
    // Both strings are read as Latin-1, so they have to stay within it.
    const char* relativePath;
    const char* resource;
};
// The table's order is the order of writing and reporting. Taking an entry out stops its refresh
// but leaves the file in existing workspaces, since ensureScaffold deletes nothing.
constexpr WorkspaceSkillFile kWorkspaceSkillFiles[] = {
    {"skills/ostrel-core/SKILL.md", ":/ostrel/agent_skills/ostrel-core.md"},
    {"skills/ostrel-memory/SKILL.md", ":/ostrel/agent_skills/ostrel-memory.md"},
    {"skills/ostrel-ask/SKILL.md", ":/ostrel/agent_skills/ostrel-ask.md"},
    {"skills/ostrel-glimlet/SKILL.md", ":/ostrel/agent_skills/ostrel-glimlet.md"},
};

// The pair \r\n comes first in the pattern so that it counts as one break: "a\r\nb" gives two
// lines, where a match on \r first would give an empty third one between them.
QStringList splitWorkspaceLines(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|\\r|\\n"));
    return text.split(breaks);
}

// The trimmed, non-blank lines of both templates in one set, built on first use. Because it is a
// set, isTemplateOnly accepts template lines in any order, repeated, or mixed from the two
// languages.
const QSet<QString>& personaTemplateLines() {
    static const QSet<QString> lines = [] {
        QSet<QString> set;
        for (const QString* text : {&OstrelDir::personaTemplate(), &legacyPersonaTemplate()}) {
            for (const QString& line : splitWorkspaceLines(*text)) {
                const QString trimmed = line.trimmed();
                if (!trimmed.isEmpty()) set.insert(trimmed);
            }
        }
        return set;
    }();
    return lines;
}

// A resource that cannot be opened throws, which ends ensureScaffold at that skill; files written
// before it stay in place.
QString readSkillResource(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) throw OstrelDirException(QStringLiteral("missing resource ") + file.fileName());
    return QString::fromUtf8(file.readAll());
}

/// Only regular files (also behind a link) are read: a pipe or a device planted in a cloned
/// project would otherwise block the UI thread or never end.
QString readWorkspaceText(const QString& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file passes. A failing stat is not reported here:
    // the open below then fails too and supplies the reason.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw OstrelDirException(QStringLiteral("not a regular file: ") + path);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw OstrelDirException(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
    }
    return QString::fromUtf8(file.readAll());
}

// Both paths must already be canonical, as this compares text only. The added slash keeps a
// sibling out: "/w/app2" is not inside "/w/app", while "/w/app/ostrel" is. An empty path, which Qt
// gives for something that does not exist, counts as outside.
bool workspacePathInside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

/// Creates `folder` and its missing parents inside the workspace. Folders on the way that lead
/// out of it (a link planted by a cloned project) are refused before anything is made there.
void makeWorkspaceFolder(const QString& root, const QString& folder) {
    // Links in the root are resolved first, so a workspace that is itself reached through a link
    // still matches the resolved folders below it.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty()) throw OstrelDirException(QStringLiteral("the workspace folder does not exist: ") + root);
    const auto refuseOutside = [&](const QString& existing) {
        if (!workspacePathInside(QFileInfo(existing).canonicalFilePath(), realRoot)) {
            throw OstrelDirException(QStringLiteral("refusing to write outside the workspace: ") + folder);
        }
    };
    QString existing = folder;
    // Climbs to the nearest ancestor that exists, since a missing folder has no canonical path to
    // check. With only /w/app present, /w/app/ostrel/memory/users climbs three steps to /w/app.
    // The second condition ends the loop at the file system's root, whose parent is itself.
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing) {
        existing = QFileInfo(existing).absolutePath();
    }
    refuseOutside(existing);
    if (!QDir().mkpath(folder)) throw OstrelDirException(QStringLiteral("cannot create folder ") + folder);
    // Checked again on the finished folder, which now has a canonical path of its own, so a link
    // that turned up on the way since the first check is noticed before a file is written there.
    refuseOutside(folder);
}

/// Writes `relativePath` under the workspace's "ostrel" folder through a temporary file renamed
/// over it, so a crash or a full disk never leaves the owner's file cut short, and a symbolic link
/// at the path is replaced rather than followed.
void replaceWorkspaceFile(const QString& root, const QString& relativePath, const QString& text) {
    const QString path = OstrelDir::pathFor(root) + QLatin1Char('/') + relativePath;
    makeWorkspaceFolder(root, QFileInfo(path).absolutePath());
    // The owner's own file keeps its mode; a link or a new file gets an ordinary project file's.
    int mode = 0644;
    struct stat info {};
    // lstat looks at the entry itself, so a link does not pass on its target's mode. The mask
    // drops the file type and keeps the permission bits: 0100600 becomes 0600.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)) mode = int(info.st_mode & 07777);
    QString error;
    if (!writeFileAtomically(path, text.toUtf8(), &error, mode)) throw OstrelDirException(error);
}

QString workspaceFile(const QString& root, const QString& relativePath) {
    return OstrelDir::pathFor(root) + QLatin1Char('/') + relativePath;
}

// An existing file is kept whatever it holds, even when empty. A link whose target is missing
// counts as absent here and is replaced by a regular file. The path is reported only after the
// write succeeded, as a failure throws first.
void writeScaffoldFileOnce(const QString& root, const QString& relativePath, const QString& text, QStringList& written) {
    if (QFileInfo::exists(workspaceFile(root, relativePath))) return;
    replaceWorkspaceFile(root, relativePath, text);
    written << relativePath;
}

/// A link at the path is never read: it may point at a device or a pipe that never ends.
void refreshScaffoldFile(const QString& root, const QString& relativePath, const QString& text, QStringList& written) {
    const QString path = workspaceFile(root, relativePath);
    struct stat info {};
    // lstat succeeds for a link as well, so a link counts as existing, skips the comparison below,
    // and is replaced and reported with " (updated)". A regular file with equal text returns
    // early, which leaves its timestamp alone and keeps it out of the report.
    const bool existed = ::lstat(QFile::encodeName(path).constData(), &info) == 0;
    if (existed && S_ISREG(info.st_mode) && readWorkspaceText(path) == text) return;
    replaceWorkspaceFile(root, relativePath, text);
    written << (existed ? relativePath + QStringLiteral(" (updated)") : relativePath);
}

// Shared by readScheduleSource and readSchedule, so a workspace without schedule.md is parsed from
// the same template text that an editor would be shown.
QString scheduleSourceOf(const QString& root) {
    const QString path = workspaceFile(root, QStringLiteral("schedule.md"));
    if (!QFileInfo::exists(path)) return OstrelDir::scheduleTemplate();
    return readWorkspaceText(path);
}

// An unreadable file throws instead of passing for an empty one. addPermission relies on this:
// with an empty set it would replace the file and drop the earlier grants.
QSet<QString> permissionsOf(const QString& root) {
    const QString path = workspaceFile(root, QStringLiteral("permissions.md"));
    if (!QFileInfo::exists(path)) return {};
    return parsePermissionsFile(readWorkspaceText(path));
}

}  // namespace

// One text with three uses: ensureScaffold writes it, readPersonaSource returns it for a missing
// file, and isTemplateOnly recognises its lines. When the wording changes, the former lines must
// stay known to personaTemplateLines, or untouched files with them start to count as personas.
const QString& OstrelDir::personaTemplate() {
    static const QString text = joinWorkspaceLines({
        u"# Agent",
        u"",
        u"<!-- Appended to this agent's system prompt. Write who it is and how it works.",
        u"     Lives with this folder — the agent goes where the folder goes. -->",
        u"",
        u"## Who I am",
        u"",
        u"(e.g. A patient research assistant. I know this project and the people in it.)",
        u"",
        u"## How I work",
        u"",
        u"- (e.g. Answer from what's in the files, not from memory.)",
        u"- (e.g. Ask before doing anything that can't be undone.)",
    });
    return text;
}

// The example entry opens with "(" instead of "-", so it does not have the form that the comment
// above it describes as a schedule line.
const QString& OstrelDir::scheduleTemplate() {
    static const QString text = joinWorkspaceLines({
        u"# Schedule",
        u"",
        u"<!-- Lines like `- HH:MM <repeat> · <what>` are read by Ostrel; every",
        u"     other line is left exactly as you wrote it.",
        u"     Repeat: daily / weekdays / weekends / mon … sun",
        u"     A one-off carries its date and deletes itself once it has run:",
        u"     `- YYYY-MM-DD HH:MM once · <what>` -->",
        u"",
        u"(e.g. - 09:00 daily · Summarise what the group talked about yesterday)",
        u"",
        u"## On waking",
        u"",
        u"(e.g. Check whether anyone mentioned me. Stay quiet unless it matters.)",
    });
    return text;
}

QString OstrelDir::pathFor(const QString& root) { return root + QStringLiteral("/ostrel"); }

QString OstrelDir::legacyPathFor(const QString& root) { return root + QStringLiteral("/.ostrel"); }

QCoro::Task<QStringList> OstrelDir::ensureScaffold(QString root) {
    const QString legacy = legacyPathFor(root);
    const QString current = pathFor(root);
    // The move has to come before any write, because the first write creates the new folder and
    // the condition would then never hold. When both folders exist, the old one is left as it is.
    if (QFileInfo::exists(legacy) && !QFileInfo::exists(current)) QDir().rename(legacy, current);

    QStringList written;
    refreshScaffoldFile(root, QStringLiteral(".claude-plugin/plugin.json"), workspacePluginManifest(), written);
    for (const WorkspaceSkillFile& skill : kWorkspaceSkillFiles) {
        refreshScaffoldFile(root, QString::fromLatin1(skill.relativePath), readSkillResource(skill.resource), written);
    }
    writeScaffoldFileOnce(root, QStringLiteral("agent.md"), personaTemplate(), written);
    writeScaffoldFileOnce(root, QStringLiteral("schedule.md"), scheduleTemplate(), written);
    writeScaffoldFileOnce(root, QStringLiteral("README.md"), workspaceReadmeText(), written);
    writeScaffoldFileOnce(root, QStringLiteral(".gitignore"), workspaceGitignoreText(), written);
    // These calls also run when the folders exist, where they just repeat the check that the
    // folders lie inside the workspace. Folders are not added to the returned list.
    for (const char* folder : {"memory/users", "memory/groups", "memory/conversations"}) {
        makeWorkspaceFolder(root, workspaceFile(root, QString::fromLatin1(folder)));
    }
    co_return written;
}

QCoro::Task<std::optional<QString>> OstrelDir::readPersona(QString root) {
    const QString path = workspaceFile(root, QStringLiteral("agent.md"));
    if (!QFileInfo::exists(path)) co_return std::nullopt;
    const QString text = readWorkspaceText(path);
    if (isTemplateOnly(text)) co_return std::nullopt;
    co_return text.trimmed();
}

QCoro::Task<QString> OstrelDir::readPersonaSource(QString root) {
    const QString path = workspaceFile(root, QStringLiteral("agent.md"));
    if (!QFileInfo::exists(path)) co_return personaTemplate();
    co_return readWorkspaceText(path);
}

// The text is stored as given. An empty text leaves an empty agent.md, which ensureScaffold does
// not fill again and which readPersona reports as no persona.
QCoro::Task<void> OstrelDir::writePersona(QString root, QString text) {
    replaceWorkspaceFile(root, QStringLiteral("agent.md"), text);
    co_return;
}

bool OstrelDir::isTemplateOnly(const QString& text) {
    const QSet<QString>& known = personaTemplateLines();
    for (const QString& line : splitWorkspaceLines(text)) {
        QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || known.contains(trimmed)) continue;
        // The dash is removed so that a bulleted example is judged by its content: "- (e.g. x)"
        // becomes "(e.g. x)" and is skipped, a lone "-" is skipped, and "- Be brief" becomes "Be
        // brief", which makes the text a persona.
        if (trimmed.startsWith(QLatin1Char('-'))) {
            trimmed = trimmed.mid(1).trimmed();
            if (trimmed.isEmpty()) continue;
        }
        // 0xFF08 is the full-width opening parenthesis used in the Chinese template. The opening
        // character alone decides, so examples whose wording was changed are still skipped.
        if (trimmed.startsWith(QChar(0xFF08)) || trimmed.startsWith(QLatin1Char('('))) continue;
        return false;
    }
    return true;
}

QCoro::Task<QString> OstrelDir::readScheduleSource(QString root) { co_return scheduleSourceOf(root); }

QCoro::Task<AgentSchedule> OstrelDir::readSchedule(QString root) {
    co_return AgentSchedule::parse(scheduleSourceOf(root));
}

QCoro::Task<void> OstrelDir::writeSchedule(QString root, QString text) {
    replaceWorkspaceFile(root, QStringLiteral("schedule.md"), text);
    co_return;
}

QCoro::Task<QSet<QString>> OstrelDir::readPermissions(QString root) { co_return permissionsOf(root); }

// Reading, adding and writing happen without a suspension, so two calls on one thread cannot lose
// each other's key. The file is rendered anew from the set, so nothing but the grants carries
// over.
QCoro::Task<void> OstrelDir::addPermission(QString root, QString key) {
    QSet<QString> grants = permissionsOf(root);
    if (grants.contains(key)) co_return;
    grants.insert(key);
    replaceWorkspaceFile(root, QStringLiteral("permissions.md"), renderPermissionsFile(grants));
}

}  // namespace ostrel
