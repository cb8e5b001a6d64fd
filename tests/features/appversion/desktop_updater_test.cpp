// The in-place updater on a fake self-contained installation served by the stand-in: who is
// eligible, every verification failure before anything is extracted, the swap and its rollback,
// the leftovers of earlier runs, and a whole update that relaunches the new build.
#include "app/core/crypto/crypto_primitives.h"
#include "app/features/appversion/logic/desktop_updater.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/service_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The label that the host, the install description and the signed manifest share by default. A
// mismatch case passes "linux-arm64" in just one of them, so the platform is the one thing wrong
// there.
const QString kLabel = QStringLiteral("linux-amd64");

// Creates missing parent folders first, so a test can name a nested path directly. The ASSERT
// leaves only this helper when the file can't be opened: the failure is recorded, but the calling
// test goes on.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    // Empty flags count as false and leave the mode the file was created with. The scripts need
    // the execute bit, so they pass kExecutable.
    if (permissions) file.setPermissions(permissions);
}

// A missing file and an empty one both read as an empty array. A comparison with expected
// non-empty text therefore also fails when the file is absent.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each arg() call fills the lowest marker still open, so the layout must come before the platform.
// The defaults give {"layout": 1, "platform": "linux-amd64"}, the description the eligible case
// relies on.
QByteArray installJson(const QString& platform = kLabel, int layout = 1) {
    return QStringLiteral(R"({"layout": %1, "platform": "%2"})").arg(layout).arg(platform).toUtf8();
}

constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

/// A zip of `entries` (name, bytes, Unix mode).
QByteArray zipOf(const QList<std::tuple<QString, QByteArray, int>>& entries) {
    // Lives until the function returns. The result is read into memory before the folder and the
    // archive in it are deleted.
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("a.zip"));
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // libzip does not copy the buffers it is given and reads them only in zip_close, so they must
    // live until then. Growth of the vector moves the QByteArray handles, not the heap bytes the
    // sources point to.
    std::vector<QByteArray> keep;
    for (const auto& [name, bytes, mode] : entries) {
        keep.push_back(bytes);
        // The final 0 tells libzip not to free the buffer, which stays owned by `keep`.
        zip_source_t* source = zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_OVERWRITE);
        // For Unix entries the mode sits in the upper 16 bits of the attributes. With 0755,
        // S_IFREG | mode is 0100755 (0x81ED), stored as 0x81ED0000. Without this step the archive
        // would not carry the modes the permission checks look at.
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(S_IFREG | mode) << 16);
    }
    // The archive is written out here, so reading the file any earlier would miss the entries.
    zip_close(archive);
    return readFile(path);
}

/// A fake installation "<home>/apps/Ostrel" whose bin/ostrel is a script, and the stand-in
/// serving an update for it.
struct UpdateBench {
    // Declared before the fixture because the fixture gets only a raw pointer to it. Members are
    // destroyed in reverse order, so the scheduler outlives its user.
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    QTemporaryDir home;
    QTemporaryDir served;
    // A fixed 32-byte seed gives the same key pair on each run. Its public half is pinned in
    // host() and its private half signs in publish().
    Ed25519KeyPair key = Ed25519::keyPairFromSeed(QByteArray(32, '\x07'));
    std::unique_ptr<test::ServiceFixture> fixture;
    // The program followed by its arguments, as the default host's startDetached received them. An
    // empty list means no relaunch was attempted.
    QStringList started;
    int exits = 0;
    // Each failure report as its reason and its extra key and value pairs, in the order they
    // arrived.
    QList<std::pair<QString, QList<QPair<QString, QString>>>> reports;

    // Lays out the old build before the server starts. lib/version.txt holds "120" here and "131"
    // in newBuild(), so reading that one file tells which build stands at root().
    UpdateBench() {
        writeFile(root() + QStringLiteral("/bin/ostrel"), "#!/bin/sh\necho old\n", kExecutable);
        writeFile(root() + QStringLiteral("/ostrel-install.json"), installJson());
        writeFile(root() + QStringLiteral("/lib/version.txt"), "120");
        const QString folder = served.path();
        fixture = std::make_unique<test::ServiceFixture>(test::ServiceFixture::Options{
            .configure = [folder](service::ServiceSettings& s) { s.updatesDir = folder; }, .scheduler = scheduler.get()});
    }
    // The folder that holds the installation. Downloads, staging folders and replaced builds
    // appear here beside "Ostrel", so leftovers() lists this folder.
    QString parent() const { return home.filePath(QStringLiteral("apps")); }
    QString root() const { return parent() + QStringLiteral("/Ostrel"); }
    QString marker() const { return home.filePath(QStringLiteral("relaunched.txt")); }
    // The file name stays ostrel-131.zip whatever version code publish() puts in the manifest. A
    // case can therefore change the signed version without changing the address.
    QString url() const { return fixture->baseUrl() + QStringLiteral("/updates/ostrel-131.zip"); }

