// The in-place update as a person meets it: the stand-in offers a newer build when the main window
// first shows, and the running app updates a self-contained installation of the journey's own (a
// folder whose bin/ostrel is a small script). Accepting swaps the folder, the app ends, and the
// relaunched script is the new build's; a manifest signed by another key ends in the failed stage
// with the browser as the way out, the installation untouched.
#include "app/core/crypto/crypto_primitives.h"
#include "app/features/appversion/data/app_version_api.h"
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <list>
#include <sys/stat.h>
#include <tuple>
#include <zip.h>

namespace ostrel::journey {
namespace {

// Runs one real update per test inside a temporary folder that holds the served files, the
// installation to be replaced and a marker file. SetUp() passes the paths and the key in through
// the environment and lays out the old build. A test then calls publish() before it opens the app,
// because the offer appears at startup, and offered() brings the app to the prompt. From there the
// outcome is read from disk: the marker names the build that was started, lib/version.txt names
// the build that is installed, and leftovers() lists what remains beside it.
constexpr qint64 kNewBuild = 131;

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders as needed and counts a short write as a failure. With empty
// `permissions` the file keeps the mode it was created with.
bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
    // Closing flushes QFile's buffer, so the whole content is written out before the mode changes.
    file.close();
    return !permissions || file.setPermissions(permissions);
}

/// A zip of `entries` (name, bytes, Unix mode), as release packaging makes one.
QByteArray zipOf(const QString& path, const QList<std::tuple<QString, QByteArray, int>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return {};
    // With a last argument of 0, zip_source_buffer() borrows the bytes instead of copying them,
    // and libzip reads them in zip_close(). The list keeps them alive until then.
    std::list<QByteArray> keep;
    for (const auto& [name, bytes, mode] : entries) {
        keep.push_back(bytes);
        zip_source_t* source = zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
        // For Unix entries the file mode sits in the upper 16 bits of the attributes: S_IFREG with
        // 0755 is 0x81ED, stored as 0x81ED0000. Without it the archive would not say that
        // bin/ostrel is executable.
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(S_IFREG | mode) << 16);
    }
    // libzip writes the archive when it is closed, so the file can be read back only after this
    // call.
    zip_close(archive);
    return readFile(path);
}

