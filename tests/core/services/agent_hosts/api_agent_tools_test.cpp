// The model host's own toolset: what it refuses (paths out of its roots, links that lead out,
// credential files), what the ignore rules hide, and the caps that tell the model it saw a part.
#include "app/core/services/local_agent/api_agent_tools.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Every test gets its own directory tree and talks to the tools only by name and JSON arguments,
// as a model would, then checks the answer text and the files on disk.
class ApiAgentToolsTest : public ::testing::Test {
protected:
    // The three directories are siblings, so "../outside" from the project really exists. A
    // refusal then comes from the root check, not from a missing file.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(project()));
        ASSERT_TRUE(QDir().mkpath(inbox()));
        ASSERT_TRUE(QDir().mkpath(outside()));
    }
    QString project() const { return dir.path() + "/project"; }
    QString inbox() const { return dir.path() + "/inbox"; }
    QString outside() const { return dir.path() + "/outside"; }

    // Creates missing parent directories and replaces an existing file.
    void put(const QString& path, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray contents(const QString& path) {
        QFile file(path);
        // The marker keeps a file that can't be opened apart from an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    /// The answer, or "FAILED: " and the failure's text.
    QString call(const QString& name, const Json& arguments) {
        ApiAgentToolset toolset(project(), inbox());
        try {
            return runTask(toolset.invoke(name, arguments));
        } catch (const AgentToolFailure& failure) {
            return "FAILED: " + failure.message();
        }
    }

    QTemporaryDir dir;
};

TEST_F(ApiAgentToolsTest, paths_outside_the_roots_and_links_that_lead_out_are_refused) {
    put(outside() + "/secret.txt", "outside");
    put(inbox() + "/sent.txt", "sent");
    put(project() + "/src/main.cpp", "int main() {}");
    ASSERT_TRUE(QDir().mkpath(project() + "/ostrel/memory"));
    // Links to a directory that exists, so paths below it look as if they were inside the project.
    ASSERT_TRUE(QFile::link(outside(), project() + "/escape"));
    ASSERT_TRUE(QFile::link(outside(), project() + "/ostrel/memory/users"));
    // The target does not exist yet. A check that looks only at existing targets would miss this
    // link, and writing through it would create the file outside.
    ASSERT_TRUE(QFile::link(outside() + "/not-yet.md", project() + "/ostrel/memory/dangling.md"));
    ASSERT_TRUE(QFile::link(outside() + "/made.txt", project() + "/dangling.txt"));
    // The source for the save cases below; its text is compared at the end to show that the one
    // permitted save copied it.
    put(inbox() + "/note.txt", "keep me");

    struct Case {
        const char* tool;
        Json arguments;
        const char* expectedStart;
    };
    const QString inboxNote = inbox() + "/note.txt";
    // The cases run in order on one tree. "../../src/x.md" ends inside the project but outside the
    // memory root, so memory has a narrower limit than the project. Saving over src/main.cpp is
    // refused because the file exists, and only the save to docs/note.txt goes through.
    const std::vector<Case> cases{
        {"read_project_file", {{"path", "src/main.cpp"}}, "int main"},
        {"read_project_file", {{"path", QString(inbox() + "/sent.txt").toStdString()}}, "sent"},
        {"read_project_file", {{"path", "../outside/secret.txt"}}, "FAILED: Refused: outside your allowed"},
        {"read_project_file", {{"path", "escape/secret.txt"}}, "FAILED: Refused: outside your allowed"},
        {"list_project_files", {{"path", "escape"}}, "FAILED: Refused: outside your allowed"},
        {"memory_write", {{"path", "users/new.md"}, {"content", "x"}}, "FAILED: Refused: memory paths stay"},
        {"memory_write", {{"path", "dangling.md"}, {"content", "x"}}, "FAILED: Refused: memory paths stay"},
        {"memory_write", {{"path", "../../src/x.md"}, {"content", "x"}}, "FAILED: Refused: memory paths stay"},
        {"save_attachment", {{"inbox_path", inboxNote.toStdString()}, {"dest_relative", "escape/note.txt"}},
         "FAILED: Refused: the destination must be inside"},
        {"save_attachment", {{"inbox_path", inboxNote.toStdString()}, {"dest_relative", "dangling.txt"}},
         "FAILED: Refused: the destination must be inside"},
        {"save_attachment", {{"inbox_path", inboxNote.toStdString()}, {"dest_relative", "ostrel/note.txt"}},
         "FAILED: Refused: ostrel/ is maintained"},
        {"save_attachment", {{"inbox_path", inboxNote.toStdString()}, {"dest_relative", "src/main.cpp"}},
         "FAILED: There is already a file at src/main.cpp"},
        {"save_attachment", {{"inbox_path", inboxNote.toStdString()}, {"dest_relative", "docs/note.txt"}},
         "Saved to docs/note.txt."},
        {"shell", Json::object(), "FAILED: unknown tool: shell"},
    };
    for (const Case& c : cases) {
        const QString answer = call(c.tool, c.arguments);
        EXPECT_TRUE(answer.startsWith(QString::fromUtf8(c.expectedStart)))
            << c.tool << " " << dumpJson(c.arguments).constData() << " -> " << answer.toStdString();
    }
    // Reads the directory itself, so a write that slipped through a link, such as made.txt, would
    // show up even if the answer had been a refusal.
    EXPECT_EQ(QDir(outside()).entryList(QDir::Files), QStringList{"secret.txt"}) << "nothing was written outside";
    EXPECT_EQ(contents(project() + "/docs/note.txt"), "keep me");
}

TEST_F(ApiAgentToolsTest, credential_files_can_be_neither_read_listed_nor_created) {
    // Three different shapes of name: one ending in .env, one starting with .env and a key file in
    // JSON.
    for (const char* name : {"prod.env", ".env.production", "deploy-key.json"}) put(project() + "/conf/" + name, "k=v");
    put(inbox() + "/note.txt", "x");
    for (const char* name : {"prod.env", ".env.production", "deploy-key.json"}) {
        EXPECT_TRUE(call("read_project_file", {{"path", std::string("conf/") + name}})
                        .startsWith("FAILED: Refused: this looks like a credential file"))
            << name;
        // The source is an ordinary note, so the refusal can rest only on the destination name,
        // before other/ even exists.
        EXPECT_EQ(call("save_attachment", {{"inbox_path", QString(inbox() + "/note.txt").toStdString()},
                                           {"dest_relative", std::string("other/") + name}}),
                  "FAILED: Refused: that destination name is reserved for credential files.")
            << name;
    }
    // The directory holds nothing but the three hidden files, so the answer is just the notice
    // with its count. The model learns that they exist without seeing their names.
    EXPECT_EQ(call("list_project_files", {{"path", "conf"}}),
              "\n(3 credential-like file(s) exist here but are not listed and cannot be read — Ostrel never puts "
              "secrets into a model context. They ARE present; do not report the directory as lacking them.)");

    struct Case {
        const char* path;
        bool secret;
    };
    // The backslash counts as a separator and upper case makes no difference. The last three only
    // resemble credential names and must stay readable.
    for (const Case& c : std::vector<Case>{{"a/.env", true},
                                           {"a\\id_rsa", true},
                                           {"x/server.PEM", true},
                                           {"creds/credentials", true},
                                           {"environment.txt", false},
                                           {"keys.md", false},
                                           {"key.properties.bak", false}})
        EXPECT_EQ(ApiAgentToolset::isSecretPath(c.path), c.secret) << c.path;
}

TEST_F(ApiAgentToolsTest, ignore_rules_hide_what_gitignore_names_but_negations_do_nothing) {
    // "/out" is tied to the top, so src/out stays visible, while "docs/" matches at every depth
    // and also hides src/docs. The "!keep.log" line does not bring that file back from "*.log".
    put(project() + "/.gitignore", "# comment\n/out\ndocs/\n*.log\n!keep.log\n");
    for (const char* path : {"out/a.txt", "src/out/b.txt", "docs/guide.md", "src/docs/deep/c.md", "app.log",
                             "keep.log", "src/main.cpp", "node_modules/pkg/index.js", "build/obj.o"})
        put(project() + "/" + path, "TODO here");
    // node_modules and build are absent although no rule names them. Directories carry a trailing
    // slash and come before their contents.
    const QString listing = call("list_project_files", {{"recursive", true}});
    EXPECT_EQ(listing, ".gitignore\nsrc/\nsrc/main.cpp\nsrc/out/\nsrc/out/b.txt\n");
    // The search hides the same files as the listing, so only two of the nine files that hold the
    // text are found.
    const QString grep = call("grep_project", {{"pattern", "TODO"}});
    EXPECT_EQ(grep, "## src/main.cpp\n  1: TODO here\n## src/out/b.txt\n  1: TODO here\n");
    // The string "yes" is not taken as true, so only the top level is listed.
    EXPECT_EQ(call("list_project_files", {{"recursive", "yes"}}), ".gitignore\nsrc/\n")
        << "only the boolean true walks down";
}

TEST_F(ApiAgentToolsTest, caps_say_that_the_answer_is_partial) {
    // The numbers are padded to two digits, so name order equals number order: f00 to f39 fill the
    // limit and z-no-hit.txt comes after them.
    for (int i = 0; i < 40; ++i) put(project() + QStringLiteral("/hits/f%1.txt").arg(i, 2, 10, QChar('0')), "needle");
    put(project() + "/hits/z-no-hit.txt", "nothing");
    const QString grep = call("grep_project", {{"pattern", "needle"}, {"path", "hits"}});
    EXPECT_TRUE(grep.contains("## f39.txt")) << grep.toStdString();
    EXPECT_TRUE(grep.endsWith("⚠️ Results truncated at 40 files. There are more matches than this — narrow the "
                              "pattern or pass a subdirectory before concluding anything about totals."))
        << "the 41st candidate ends the search even though it would not have matched";

    // 25 matching lines against a limit of 20 in one file. The count of 21 is made up of those 20
    // lines and the closing notice, which is indented the same way.
    put(project() + "/many/lines.txt", QByteArray("needle\n").repeated(25));
    const QString lines = call("grep_project", {{"pattern", "^needle$"}, {"path", "many"}});
    EXPECT_EQ(lines.count("\n  "), 21);
    EXPECT_TRUE(lines.endsWith("  … more matches in this file (showing first 20)\n"));

    // 310 files against a limit of 300. The notice is needed because a list that simply stopped
    // would look complete.
    for (int i = 0; i < 310; ++i) put(project() + QStringLiteral("/wide/%1.txt").arg(i, 3, 10, QChar('0')), "");
    const QString listing = call("list_project_files", {{"path", "wide"}});
    EXPECT_EQ(listing.count(".txt\n"), 300);
    EXPECT_TRUE(listing.endsWith("\n… stopped at 300 entries. There are more; list a subdirectory to see them.\n"));

    // A broken pattern is reported as a failure, while a valid one without hits is an ordinary
    // answer.
    EXPECT_TRUE(call("grep_project", {{"pattern", "("}}).startsWith("FAILED: That is not a valid regular expression: "));
    EXPECT_EQ(call("grep_project", {{"pattern", "absent-word"}}), "No matches for /absent-word/.");
}

TEST_F(ApiAgentToolsTest, memory_files_are_written_edited_and_searched_under_their_root) {
    // A file that doesn't exist yet is a normal answer here, not a failure.
    EXPECT_TRUE(call("memory_read", {{"path", "owner.md"}}).startsWith("No memory file at owner.md yet"));
    // Each line has ten characters with its line break, which makes 20. The users directory
    // doesn't exist before this call, so the write creates it.
    EXPECT_EQ(call("memory_write", {{"path", "users/usr_1.md"}, {"content", "likes tea\nlikes tea\n"}}),
              "Saved users/usr_1.md (20 characters).");
    const QString file = project() + "/ostrel/memory/users/usr_1.md";
    // The text occurs twice, so the tool can't know which one is meant and changes neither.
    EXPECT_EQ(call("memory_edit", {{"path", "users/usr_1.md"}, {"old_text", "likes tea"}, {"new_text", "x"}}),
              "FAILED: That text appears more than once in users/usr_1.md — include enough surrounding context to "
              "make it unique.");
    EXPECT_EQ(contents(file), "likes tea\nlikes tea\n") << "a refused edit leaves the file as it was";
    // The text spans the line break and so occurs only once. Replacing it joins the rest, "likes
    // ", with "coffee" and the final line break.
    EXPECT_EQ(call("memory_edit", {{"path", "users/usr_1.md"}, {"old_text", "tea\nlikes tea"}, {"new_text", "coffee"}}),
              "Updated users/usr_1.md.");
    EXPECT_EQ(contents(file), "likes coffee\n");
    put(project() + "/ostrel/memory/conversations/c.md", "likes coffee");
    // Upper and lower case are treated alike. The file under conversations/ holds the same words
    // but is left out of the results.
    EXPECT_EQ(call("memory_search", {{"query", "COFFEE"}}), "## users/usr_1.md\n  likes coffee\n");
    EXPECT_EQ(call("memory_search", {{"query", "juice"}}), "No memory mentions \"juice\".");
    // An empty text would match everywhere, so it is refused and the model is pointed to the tool
    // that replaces a whole file.
    EXPECT_EQ(call("memory_edit", {{"path", "users/usr_1.md"}, {"old_text", ""}}),
              "FAILED: old_text must not be empty — use memory_write to create or replace a whole file.");
}

}  // namespace
}  // namespace ostrel::test
