/*
 * Runs the scaffold, persona, schedule and permission functions of a project's Ostrel folder
 * against real files in a temporary directory. The scaffold restores generated files on each run
 * but leaves existing files of the owner alone, and the tests change files between runs to tell
 * the two apart. Further tests put pipes, devices and symbolic links where plain files or folders
 * belong, since reads must not hang and writes must stay inside the project.
 */
#include "app/features/local_agents/logic/ostrel_dir.h"

#include "app/features/local_agents/logic/channel/permissions_file.h"
#include "app/framework/async/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

class OstrelDirTest : public ::testing::Test {
protected:
    // The project sits one level below the temporary directory, so tests can place files beside it
    // that count as outside the workspace and are still removed at the end.
    QString root() const { return m_dir.path() + QStringLiteral("/project"); }
    QString inFolder(const QString& relative) const { return OstrelDir::pathFor(root()) + QLatin1Char('/') + relative; }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(root())); }

    // A file that cannot be opened reads as a marker text, so a missing file never passes for an
    // empty one in a comparison.
    static QString read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<unreadable>");
        return QString::fromUtf8(file.readAll());
    }
    // Creates missing parent folders first, which lets a test plant a file before the scaffold has
    // run.
    static void write(const QString& path, const QString& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    // Returns what the run wrote, as paths relative to the folder. An existing file that was
    // rewritten carries the suffix " (updated)", and an empty list means nothing was touched.
    QStringList scaffold() { return runTask(OstrelDir::ensureScaffold(root())); }

    QTemporaryDir m_dir;
};

// The order matters, because the report is compared as a list.
const QStringList kFullScaffold = {
    ".claude-plugin/plugin.json",    "skills/ostrel-core/SKILL.md", "skills/ostrel-memory/SKILL.md",
    "skills/ostrel-ask/SKILL.md",    "skills/ostrel-glimlet/SKILL.md", "agent.md",
    "schedule.md",                   "README.md",                      ".gitignore",
};

