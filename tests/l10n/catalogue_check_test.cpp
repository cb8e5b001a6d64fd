// The build-time check of the language files: tools/l10n_gen/gen_l10n.py run on small catalogues.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ostrel {
namespace {

// Runs the Python generator as a child process on a throwaway set of six language files and judges
// it by exit code and printed text. runGenerator() starts from a valid set, lets a test replace
// single files, and returns everything the script printed. One test generates code from the valid
// set and reads the reported gaps and the generated signatures; the other breaks one file at a
// time and expects a refusal that names the cause.
QString generatorPath() {
    return QDir(QStringLiteral(OSTREL_TESTS_DIR)).absoluteFilePath(QStringLiteral("../tools/l10n_gen/gen_l10n.py"));
}

// The default of -1 stands for a run that never took place, as when a language file could not be
// written. It matches neither exit code the tests expect.
struct RunResult {
    int exitCode = -1;
    QString output;
};

// Three entries, one of each kind: plain text, a plural over an int, and a text with a String
// placeholder. The "of 3 entries" in the reports counts these, since the @-keys only describe
// their entries.
const char* const kEnglish = R"({
  "@@locale": "en",
  "hello": "Hello",
  "filesCount": "{count, plural, one {1 file} other {{count} files}}",
  "@filesCount": {"placeholders": {"count": {"type": "int"}}},
  "greeting": "Hi, {name}",
  "@greeting": {"placeholders": {"name": {"type": "String"}}}
})";

// Six language files; `overrides` replaces the content of the named ones.
RunResult runGenerator(const std::map<std::string, std::string>& overrides, bool generate = false) {
    // Each run has its own folder, removed on return, so anything needed from the generated files
    // must be read before then.
    QTemporaryDir dir;
    // The gaps are deliberate. Spanish has one entry of three, Korean none, and Traditional
    // Chinese just the greeting.
    std::map<std::string, std::string> files = {
        {"en", kEnglish},
        {"es", R"({"@@locale": "es", "hello": "Hola"})"},
        {"ja", R"({"@@locale": "ja", "filesCount": "{count, plural, other {{count} 件のファイル}}"})"},
        {"ko", R"({"@@locale": "ko"})"},
        {"zh", R"({"@@locale": "zh", "hello": "你好", "greeting": "你好，{name}"})"},
        {"zh_Hant", R"({"@@locale": "zh_Hant", "greeting": "你好，{name}"})"},
    };
    // An override replaces the whole file rather than merging into it, so entries it does not
    // repeat are gone from that language.
    for (const auto& [locale, content] : overrides) files[locale] = content;
    QDir(dir.path()).mkpath(QStringLiteral("arb"));
    for (const auto& [locale, content] : files) {
        if (content.empty()) continue;  // an empty override leaves the file out
        QFile f(dir.filePath(QStringLiteral("arb/app_%1.arb").arg(QString::fromStdString(locale))));
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(content.data(), qint64(content.size()));
    }
    QStringList args{generatorPath(), QStringLiteral("--arb-dir"), dir.filePath(QStringLiteral("arb"))};
    // Without an output folder the script is run on the catalogues alone, which is all the refusal
    // cases need.
    if (generate) args << QStringLiteral("--out-dir") << dir.filePath(QStringLiteral("out"));
    QProcess process;
    // Standard output and standard error are joined, so a message is found whichever stream the
    // script uses.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStandardPaths::findExecutable(QStringLiteral("python3")), args);
    process.waitForFinished(30000);
    RunResult result{process.exitCode(), QString::fromUtf8(process.readAll())};
    // The generated declarations are appended to the printed text, so a test can search both with
    // one contains().
    if (generate && result.exitCode == 0) {
        QFile members(dir.filePath(QStringLiteral("out/l10n_gen/app_localizations_members.inc")));
        if (members.open(QIODevice::ReadOnly)) result.output += QString::fromUtf8(members.readAll());
    }
    return result;
}

class CatalogueCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp() also keeps the test body from running, so a machine without Python
        // reports a skip and not a failure.
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "python3 not found";
        ASSERT_TRUE(QFileInfo::exists(generatorPath())) << generatorPath().toStdString();
    }
};

TEST_F(CatalogueCheck, ReportsWhatEachLanguageLacks) {
    // Spanish has 1 of 3 entries and lacks 2. Traditional Chinese has its own greeting and takes
    // "hello" from Simplified, which leaves filesCount as its single gap.
    const RunResult r = runGenerator({}, true);
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(u"l10n: es lacks 2 of 3 entries (English used)")) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(u"l10n: ko lacks 3 of 3 entries (English used)"));
    // Traditional Chinese lacks only what Simplified Chinese lacks too.
    EXPECT_TRUE(r.output.contains(u"l10n: zh_Hant lacks 1 of 3 entries")) << r.output.toStdString();
    // The declared placeholder types decide the parameters: int becomes qint64, String becomes
    // const QString&.
    EXPECT_TRUE(r.output.contains(u"QString filesCount(qint64 count) const;"));
    EXPECT_TRUE(r.output.contains(u"QString greeting(const QString& name) const;"));
}

TEST_F(CatalogueCheck, RefusesFilesThatDoNotMatchEnglish) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        // A fragment of the expected message, not the whole line.
        const char16_t* message;
    };
    // Each case changes a single language file, so the refusal can be traced to that change.
    const Case cases[] = {
        {"an entry English does not have",
         {{"es", R"({"@@locale": "es", "hello": "Hola", "bye": "Adiós"})"}}, u"\"bye\" is not an entry"},
        {"a renamed placeholder", {{"ko", R"({"@@locale": "ko", "greeting": "안녕, {who}"})"}}, u"placeholders differ"},
        {"a placeholder left out", {{"ko", R"({"@@locale": "ko", "greeting": "안녕"})"}}, u"placeholders differ"},
        {"a plural turned into plain text",
         {{"ja", R"({"@@locale": "ja", "filesCount": "{count} 件"})"}}, u"placeholders differ"},
        {"a plural case the language never uses",
         {{"ja", R"({"@@locale": "ja", "filesCount": "{count, plural, one {1 件} other {{count} 件}}"})"}},
         u"never applies in ja"},
        {"a plural without other",
         {{"es", R"({"@@locale": "es", "filesCount": "{count, plural, one {1 archivo}}"})"}}, u"without an 'other'"},
        {"a wrong locale tag", {{"ko", R"({"@@locale": "ja"})"}}, u"\"@@locale\" must be \"ko\""},
        {"an undeclared English placeholder",
         {{"en", R"({"@@locale": "en", "hello": "Hello {name}"})"}}, u"uses ['name'] but declares []"},
        {"unsupported argument syntax",
         {{"en", R"({"@@locale": "en", "n": "{count, number}", "@n": {"placeholders": {"count": {"type": "int"}}}})"}},
         u"unsupported argument type 'number'"},
        {"an unbalanced brace", {{"en", R"({"@@locale": "en", "hello": "Hello }"})"}}, u"unbalanced"},
        {"an unknown placeholder type",
         {{"en", R"({"@@locale": "en", "n": "{d}", "@n": {"placeholders": {"d": {"type": "DateTime"}}}})"}},
         u"needs a type"},
        {"a missing language file", {{"zh_Hant", ""}}, u"app_zh_Hant.arb"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> files = c.files;
        const RunResult r = runGenerator(files);
        // Python also exits with 1 on an uncaught exception, so the message check below is what
        // tells a proper refusal from a crash of the script.
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_TRUE(r.output.contains(QString::fromUtf16(c.message))) << c.what << ": " << r.output.toStdString();
    }
}

}  // namespace
}  // namespace ostrel
