/*
 * Checks two things: how the owner's TOML settings are read into CodexOwnerConfig, and how a
 * separate Codex home is prepared from links into the owner's ~/.codex. The fixture lays out an
 * owner home and skill folders under a temporary HOME, and the tests run ensure() to its end and
 * then inspect the folder it returns. A prepared home stays on disk between calls, so within a
 * test the later calls work on what the earlier ones left, and their order matters.
 */
#include "app/core/services/local_agent/codex_home.h"
#include "app/core/services/local_agent/codex_owner_config.h"
#include "app/framework/async/run_task.h"
#include "tests/core/services/local_agent_hosts/host_test_support.h"

#include <QDirIterator>
#include <filesystem>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A file that can't be opened gives an empty string, so the result alone doesn't tell a missing
// file from an empty one.
QString readCodexTestFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// OSTREL_TESTS_DIR has to be a string literal macro, because it is joined to the path by literal
// concatenation at compile time.
QString goldenPath(const QString& name) {
    return QStringLiteral(OSTREL_TESTS_DIR "/core/services/local_agent_hosts/golden/") + name;
}

TEST(CodexOwnerConfigTest, reading_the_owners_file) {
    struct Case {
        const char* name;
        QString text;
        CodexOwnerConfig expected;
        // What isCustomProvider() must answer. In these rows it is true just where the chosen
        // provider has a base_url and isn't "openai".
        bool custom;
    };
    // A value of the wrong kind counts as absent: `model = 5` and an empty effort both leave their
    // fields unset, while `"p" # note` still gives p. With two top-level model lines, 'one' then
    // "two", the result is one, which also shows that both quote styles are read.
    const QList<Case> cases = {
        {"model below a header is not top-level",
         "[profile]\nmodel = \"inner\"\n", {}, false},
        {"first top-level line wins", "# c\nmodel = 'one'\nmodel = \"two\"\n[x]\n", {.model = "one"}, false},
        {"unquoted, empty and commented values",
         "model = 5\nmodel_reasoning_effort = \"\"\nmodel_provider = \"p\" # note\n[model_providers.p]\nbase_url = true\n",
         {.provider = "p"}, false},
        {"openai with an address is not custom",
         "model_provider = \"openai\"\n[model_providers.openai]\nbase_url = \"https://x\"\n",
         {.provider = "openai", .baseUrl = "https://x"}, false},
        {"quoted header parts match",
         "model_provider = \"corp\"\n[model_providers.\"corp\"]\nbase_url = \"https://corp/v1\"\nenv_key = \"CORP_KEY\"\n",
         {.provider = "corp", .baseUrl = "https://corp/v1", .envKey = "CORP_KEY"}, true},
        {"the provider's own name",
         "model_provider = \"corp\"\n[model_providers.corp]\nname = \"Corp Relay\"\nbase_url = \"https://corp/v1\"\n",
         {.provider = "corp", .baseUrl = "https://corp/v1", .providerName = "Corp Relay"}, true},
        {"a provider without base_url is not custom", "model_provider = \"corp\"\n[model_providers.corp]\n",
         {.provider = "corp"}, false},
        {"array tables never match",
         "model_provider = \"corp\"\n[[model_providers.corp]]\nbase_url = \"https://corp\"\n", {.provider = "corp"},
         false},
    };
    for (const Case& c : cases) {
        const CodexOwnerConfig config = CodexOwnerConfig::parse(c.text);
        EXPECT_EQ(config, c.expected) << c.name;
        EXPECT_EQ(config.isCustomProvider(), c.custom) << c.name;
    }
}

// The owner home has sign-in, sessions, browser and skills/.system but no plugins folder, so that
// links made and links left out can both be checked.
class CodexHomeTest : public test::ProgramHostFixture {
protected:
    CodexHomeTest() {
        QDir(owner()).mkpath("sessions");
        QDir(owner()).mkpath("skills/.system");
        QDir(owner()).mkpath("browser");
        writeFile(owner() + "/auth.json", "{}");
        writeFile(owner() + "/config.toml", readCodexTestFile(goldenPath("owner_config.toml")).toUtf8());
        writeFile(home.filePath(".agents/skills/plain/SKILL.md"), "p");
        // The quote in this folder name makes a path that must be escaped when it stands in a
        // double-quoted TOML string.
        writeFile(home.filePath(".agents/skills/a\"b/SKILL.md"), "q");
        QDir(home.path()).mkpath(".agents/skills/no-skill-file");
    }

    static void writeFile(const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }

    QString owner() const { return home.filePath(".codex"); }

    // Each call uses a new CodexControlledHome, so a repeated preparation has to go by what is on
    // disk. The object stays alive until runTask() returns, as the coroutine may still use it.
    std::optional<QString> ensure(bool caps, CodexSkillTexts skills = {}) {
        CodexControlledHome controlled(appEnvironment());
        return runTask(controlled.ensure(caps, std::move(skills)), 30s);
    }

    static QString linkTarget(const QString& path) { return QFileInfo(path).symLinkTarget(); }

    // Hidden is needed for .system to be listed, and Dirs also takes in links that point to
    // folders. Sorting gives a fixed order to compare with, the dot coming before letters.
    QStringList skillFolders(const QString& root) const {
        QStringList names = QDir(root + "/skills").entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        names.sort();
        return names;
    }
};