TEST_F(OstrelDirTest, scaffold_writes_everything_once_then_nothing) {
    EXPECT_EQ(scaffold(), kFullScaffold);
    EXPECT_EQ(scaffold(), QStringList()) << "a second run writes nothing";

    EXPECT_EQ(read(inFolder(".claude-plugin/plugin.json")),
              QStringLiteral("{\n  \"name\": \"ostrel\",\n  \"description\": \"Platform conventions and capability "
                             "boundaries for running this project as a Ostrel agent. Generated and maintained by "
                             "Ostrel.\",\n  \"version\": \"1.0.0\"\n}\n"));
    EXPECT_EQ(read(inFolder("agent.md")), OstrelDir::personaTemplate());
    EXPECT_EQ(read(inFolder("schedule.md")), OstrelDir::scheduleTemplate());
    EXPECT_TRUE(read(inFolder(".gitignore")).endsWith(QStringLiteral("\nmemory/\n")));
    // The memory folders are created as well, but the report names only files, so they need a
    // check of their own.
    for (const char* folder : {"memory/users", "memory/groups", "memory/conversations"}) {
        EXPECT_TRUE(QFileInfo(inFolder(folder)).isDir()) << folder;
    }
    struct Skill {
        const char* path;
        const char* front;
    };
    // The version is part of the expected front matter, so raising a skill's version means
    // changing it here too.
    for (const Skill& skill : {Skill{"skills/ostrel-core/SKILL.md", "---\nname: ostrel-core\nversion: 1.4.0\n"},
                               Skill{"skills/ostrel-memory/SKILL.md", "---\nname: ostrel-memory\nversion: 1.1.0\n"},
                               Skill{"skills/ostrel-ask/SKILL.md", "---\nname: ostrel-ask\nversion: 1.0.0\n"},
                               Skill{"skills/ostrel-glimlet/SKILL.md", "---\nname: ostrel-glimlet\nversion: 1.0.0\n"}}) {
        EXPECT_TRUE(read(inFolder(skill.path)).startsWith(QString::fromUtf8(skill.front))) << skill.path;
    }
    // No temporary file may stay behind at the top of the folder. Hidden ones are included in the
    // search, as their names may start with a dot.
    EXPECT_TRUE(QDir(OstrelDir::pathFor(root())).entryList({"*.tmp*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// Agent programs find their way through the skills by these headings; other wording is free.
TEST_F(OstrelDirTest, skill_files_keep_their_headings) {
    scaffold();
    struct Skill {
        const char* path;
        QStringList headings;
    };
    const QList<Skill> skills = {
        {"skills/ostrel-core/SKILL.md",
         {"# Ostrel conventions", "## When to Use", "## Prerequisites", "## Quick Reference", "## Procedure",
          "### Deciding whether to speak", "### When the other party is an agent", "### Sending things",
          "### Somebody sent you a voice message", "### Reading web pages", "### Addressing people and reacting",
          "### Things the owner must approve", "### Doing things on your own", "### Moments are public speech",
          "### When somebody answers your moment", "### Commands wait for the owner",
          "### Your commands run under Ostrel's name", "## Pitfalls", "## Verification"}},
        {"skills/ostrel-memory/SKILL.md",
         {"# Memory: filed by \"who + where\"", "## When to Use", "## Prerequisites", "## Quick Reference",
          "## Procedure", "### Recalling", "### Writing", "## Pitfalls", "## Verification"}},
        {"skills/ostrel-ask/SKILL.md",
         {"# Think before you interrupt the owner", "## When to Use", "## Prerequisites", "## Quick Reference",
          "## Procedure", "### Judge it yourself first", "### How to ask", "### After they answer",
          "### While a command waits for approval", "## Pitfalls", "## Verification"}},
        {"skills/ostrel-glimlet/SKILL.md",
         {"# Hosting a glimlet", "## What a glimlet actually is", "## When to Use",
          "## Prerequisites — check first, stop if unmet", "## Quick Reference", "## Procedure",
          "### Building the page", "### Serving it — and making it outlive this turn", "### Publishing it",
          "### Registering it", "### Handing it over — put the URL in your message", "## Pitfalls",
          "## Verification"}},
    };
    for (const Skill& skill : skills) {
        QStringList headings;
        // Takes each line that starts with "#", at any level, in file order. Comparing whole lists
        // catches a heading that was added, moved or reworded as well as a missing one. A "#" line
        // inside a code block would count too.
        for (const QString& line : read(inFolder(skill.path)).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('#'))) headings << line;
        }
        EXPECT_EQ(headings, skill.headings) << skill.path;
    }
}

// One skill is edited and one deleted, the persona is edited and the README deleted, so a single
// run shows each outcome: restored, written again, kept and written again.
TEST_F(OstrelDirTest, refreshed_files_come_back_but_owner_files_are_kept) {
    scaffold();
    const QString skill = read(inFolder("skills/ostrel-ask/SKILL.md"));
    write(inFolder("skills/ostrel-ask/SKILL.md"), QStringLiteral("edited by hand"));
    QFile::remove(inFolder("skills/ostrel-core/SKILL.md"));
    write(inFolder("agent.md"), QStringLiteral("# Mine"));
    QFile::remove(inFolder("README.md"));

    // The report follows the scaffold's own order, not the order of the changes above. A deleted
    // file comes back without the suffix; only the overwritten one is marked as updated.
    EXPECT_EQ(scaffold(), (QStringList{"skills/ostrel-core/SKILL.md", "skills/ostrel-ask/SKILL.md (updated)", "README.md"}));
    EXPECT_EQ(read(inFolder("skills/ostrel-ask/SKILL.md")), skill);
    EXPECT_EQ(read(inFolder("agent.md")), QStringLiteral("# Mine"));
}

// A legacy folder is taken over while the new folder does not exist yet. Once both exist, neither
// may overwrite the other.
TEST_F(OstrelDirTest, legacy_folder_moves_only_when_alone) {
    write(OstrelDir::legacyPathFor(root()) + QStringLiteral("/agent.md"), QStringLiteral("old persona"));
    const QStringList written = scaffold();
    // The moved persona is already in place when the files are written, so the template must not
    // replace it or appear in the report.
    EXPECT_FALSE(written.contains(QStringLiteral("agent.md")));
    EXPECT_EQ(read(inFolder("agent.md")), QStringLiteral("old persona"));
    EXPECT_FALSE(QFileInfo::exists(OstrelDir::legacyPathFor(root())));

    // The legacy folder is created a second time, now beside an existing new one; both personas
    // must keep their own text.
    write(OstrelDir::legacyPathFor(root()) + QStringLiteral("/agent.md"), QStringLiteral("second legacy"));
    EXPECT_EQ(scaffold(), QStringList());
    EXPECT_EQ(read(OstrelDir::legacyPathFor(root()) + QStringLiteral("/agent.md")), QStringLiteral("second legacy"));
    EXPECT_EQ(read(inFolder("agent.md")), QStringLiteral("old persona"));
}

// Separates two reads: readPersona() gives the text an agent should get, or none, while
// readPersonaSource() gives the file as it stands, or the template when there is no file.
TEST_F(OstrelDirTest, persona_is_none_until_something_real_is_written) {
    EXPECT_FALSE(runTask(OstrelDir::readPersona(root()))) << "no file";
    EXPECT_EQ(runTask(OstrelDir::readPersonaSource(root())), OstrelDir::personaTemplate());

    // An untouched copy of this earlier template must count as no persona, just like the current
    // one; otherwise its placeholder lines would be taken for instructions.
    const QString legacyTemplate = QStringLiteral(
        "# 这个项目的 Agent\n\n"
        "> 这个文件会被追加进 agent 的 system prompt。它是**这个项目**的 agent 人设与工作方式，\n"
        "> 跟着仓库走 —— 同事 clone 下来得到同一个 agent。凭据不在这里（在 Ostrel 自己的\n"
        "> 应用支持目录），这个目录可以安全提交。\n\n## 我是谁\n\n"
        "（写这个 agent 在本项目里的角色。例：我是这个仓库的常驻工程师，熟悉它的架构和历史。）\n\n## 怎么工作\n\n"
        "- （例：回答代码问题前先看实际代码，不要凭印象。）\n- （例：改动前先说影响面。）\n\n## 边界\n\n"
        "- （例：不要直接推送到远端；改完让我 review。）\n");
    struct Case {
        const char* name;
        QString text;
        std::optional<QString> persona;
    };
    // Blank lines, empty bullets, the template's headings and lines wholly in parentheses, ASCII
    // or full-width, do not count as content. One real line is enough to return the complete file,
    // trimmed, and not just that line. A heading the owner made up, such as "# Research buddy",
    // counts as real.
    const QList<Case> cases = {
        {"the template", OstrelDir::personaTemplate(), std::nullopt},
        {"the earlier template", legacyTemplate, std::nullopt},
        {"headings and examples", QStringLiteral("## Who I am\r\n\r\n(my own example)\n-   \n-  （例子）\n## How I work\n"),
         std::nullopt},
        {"one real line", OstrelDir::personaTemplate() + QStringLiteral("- Answer in French.\n\n"),
         OstrelDir::personaTemplate().trimmed() + QStringLiteral("\n- Answer in French.")},
        {"a heading of its own", QStringLiteral("  # Research buddy  \n"), QStringLiteral("# Research buddy")},
    };
    for (const Case& c : cases) {
        // Each write replaces the text of the case before. The source must come back unchanged,
        // including line endings and outer spaces, even where the persona is trimmed or none.
        runTask(OstrelDir::writePersona(root(), c.text));
        EXPECT_EQ(runTask(OstrelDir::readPersona(root())), c.persona) << c.name;
        EXPECT_EQ(runTask(OstrelDir::readPersonaSource(root())), c.text) << c.name;
    }
}

TEST_F(OstrelDirTest, schedule_reads_the_template_when_missing) {
    EXPECT_EQ(runTask(OstrelDir::readScheduleSource(root())), OstrelDir::scheduleTemplate());
    // No scaffold has run in this test, so the write also has to create the folder.
    runTask(OstrelDir::writeSchedule(root(), QStringLiteral("- 09:00 daily · x\n")));
    const AgentSchedule schedule = runTask(OstrelDir::readSchedule(root()));
    ASSERT_EQ(schedule.entries.size(), 1);
    // The text after the middle dot is what the entry should do; "- 09:00 daily · x" gives "x".
    EXPECT_EQ(schedule.entries[0].what, QStringLiteral("x"));
}

// Replaces two known files with things that open like files but never deliver an end. The reads
// must refuse them by type before reading.
TEST_F(OstrelDirTest, files_that_are_not_regular_are_refused_instead_of_read) {
    scaffold();
    const QString schedule = inFolder("schedule.md");
    QFile::remove(schedule);
    // Opening a pipe for reading waits until somebody opens it for writing, and nobody does here,
    // so a missing type check would show as a hanging test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(schedule).constData(), 0600), 0);
    EXPECT_THROW(runTask(OstrelDir::readSchedule(root())), OstrelDirException) << "a pipe would block for ever";

    const QString persona = inFolder("agent.md");
    QFile::remove(persona);
    // The link itself looks harmless; the check has to look at its target, which supplies zero
    // bytes without end.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), persona));
    EXPECT_THROW(runTask(OstrelDir::readPersona(root())), OstrelDirException) << "a device never ends";
}

TEST_F(OstrelDirTest, permissions_are_added_once) {
    // No permissions file exists yet, which means no grants and is not an error.
    EXPECT_TRUE(runTask(OstrelDir::readPermissions(root())).isEmpty());
    runTask(OstrelDir::addPermission(root(), QStringLiteral("Bash:npm")));
    runTask(OstrelDir::addPermission(root(), QStringLiteral("Bash:git")));
    EXPECT_EQ(runTask(OstrelDir::readPermissions(root())), (QSet<QString>{"Bash:npm", "Bash:git"}));
    // The npm key was added first but is listed second, so the file is sorted and does not follow
    // the order of the grants.
    EXPECT_TRUE(read(inFolder("permissions.md")).endsWith(QStringLiteral("\n\n- `Bash:git`\n- `Bash:npm`\n")));

    // The notes and the "*" bullet would not survive a fresh rendering, so identical text
    // afterwards proves that the file was not written at all.
    const QString handWritten = QStringLiteral("my own notes\n* `Bash:npm`\n");
    write(inFolder("permissions.md"), handWritten);
    runTask(OstrelDir::addPermission(root(), QStringLiteral("Bash:npm")));
    EXPECT_EQ(read(inFolder("permissions.md")), handWritten) << "a present key leaves the file untouched";
}

// A rewrite must replace the directory entry instead of writing through it, and still carry over
// the permission bits of a regular file.
TEST_F(OstrelDirTest, writes_replace_links_and_keep_modes) {
    scaffold();
    const QString outside = m_dir.path() + QStringLiteral("/shell-profile");
    write(outside, QStringLiteral("export PATH=/usr/bin\n"));
    const QString skill = inFolder("skills/ostrel-memory/SKILL.md");
    QFile::remove(skill);
    ASSERT_TRUE(QFile::link(outside, skill));

    // Read through the link, the content differs from the generated skill, so the run reports an
    // update and puts a regular file in the link's place.
    EXPECT_EQ(scaffold(), QStringList{"skills/ostrel-memory/SKILL.md (updated)"});
    EXPECT_FALSE(QFileInfo(skill).isSymLink());
    EXPECT_TRUE(read(skill).startsWith(QStringLiteral("---\nname: ostrel-memory\n")));
    EXPECT_EQ(read(outside), QStringLiteral("export PATH=/usr/bin\n")) << "the link's target is unchanged";

    const QString schedule = inFolder("schedule.md");
    // 0640 differs from the modes a new file usually gets, 0644 or 0600, so finding it afterwards
    // shows that it was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(schedule).constData(), 0640), 0);
    runTask(OstrelDir::writeSchedule(root(), QStringLiteral("new\n")));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(schedule).constData(), &info), 0);
    // st_mode also holds the file type; without the mask a regular file would compare as 0100640.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read(schedule), QStringLiteral("new\n"));
}