class UpdaterJourney : public Journey {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_files.isValid());
        // The stand-in reads its versions file and updates folder from these; the journey app
        // takes the installation root and the trusted key from the seam at the top of its source.
        qputenv("OSTREL_SERVICE_APP_VERSIONS", QFile::encodeName(m_files.filePath(QStringLiteral("versions.json"))));
        qputenv("OSTREL_SERVICE_UPDATES_DIR", QFile::encodeName(served()));
        qputenv("OSTREL_JOURNEY_UPDATE_ROOT", QFile::encodeName(root()));
        qputenv("OSTREL_JOURNEY_UPDATE_KEY", m_key.publicKey.toHex());
        // The variables are set before this call so that whatever the base fixture starts can
        // already see them. The record below has to wait until after it, since it needs
        // service().origin().
        Journey::SetUp();
        // A failed ASSERT inside the base SetUp() returns from that function alone, so it has to
        // be checked for here before going on.
        if (HasFatalFailure()) return;
        QDir().mkpath(served());
        constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // The old build differs from the published one in two visible ways: its script writes
        // "old" rather than "new-131", and its version file holds 120 rather than 131.
        ASSERT_TRUE(writeFile(root() + QStringLiteral("/bin/ostrel"), relaunchScript("old"), executable));
        ASSERT_TRUE(writeFile(root() + QStringLiteral("/ostrel-install.json"), installJson()));
        ASSERT_TRUE(writeFile(root() + QStringLiteral("/lib/version.txt"), "120"));
        // The download address ends in the name under which publish() stores the archive, and
        // offered() waits for the start of the description. Change either one together with its
        // counterpart.
        const QJsonObject record{{"version_name", "2.4.0"},
                                 {"version_code", kNewBuild},
                                 {"min_version_code", 100},
                                 {"download_url", QString(service().origin() + QStringLiteral("/updates/ostrel-131.zip"))},
                                 {"description", "Faster history sync and a calmer notification sound."}};
        // The record is filed under this platform's label, the same label that installJson() and
        // the manifest carry.
        ASSERT_TRUE(writeFile(m_files.filePath(QStringLiteral("versions.json")),
                              QJsonDocument(QJsonObject{{updatePlatformLabel(), record}}).toJson()));
    }
    // The variables outlive the base TearDown() and are then removed, since they belong to the
    // process and would otherwise reach later tests.
    void TearDown() override {
        Journey::TearDown();
        for (const char* name : {"OSTREL_SERVICE_APP_VERSIONS", "OSTREL_SERVICE_UPDATES_DIR", "OSTREL_JOURNEY_UPDATE_ROOT",
                                 "OSTREL_JOURNEY_UPDATE_KEY"})
            qunsetenv(name);
    }

    QString served() const { return m_files.filePath(QStringLiteral("updates")); }
    // The installation gets a parent folder of its own, so leftovers() can look at its siblings
    // without meeting the served files or the marker.
    QString parent() const { return m_files.filePath(QStringLiteral("apps")); }
    QString root() const { return parent() + QStringLiteral("/Ostrel"); }
    QString marker() const { return m_files.filePath(QStringLiteral("relaunched.txt")); }

    // Used for the old installation and for the packed one, so the two agree on layout and
    // platform.
    static QByteArray installJson() {
        return QJsonDocument(QJsonObject{{"layout", 1}, {"platform", updatePlatformLabel()}}).toJson();
    }
    /// A bin/ostrel that, started, writes `build` into the marker file.
    QByteArray relaunchScript(const QByteArray& build) const {
        // The single quotes keep a path with spaces in one piece. `echo` ends the text with a
        // newline, which the reader trims.
        return "#!/bin/sh\necho " + build + " > '" + QFile::encodeName(marker()) + "'\n";
    }

    /// Serves the new build with its manifest, signed by `signer`.
    void publish(const Ed25519KeyPair& signer) {
        // The archive is packed outside the served folder and its bytes are then written there
        // under the published name. Its entries share the top folder `Ostrel`, and the script's
        // 0755 is what the accepting test later looks for as an executable bin/ostrel.
        const QByteArray archive =
            zipOf(m_files.filePath(QStringLiteral("packed.zip")),
                  {{QStringLiteral("Ostrel/ostrel-install.json"), installJson(), 0644},
                   {QStringLiteral("Ostrel/bin/ostrel"), relaunchScript("new-131"), 0755},
                   {QStringLiteral("Ostrel/lib/version.txt"), "131", 0644}});
        ASSERT_FALSE(archive.isEmpty());
        // Size and hash are taken from the very bytes that are served, so the manifest matches the
        // archive whoever signs it.
        const QByteArray manifest =
            QJsonDocument(QJsonObject{{"version_code", kNewBuild},
                                      {"platform", updatePlatformLabel()},
                                      {"size", archive.size()},
                                      {"sha256", QString::fromLatin1(
                                                     QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())}})
                .toJson(QJsonDocument::Compact);
        const QString name = served() + QStringLiteral("/ostrel-131.zip");
        ASSERT_TRUE(writeFile(name, archive));
        ASSERT_TRUE(writeFile(name + QStringLiteral(".manifest.json"), manifest));
        // The signature covers the compact JSON exactly as written to the manifest file.
        // Formatting the manifest again after signing would break it. Both companions are named by
        // appending to the full archive name, as in ostrel-131.zip.manifest.json.sig.
        ASSERT_TRUE(writeFile(name + QStringLiteral(".manifest.json.sig"), Ed25519::sign(manifest, signer.privateKey).toBase64()));
    }

    /// Signed in, the cold-start check's prompt up with its offer; its shot taken.
    ::testing::AssertionResult offered(App& app) {
        // Failures are returned rather than asserted, so the caller's ASSERT_TRUE stops the test
        // itself and shows the message from the step that failed.
        if (auto started = startSignedIn(app, kAlice); !started) return started;
        // The button is found by its text in the app's own language, so the same wait serves the
        // English and the Chinese run. The description below comes from the versions record and is
        // English in both.
        if (!app.waitFor({{"within", "dialogActionBar"}, {"text", app.l10n().appDialogUpdateNow()}}, 30s))
            return ::testing::AssertionFailure() << "no update prompt after the main window showed";
        if (!app.waitText(QStringLiteral("Faster history sync")))
            return ::testing::AssertionFailure() << "the prompt lacks the build's description";
        QTest::qWait(600);  // the dialog's fade ends
        EXPECT_FALSE(app.shot(QStringLiteral("update-offer")).isEmpty());
        return ::testing::AssertionSuccess();
    }

    /// Update-made entries left in the installation's parent folder.
    QStringList leftovers() const {
        // These names begin with a dot, so without QDir::Hidden the list would be empty even when
        // such entries exist.
        return QDir(parent()).entryList({QStringLiteral(".ostrel-staged-*"), QStringLiteral(".ostrel-old-*"),
                                         QStringLiteral(".ostrel-update-probe-*")},
                                        QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // A fixed seed of 32 bytes gives the same key pair on each run. SetUp() hands its public half
    // to the app as the trusted key, so publish(m_key) makes an acceptable build.
    Ed25519KeyPair m_key = Ed25519::keyPairFromSeed(QByteArray(32, '\x07'));

private:
    QTemporaryDir m_files{QDir::tempPath() + QStringLiteral("/jrn-upd-XXXXXX")};
};

TEST_F(UpdaterJourney, accepting_the_offered_build_swaps_the_installation_and_relaunches_the_new_one) {
    publish(m_key);
    App& app = this->app(QStringLiteral("updating"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(offered(app));

    ASSERT_TRUE(app.click({{"within", "dialogActionBar"}, {"text", app.l10n().appDialogUpdateNow()}}));
    // The waits follow the order of the handover: first the app ends, then the marker shows that a
    // bin/ostrel was started.
    ASSERT_TRUE(eventually([&] { return !app.running(); }, 60s)) << "the app ends itself once the new build is in place";
    ASSERT_TRUE(eventually([&] { return QFile::exists(marker()); }, 30s)) << "the relaunch script starts bin/ostrel";
    EXPECT_EQ(readFile(marker()).trimmed(), QByteArray("new-131")) << "the build started is the new one";
    EXPECT_EQ(readFile(root() + QStringLiteral("/lib/version.txt")), QByteArray("131"));
    // The executable bit travelled from the zip entry's mode through extraction to the installed
    // file.
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/bin/ostrel")).isExecutable());
    // This looks for staged folders alone, unlike leftovers(), which also matches the old and
    // probe names.
    EXPECT_TRUE(QDir(parent()).entryList({QStringLiteral(".ostrel-staged-*")}, QDir::AllEntries | QDir::Hidden).isEmpty())
        << "the staged folder became the installation";
}

TEST_F(UpdaterJourney, a_manifest_signed_by_another_key_ends_failed_with_the_browser_offered_and_nothing_changed) {
    // The seed differs from that of m_key, while archive, size and hash still agree. The signature
    // is thus the one thing that can make the app refuse.
    publish(Ed25519::keyPairFromSeed(QByteArray(32, '\x09')));
    App& app = this->app(QStringLiteral("refusing"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    ASSERT_TRUE(offered(app));
    const AppLocalizations& zh = app.l10n();

    ASSERT_TRUE(app.click({{"within", "dialogActionBar"}, {"text", zh.appDialogUpdateNow()}}));
    ASSERT_TRUE(app.waitText(zh.appversionUpdateFailedTitle(), {}, 30s));
    ASSERT_TRUE(app.waitFor({{"within", "dialogActionBar"}, {"text", zh.appversionUseBrowserDownload()}}));
    QTest::qWait(400);  // the stage's rebuild settles
    EXPECT_FALSE(app.shot(QStringLiteral("update-failed")).isEmpty());

    EXPECT_TRUE(app.running()) << "a refused update keeps the app running";
    // The script is compared whole, so a partly replaced installation would show here or in the
    // version file below.
    EXPECT_EQ(readFile(root() + QStringLiteral("/bin/ostrel")), relaunchScript("old"));
    EXPECT_EQ(readFile(root() + QStringLiteral("/lib/version.txt")), QByteArray("120"));
    // Both the old and the new script write this file when started, so its absence means that
    // neither was run.
    EXPECT_FALSE(QFile::exists(marker()));
    EXPECT_EQ(leftovers(), QStringList()) << "nothing was extracted or swapped";
}

}  // namespace
}  // namespace ostrel::journey