TEST_F(CodexHomeTest, links_made_renewed_and_refused) {
    const std::optional<QString> made = ensure(false);
    ASSERT_EQ(made, CodexControlledHome::homeFolder(false));
    EXPECT_TRUE(made->startsWith(AppPaths::supportDir() + "/local_agents/"));
    EXPECT_EQ(linkTarget(*made + "/auth.json"), owner() + "/auth.json");
    EXPECT_EQ(linkTarget(*made + "/sessions"), owner() + "/sessions");
    EXPECT_EQ(linkTarget(*made + "/skills/.system"), owner() + "/skills/.system");
    EXPECT_FALSE(QFileInfo::exists(*made + "/browser")) << "only with the owner's capabilities";
    EXPECT_FALSE(QFileInfo(*made + "/plugins").isSymLink()) << "no source, no link";

    const std::optional<QString> caps = ensure(true);
    ASSERT_EQ(caps, CodexControlledHome::homeFolder(true));
    EXPECT_EQ(linkTarget(*caps + "/browser"), owner() + "/browser");

    // A link whose target changed is made again.
    QFile::remove(*made + "/auth.json");
    // elsewhere.json doesn't exist, so this link dangles. An existence check that follows links
    // would take it for missing, though its name is occupied.
    QFile::link(home.filePath("elsewhere.json"), *made + "/auth.json");
    ASSERT_TRUE(ensure(false));
    EXPECT_EQ(linkTarget(*made + "/auth.json"), owner() + "/auth.json");

    // A regular file where a link belongs fails the preparation.
    QFile::remove(*made + "/sessions");
    // The removal above took away just the link, so this plain file lands in the prepared home and
    // the owner's sessions folder isn't touched.
    writeFile(*made + "/sessions", "not a link");
    EXPECT_EQ(ensure(false), std::nullopt);
}

TEST_F(CodexHomeTest, skills_written_and_pruned) {
    const QString root = *ensure(false, {{"ostrel-core", "core v1"}, {"ostrel-memory", "memory"}});
    // Not one of the app's skills, so both later preparations must leave it, while ostrel-memory
    // goes as soon as it is no longer passed in.
    QDir(root).mkpath("skills/mine");
    ASSERT_TRUE(ensure(false, {{"ostrel-core", "core v2"}}));
    EXPECT_EQ(skillFolders(root), (QStringList{".system", "mine", "ostrel-core"}));
    EXPECT_EQ(readCodexTestFile(root + "/skills/ostrel-core/SKILL.md"), "core v2");
    ASSERT_TRUE(ensure(false));
    EXPECT_EQ(skillFolders(root), (QStringList{".system", "mine"})) << "a trial preparation removes every app skill";
    // In the prepared home .system is a link, so a recursive delete that followed it would empty
    // the owner's own folder.
    EXPECT_TRUE(QFileInfo(owner() + "/skills/.system").isDir()) << "the owner's folder stays untouched";
}

TEST_F(CodexHomeTest, generated_configuration_matches_the_golden_files) {
    for (const bool caps : {false, true}) {
        const QString root = *ensure(caps);
        QString golden = readCodexTestFile(goldenPath(caps ? "codex_config_caps.toml" : "codex_config_plain.toml"));
        // The temporary home has a new path on each run, so the golden files write HOME/ in its
        // place.
        golden.replace("HOME/", home.path() + "/");
        EXPECT_EQ(readCodexTestFile(root + "/config.toml"), golden) << (caps ? "caps" : "plain");
        EXPECT_FALSE(QFileInfo(root + "/config.toml").permissions().testAnyFlags(QFile::ReadOther | QFile::WriteOther));
    }
}

TEST_F(CodexHomeTest, without_an_owner_home_there_is_none) {
    QProcessEnvironment env;
    env.insert("HOME", home.filePath("nobody"));
    EXPECT_EQ(runTask(CodexControlledHome(env).ensure(), 30s), std::nullopt);
    EXPECT_EQ(CodexControlledHome::ownerHome(QProcessEnvironment()), std::nullopt);
    env.insert("CODEX_HOME", "/custom");
    // CODEX_HOME goes before HOME and is returned as given, although nothing here creates /custom.
    EXPECT_EQ(CodexControlledHome::ownerHome(env), "/custom");
}

TEST_F(CodexHomeTest, preparations_started_together_leave_one_consistent_home) {
    CodexControlledHome controlled(appEnvironment());
    std::vector<QCoro::Task<std::optional<QString>>> running;
    for (int i = 0; i < 6; ++i) {
        CodexSkillTexts skills;
        skills.insert("ostrel-core", QString("core %1").arg(i));
        if (i % 2 == 0) skills.insert(QString("ostrel-extra%1").arg(i), "extra");
        // QCoro tasks start when called, so all six preparations are under way on the same home
        // before the first one is waited for.
        running.push_back(controlled.ensure(false, skills));
    }
    for (auto& task : running) EXPECT_TRUE(runTask(std::move(task), 30s));
    const QString root = CodexControlledHome::homeFolder(false);
    // Rounds 0, 2 and 4 each add an extra skill, but round 5 passes ostrel-core alone. Any extra
    // folder here would mean that an earlier preparation wrote after the last one or wasn't
    // pruned.
    EXPECT_EQ(skillFolders(root), (QStringList{".system", "ostrel-core"})) << "the last preparation's skills only";
    EXPECT_EQ(readCodexTestFile(root + "/skills/ostrel-core/SKILL.md"), "core 5");
    QDirIterator leftovers(root, {"*.tmp", "*~"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(leftovers.hasNext()) << "no half-written file is left";
}

}  // namespace
}  // namespace ostrel