// Here a folder is the link and not the file, so replacing the last path entry is no protection.
// The scaffold has to notice a linked folder on the way, directly below its own folder or one
// level deeper, and stop.
TEST_F(OstrelDirTest, a_linked_folder_never_leads_writes_out_of_the_workspace) {
    for (const char* linked : {"skills", "memory", "skills/ostrel-ask"}) {
        // Each case gets its own project, so a link left by one cannot affect the next;
        // "skills/ostrel-ask" becomes "linked-skills-ostrel-ask".
        const QString project = m_dir.path() + QStringLiteral("/linked-") + QString::fromLatin1(linked).replace('/', '-');
        const QString outside = project + QStringLiteral("-outside");
        ASSERT_TRUE(QDir().mkpath(outside));
        const QString link = OstrelDir::pathFor(project) + QLatin1Char('/') + QString::fromLatin1(linked);
        // Creates just the real folders above the link; for "skills/ostrel-ask" that includes a
        // real "skills" folder.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).absolutePath()));
        ASSERT_TRUE(QFile::link(outside, link));
        EXPECT_THROW(runTask(OstrelDir::ensureScaffold(project)), OstrelDirException) << linked;
        // Hidden entries are listed too, so a temporary file written before the refusal would be
        // noticed.
        EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty()) << linked;
    }
}