    /// The new build's archive: one top folder with the description and a bin/ostrel that writes
    /// the marker when started.
    QByteArray newBuild(const QByteArray& description = installJson()) const {
        // Written aside and renamed, so the marker appears with its text: the test reads it as soon
        // as it exists.
        const QByteArray path = QFile::encodeName(marker());
        const QByteArray script = "#!/bin/sh\necho new-131 > '" + path + ".part' && mv '" + path + ".part' '" + path + "'\n";
        // version.txt is given 04777, set-user-id and writable by everyone, so that the full
        // update can show which mode bits survive unpacking.
        return zipOf({{QStringLiteral("Ostrel/ostrel-install.json"), description, 0644},
                      {QStringLiteral("Ostrel/bin/ostrel"), script, 0755},
                      {QStringLiteral("Ostrel/lib/version.txt"), "131", 04777}});
    }
    /// Publishes `archive` with a manifest signed by `signer` (the pinned key by default).
    void publish(const QByteArray& archive, qint64 code = 131, const QString& platform = kLabel,
                 std::optional<qint64> size = std::nullopt, std::optional<QByteArray> sha = std::nullopt,
                 std::optional<Ed25519KeyPair> signer = std::nullopt) {
        // Size and digest come from the archive unless a case overrides them. An override is
        // signed along with the rest, so the signature still holds and the mismatch has to be
        // caught against the downloaded bytes.
        const QByteArray manifest =
            QStringLiteral(R"({"version_code": %1, "platform": "%2", "size": %3, "sha256": "%4"})")
                .arg(code)
                .arg(platform)
                .arg(size.value_or(archive.size()))
                .arg(QString::fromLatin1(sha.value_or(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())))
                .toUtf8();
        // The updater is given only the archive's address. The manifest and its signature lie
        // beside it under the same name with ".manifest.json" and ".manifest.json.sig" added.
        writeFile(served.filePath(QStringLiteral("ostrel-131.zip")), archive);
        writeFile(served.filePath(QStringLiteral("ostrel-131.zip.manifest.json")), manifest);
        // The signature covers exactly the manifest bytes written above and is stored as base64.
        // Formatting the manifest a second time for signing could break the match.
        writeFile(served.filePath(QStringLiteral("ostrel-131.zip.manifest.json.sig")),
                  Ed25519::sign(manifest, signer.value_or(key).privateKey).toBase64());
    }
    // A host that records instead of acting: no process starts and the test process does not quit.
    // Its callbacks capture this bench, so the bench must outlive each run. A test replaces single
    // fields to inject a failure or the real behaviour.
    DesktopUpdateHost host() {
        DesktopUpdateHost h;
        h.scheduler = scheduler;
        h.executablePath = root() + QStringLiteral("/bin/ostrel");
        h.publicKey = key.publicKey;
        h.platformLabel = kLabel;
        // An arbitrary number. Nothing waits for this process, because the recording startDetached
        // launches no script.
        h.processId = 4242;
        // Returning true tells the updater that the relaunch script started.
        h.startDetached = [this](const QString& program, const QStringList& arguments) {
            started = QStringList{program} + arguments;
            return true;
        };
        h.requestExit = [this] { ++exits; };
        h.report = [this](const QString& reason, const QList<QPair<QString, QString>>& extras) {
            reports.append({reason, extras});
        };
        return h;
    }
    // Runs a whole update to its end, for at most 30 s. `local` is the running build's code and
    // the closing 131 the offered one. `installing`, when given, counts the calls of the
    // installing callback.
    DesktopUpdateResult run(DesktopUpdateHost h, qint64 local = 120, int* installing = nullptr) {
        return runTask(downloadAndInstallDesktopUpdate(std::move(h), CancelToken(), url(), local,
                                                       [installing] { if (installing) ++*installing; }, {}, 131),
                       30s);
    }
    // Names everything beside the installation. The Hidden filter matters because the updater's
    // own entries start with a dot, and sorting makes the list comparable: "." sorts before "O",
    // so such entries come ahead of "Ostrel".
    QStringList leftovers() const {
        QStringList names = QDir(parent()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }
};

TEST(DesktopUpdateEligibilityTest, only_a_self_contained_installation_with_a_pinned_key_outside_a_sandbox) {
    // `change` spoils one thing in a bench and host that are otherwise eligible. It is empty for
    // the installation as packaged, and the loop tests for that before calling it.
    struct Case {
        const char* name;
        std::function<void(UpdateBench&, DesktopUpdateHost&)> change;
        bool eligible;
    };
    const Case cases[] = {
        {"the installation as packaged", {}, true},
        {"inside a Flatpak", [](UpdateBench&, DesktopUpdateHost& h) { h.environment.insert("FLATPAK_ID", "x"); }, false},
        {"inside a Snap", [](UpdateBench&, DesktopUpdateHost& h) { h.environment.insert("SNAP", "/snap/x"); }, false},
        {"no pinned key", [](UpdateBench&, DesktopUpdateHost& h) { h.publicKey.clear(); }, false},
        {"no install description",
         [](UpdateBench& b, DesktopUpdateHost&) { QFile::remove(b.root() + "/ostrel-install.json"); }, false},
        {"another layout",
         [](UpdateBench& b, DesktopUpdateHost&) { writeFile(b.root() + "/ostrel-install.json", installJson(kLabel, 2)); }, false},
        {"another platform",
         [](UpdateBench& b, DesktopUpdateHost&) { writeFile(b.root() + "/ostrel-install.json", installJson("linux-arm64")); },
         false},
        {"an executable outside bin/",
         [](UpdateBench& b, DesktopUpdateHost& h) {
             // The file exists and can be executed, so its place directly under the root is the
             // only thing that differs from the packaged case.
             writeFile(b.root() + "/ostrel", "#!/bin/sh\n", kExecutable);
             h.executablePath = b.root() + "/ostrel";
         },
         false},
        {"a read-only parent",
         [](UpdateBench& b, DesktopUpdateHost&) {
             // Read and execute remain, so the installation below can still be reached and read.
             // Only creating an entry in the folder fails.
             QFile(b.parent()).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bench for each case, since some cases delete or rewrite files of the
        // installation.
        UpdateBench bench;
        DesktopUpdateHost host = bench.host();
        if (c.change) c.change(bench, host);
        const std::optional<DesktopUpdateInstall> install = desktopUpdateEligibility(host);
        // Root can write anywhere: the probe case holds only for an ordinary user.
        if (::getuid() == 0 && QString::fromLatin1(c.name) == QLatin1String("a read-only parent")) continue;
        EXPECT_EQ(install.has_value(), c.eligible);
        if (install) {
            EXPECT_EQ(install->root, bench.root());
            EXPECT_EQ(install->parent, bench.parent());
        }
        // Holds for the eligible case as well, where a probe could be written and had to be taken
        // away again.
        EXPECT_EQ(bench.leftovers(), QStringList{QStringLiteral("Ostrel")}) << "the write probe is removed";
        // Deleting entries needs write permission on their folder, so without this an ordinary
        // user's temporary folder could not be cleaned up after the read-only case.
        QFile(bench.parent()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(DesktopUpdateEligibilityTest, not_eligible_answers_without_download_or_report) {
    UpdateBench bench;
    DesktopUpdateHost host = bench.host();
    host.environment.insert(QStringLiteral("SNAP"), QStringLiteral("/snap/ostrel"));
    // Nothing was published, so a download attempt could not succeed. The answer has to come from
    // the eligibility check, and it is not reported as a failure.
    const DesktopUpdateResult result = bench.run(host);
    EXPECT_EQ(result.outcome, DesktopUpdateOutcome::notEligible);
    EXPECT_TRUE(bench.reports.isEmpty());

    // An eligible installation with an empty address does count as a failure. It is reported once,
    // with the offered version code as its only extra.
    const DesktopUpdateResult noUrl =
        runTask(downloadAndInstallDesktopUpdate(bench.host(), CancelToken(), QString(), 120, {}, {}, 131));
    EXPECT_EQ(noUrl.failure, DesktopUpdateFailure::noDownloadUrl);
    ASSERT_EQ(bench.reports.size(), 1);
    EXPECT_EQ(bench.reports[0].second, (QList<QPair<QString, QString>>{{"version_code", "131"}}));
}

// The first three cases fail on the manifest or its signature, before the archive is fetched. The
// other three pass that stage and fail on the downloaded bytes or on what the archive holds.
TEST(DesktopUpdaterTest, every_verification_failure_ends_failed_before_anything_is_extracted) {
    // Another seed gives a valid but different pair. The signature is well formed and fails only
    // against the pinned key.
    const Ed25519KeyPair stranger = Ed25519::keyPairFromSeed(QByteArray(32, '\x09'));
    struct Case {
        const char* name;
        std::function<void(UpdateBench&)> publish;
        DesktopUpdateFailure failure;
        // Whether the installing callback is expected. It comes after the download and before the
        // failure of the last three cases, so it shows how far the run got.
        bool downloaded;
    };
    // In the size case an archive of 1000 bytes would be signed as 999 while its digest stays
    // right. In the digest case the size is right and the 64 hex digits are wrong. Each check is
    // thus exercised alone.
    const Case cases[] = {
        {"signed by another key",
         [&](UpdateBench& b) { b.publish(b.newBuild(), 131, kLabel, std::nullopt, std::nullopt, stranger); },
         DesktopUpdateFailure::verifyFailed, false},
        {"for another platform", [](UpdateBench& b) { b.publish(b.newBuild(), 131, "linux-arm64"); },
         DesktopUpdateFailure::identityMismatch, false},
        {"not newer than the running build", [](UpdateBench& b) { b.publish(b.newBuild(), 120); },
         DesktopUpdateFailure::versionNotNewer, false},
        {"one byte more than signed",
         [](UpdateBench& b) { b.publish(b.newBuild(), 131, kLabel, b.newBuild().size() - 1); },
         DesktopUpdateFailure::verifyFailed, true},
        {"another digest", [](UpdateBench& b) { b.publish(b.newBuild(), 131, kLabel, std::nullopt, QByteArray(64, 'b')); },
         DesktopUpdateFailure::verifyFailed, true},
        {"no installation inside", [](UpdateBench& b) { b.publish(zipOf({{"readme.txt", "hi", 0644}})); },
         DesktopUpdateFailure::installNotFoundInArchive, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateBench bench;
        c.publish(bench);
        int installing = 0;
        const DesktopUpdateResult result = bench.run(bench.host(), 120, &installing);
        EXPECT_EQ(result.outcome, DesktopUpdateOutcome::failed);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(installing, c.downloaded ? 1 : 0);
        ASSERT_EQ(bench.reports.size(), 1);
        EXPECT_EQ(bench.reports[0].first, toWire(c.failure));
        // The code comes from the offer passed to run(), not from the manifest: it is 131 even in
        // the case whose manifest says 120.
        EXPECT_EQ(bench.reports[0].second.value(0), qMakePair(QStringLiteral("version_code"), QStringLiteral("131")));
        EXPECT_EQ(readFile(bench.root() + "/lib/version.txt"), "120") << "the installation is untouched";
        EXPECT_EQ(bench.leftovers(), QStringList{QStringLiteral("Ostrel")}) << "no download or staging stays";
        EXPECT_TRUE(bench.started.isEmpty());
        EXPECT_EQ(bench.exits, 0);
    }
}

TEST(DesktopUpdaterTest, a_swap_whose_second_rename_fails_rolls_back) {
    UpdateBench bench;
    bench.publish(bench.newBuild());
    DesktopUpdateHost host = bench.host();
    int renames = 0;
    // Fails just the second call and performs the others on disk. The first moves the old build
    // aside, the second would put the new one in place, and the third moves the old one back.
    host.rename = [&](const QString& from, const QString& to, QString* error) {
        if (++renames == 2) {
            *error = QStringLiteral("injected");
            return false;
        }
        return QDir().rename(from, to);
    };
    const DesktopUpdateResult result = bench.run(host);
    EXPECT_EQ(result.failure, DesktopUpdateFailure::swapFailed);
    EXPECT_EQ(renames, 3) << "aside, place, back";
    EXPECT_EQ(readFile(bench.root() + "/lib/version.txt"), "120");
    // The staged build is gone as well, and the old one is back under its own name.
    EXPECT_EQ(bench.leftovers(), QStringList{QStringLiteral("Ostrel")});
    ASSERT_EQ(bench.reports.size(), 1);
    // The report names the step that failed, which tells a failure to place the new build from one
    // at another step.
    EXPECT_TRUE(bench.reports[0].second.contains(qMakePair(QStringLiteral("step"), QStringLiteral("place"))));
    EXPECT_EQ(bench.exits, 0);
}

TEST(DesktopUpdaterTest, leftovers_of_earlier_runs_go_without_following_links) {
    UpdateBench bench;
    QTemporaryDir outside;
    writeFile(outside.filePath("keep.txt"), "keep");
    // One entry of each kind a run can leave: a replaced build, a download and a staging folder.
    // notes.txt below has none of these prefixes and must stay.
    writeFile(bench.parent() + "/.ostrel-old-1/bin/ostrel", "old");
    writeFile(bench.parent() + "/.ostrel-update-130.zip", "zip");
    writeFile(bench.parent() + "/.ostrel-staged-2/Ostrel/x", "x");
    writeFile(bench.parent() + "/notes.txt", "mine");
    // A symbolic link whose name matches the prefix of replaced builds. If removal walked through
    // it, keep.txt outside would be deleted.
    ASSERT_TRUE(QFile::link(outside.path(), bench.parent() + "/.ostrel-old-link"));
    removeUpdateLeftovers(bench.parent());
    EXPECT_EQ(bench.leftovers(), (QStringList{QStringLiteral("Ostrel"), QStringLiteral("notes.txt")}));
    EXPECT_EQ(readFile(outside.filePath("keep.txt")), "keep") << "a link is removed, never what it leads to";
}

TEST(DesktopUpdaterTest, relaunch_arguments_wait_for_the_old_process_then_start_the_new_build) {
    // After -c and the script, the shell takes the next word as $0, so 4242 becomes $1 and the
    // program $2. kill -0 sends no signal and only tests whether the process exists. Passing the
    // path as an argument keeps it out of the script text, so spaces in it do no harm.
    EXPECT_EQ(relaunchArguments(4242, QStringLiteral("/home/u/apps/Ostrel")),
              (QStringList{"-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.3; done; exec \"$2\"",
                           "ostrel-update-relaunch", "4242", "/home/u/apps/Ostrel/bin/ostrel"}));
}

TEST(DesktopUpdaterTest, a_newer_build_is_swapped_in_and_relaunched_once_the_old_process_ended) {
    UpdateBench bench;
    bench.publish(bench.newBuild());
    // Left as if by an earlier run. The update has to clear it while keeping the build it replaces
    // itself.
    writeFile(bench.parent() + "/.ostrel-old-1/stale", "stale");
    // The "old process" the script waits for: a child this test ends when the exit is asked for.
    QProcess old;
    old.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(old.waitForStarted());
    DesktopUpdateHost host = bench.host();
    // A real process id, so the script's kill -0 loop has something to wait for. With the bench's
    // made-up number the wait would prove nothing.
    host.processId = old.processId();
    // Unlike the bench's default, this really starts the script, which is needed for the marker to
    // appear.
    host.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    // Stands for the application quitting: ending the child is what lets the waiting script go on.
    host.requestExit = [&] {
        ++bench.exits;
        old.kill();
    };
    QList<qint64> progress;
    int installing = 0;
    const DesktopUpdateResult result = runTask(
        downloadAndInstallDesktopUpdate(host, CancelToken(), bench.url(), 120, [&] { ++installing; },
                                        [&](qint64 received, qint64) { progress.append(received); }, 131),
        30s);
    // Collects the ended child. Until its parent has done so, a killed process still exists for
    // kill -0 and the script would keep waiting.
    old.waitForFinished(5000);
    EXPECT_EQ(result.outcome, DesktopUpdateOutcome::relaunching);
    EXPECT_TRUE(bench.reports.isEmpty());
    EXPECT_EQ(installing, 1);
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_EQ(bench.exits, 1);
    EXPECT_EQ(readFile(bench.root() + "/lib/version.txt"), "131");
    // Qt keeps one hex digit each for owner, current user, group and others, and the mask selects
    // these four. The archive's 0755 reads as 0x7755, with the user digit equal to the owner's
    // because the test owns the file.
    EXPECT_EQ(QFileInfo(bench.root() + "/bin/ostrel").permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                  QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Qt's permission flags have no set-id bits, so the raw mode is read with stat. Masking with
    // 07777 keeps those bits in view: the archive's 04777 must come out as 0755.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(bench.root() + "/lib/version.txt").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "only the execute bits come from the archive: no set-id or world-writable bits";
    ASSERT_EQ(::stat(QFile::encodeName(bench.root() + "/ostrel-install.json").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    const QStringList left = bench.leftovers();
    ASSERT_EQ(left.size(), 2) << left.join(' ').toStdString();
    EXPECT_TRUE(left[0].startsWith(QStringLiteral(".ostrel-old-")) && left[0] != QLatin1String(".ostrel-old-1"))
        << "the stale leftover went; the replaced build waits for the next run";
    // Waits up to 15 s for the script to notice the ended process and run the new build, with
    // events still handled in between. If the marker never appears, the read below gives an empty
    // array and the test fails.
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(bench.marker()) && waited.elapsed() < 15000) QTest::qWait(50);
    EXPECT_EQ(readFile(bench.marker()), "new-131\n") << "the relaunched build ran";
}

}  // namespace
}  // namespace ostrel