TEST(PermissionsFile, parse_and_render) {
    struct Case {
        QString text;
        QSet<QString> keys;
    };
    // A key is a "-" or "*" bullet holding one backquoted text and nothing after it; spaces around
    // and inside the quotes are dropped, so "` Bash:git `" gives "Bash:git". Blank keys, trailing
    // words, a "+" bullet and a missing bullet yield no grant. The last two cases feed rendered
    // text back in, so the file's own introduction must never parse as a key.
    const QList<Case> cases = {
        {QStringLiteral("- `Bash:npm`\n  *   ` Bash:git `\r\n-`Read`\n"), {"Bash:npm", "Bash:git", "Read"}},
        {QStringLiteral("- ``\n- `  `\n-  `a` trailing words\n+ `plus`\n`bare`\n"), {}},
        {renderPermissionsFile({}), {}},
        {renderPermissionsFile({"b", "a"}), {"a", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parsePermissionsFile(c.text), c.keys) << c.text.toStdString();

    const QString empty = renderPermissionsFile({});
    EXPECT_TRUE(empty.startsWith(QStringLiteral("# Allow list\n\nEach line below")));
    EXPECT_TRUE(empty.endsWith(QStringLiteral("that belong only to your own machine.\n\n_(No standing grants yet.)_\n")));
    // Sorting is case-sensitive with capitals first, and "A" and "a" remain two separate keys.
    EXPECT_TRUE(renderPermissionsFile({"b", "A", "a"}).endsWith(QStringLiteral("machine.\n\n- `A`\n- `a`\n- `b`\n")));
}

}  // namespace
}  // namespace ostrel
