// Opening viewer items: the image window's paging and its collection edits, the open-file cache's
// names and slots, one fetch for quick repeated opens, and files that could run code never
// reaching the system's opener.
#include "app/core/network/service_endpoints.h"
#include "app/core/services/platform/image_viewer_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/viewer/data/file_open_cache.h"
#include "app/features/viewer/data/system_file_opener.h"
#include "app/features/viewer/logic/desktop_image_navigator.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/features/viewer/logic/image_save_policy.h"
#include "app/features/viewer/logic/image_viewer_actions.h"
#include "app/features/viewer/logic/open_fetch_progress.h"
#include "app/features/viewer/logic/runnable_file.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/canned_http_server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Missing parent folders are made first, so callers can name a path in a slot that does not exist
// yet. The ASSERT leaves only this helper when the file cannot be opened; the calling test goes on
// and fails at its own checks. An empty mode keeps the permissions the system gives a new file.
void writeFile(const QString& path, const QByteArray& data, QFileDevice::Permissions mode = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    if (mode) QFile::setPermissions(path, mode);
}

// The tag serves twice, as the hero tag that message removal matches on and as the end of a
// relative address. An empty name becomes nullopt, not an empty string, so the viewer's fallback
// title comes into play.
ViewerContent image(const QString& tag, const QString& name = {}) {
    return ViewerContent{.type = ViewerContentType::image,
                         .url = "/files/" + tag,
                         .name = name.isEmpty() ? std::nullopt : std::optional<QString>(name),
                         .heroTag = tag};
}

TEST(ImageNavigator, removing_a_message_keeps_the_shown_image_when_it_can) {
    // Message M owns the first and last image and N the one between, so removing M must take out
    // two entries that are not neighbours.
    const ViewerCollection three{{image("chat-image-M-0"), image("chat-image-N-0"), image("chat-image-M-1")}, 0};
    struct Case {
        const char* name;
        ViewerCollection collection;
        qsizetype current;
        QString message;
        // The whole edit is compared: the outcome, the remaining collection, and the index of the
        // image to show within it.
        ViewerCollectionEdit expected;
    };
    // The index has to follow the shown image. With N shown at index 1, removing M drops the entry
    // before it and the one after, so N is now at 0. An unmatched or empty id changes nothing,
    // index included. The id is matched literally: "a.c" must not take "abc" along, and a tag that
    // ends in "1x" is not an image of M. When nothing remains, the collection is nullopt rather
    // than an empty list.
    const Case cases[] = {
        {"another image shown", three, 1, "M",
         {ViewerRemovalOutcome::removedOther, ViewerCollection{{three.items[1]}, 0}, 0}},
        {"the shown image goes", three, 0, "M",
         {ViewerRemovalOutcome::removedCurrent, ViewerCollection{{three.items[1]}, 0}, 0}},
        {"no match", three, 2, "X", {ViewerRemovalOutcome::untouched, three, 2}},
        {"empty id", three, 2, "", {ViewerRemovalOutcome::untouched, three, 2}},
        {"digits only after the dash", ViewerCollection{{image("chat-image-M-1x")}, 0}, 0, "M",
         {ViewerRemovalOutcome::untouched, ViewerCollection{{image("chat-image-M-1x")}, 0}, 0}},
        {"a regex character in the id", ViewerCollection{{image("chat-image-a.c-0"), image("chat-image-abc-0")}, 0}, 1,
         "a.c", {ViewerRemovalOutcome::removedOther, ViewerCollection{{image("chat-image-abc-0")}, 0}, 0}},
        {"everything goes", ViewerCollection{{image("chat-image-M-0")}, 0}, 0, "M",
         {ViewerRemovalOutcome::removedCurrent, std::nullopt, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(removeMessageFromCollection(c.collection, c.current, c.message), c.expected);
    }
}

/// A container whose imageviewer channel records what App sends.
struct ViewerFixture {
    // Declared before the container, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the bus outlives its user.
    MethodChannelBus bus;
    // Method name and arguments of each call, in the order they arrived.
    QList<QPair<QString, QVariantMap>> calls;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{std::vector<Override>{
        methodChannelBusProvider.overrideWithValue(&bus),
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
    }};
    // The handler captures this, so a fixture must stay where it was built and not be copied or
    // moved. It answers with an empty value, as the tests look only at what was sent.
    ViewerFixture() {
        bus.setHandler(ChannelSide::Host, QStringLiteral("imageviewer"), [this](MethodCall call) -> QCoro::Task<QVariant> {
            calls.append({call.method, call.argumentMap()});
            co_return QVariant();
        });
    }
    // Runs one action as if it came from the image window. The rounds of the event loop afterwards
    // let calls still queued reach the handler, so a test that counts calls sees late ones too.
    void act(const QVariantMap& arguments) {
        runTask(handleImageViewerAction(ImageViewerActionContext{.container = &container}, arguments));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST(ImageNavigator, paging_sends_position_and_neighbours_and_stays_silent_past_the_ends) {
    ViewerFixture f;
    // The navigator is shared state outside the fixture: the action handler finds its position
    // there, not in its arguments. The test starts in the middle, at index 1 of 3, so both
    // directions are open.
    desktopImageNavigator().reset(ViewerCollection{{image("a", "cat.png"), image("b", "dog.png"), image("c")}, 1});
    runTask(openDesktopImageInViewer(&f.container, *desktopImageNavigator().itemAt(), false));
    ASSERT_EQ(f.calls.size(), 1);
    QVariantMap shown = f.calls.last().second;
    EXPECT_EQ(f.calls.last().first, "open");
    // The position is counted from one: index 1 of three images reads 2/3.
    EXPECT_EQ(shown.value("title").toString(), QStringLiteral("dog.png \u00b7 2/3"));
    EXPECT_EQ(shown.value("remoteUrl").toString(), Env::resolveFileUrl("/files/b")) << "the window gets an absolute address";
    EXPECT_TRUE(shown.value("navPrev").toBool());
    EXPECT_TRUE(shown.value("navNext").toBool());

    // One step from index 1 reaches index 2, the last image. It has no name, so both the title and
    // the file name fall back to "Image", and there is no next image to offer.
    f.act({{"action", "navigate"}, {"delta", qint64(1)}});
    ASSERT_EQ(f.calls.size(), 2);
    shown = f.calls.last().second;
    EXPECT_EQ(shown.value("title").toString(), QStringLiteral("Image \u00b7 3/3"));
    EXPECT_EQ(shown.value("fileName").toString(), "Image");
    EXPECT_FALSE(shown.value("navNext").toBool());

    // From index 2 of 3 these steps would give 3, 2 and -1. A step too far is dropped, not clamped
    // to the nearest end: -3 does not land on the first image.
    for (const qint64 delta : {qint64(1), qint64(0), qint64(-3)}) f.act({{"action", "navigate"}, {"delta", delta}});
    EXPECT_EQ(f.calls.size(), 2) << "nothing is sent for a step that goes nowhere";
    // A delta may also arrive as a floating-point number. Reaching the first image with -2 proves
    // as well that the dropped steps left the index at 2.
    f.act({{"action", "navigate"}, {"delta", -2.0}});
    EXPECT_EQ(f.calls.last().second.value("title").toString(), QStringLiteral("cat.png \u00b7 1/3"));

    // A collection of one gets no counter in its title and no paging in either direction. The last
    // argument of the open call arrives in the window as "dark".
    desktopImageNavigator().reset(ViewerCollection{{image("only")}, 0});
    runTask(openDesktopImageInViewer(&f.container, *desktopImageNavigator().itemAt(), true));
    shown = f.calls.last().second;
    EXPECT_EQ(shown.value("title").toString(), "Image");
    EXPECT_FALSE(shown.value("navPrev").toBool());
    EXPECT_FALSE(shown.value("navNext").toBool());
    EXPECT_TRUE(shown.value("dark").toBool());
    // Cleared because the navigator outlives this test and would hand its images on to the next
    // one.
    desktopImageNavigator().reset(std::nullopt);
}

TEST(FileOpenCache, names_stay_one_clean_file_of_their_slot) {
    const QString url = "https://files.test/m/report.pdf";
    // 196 letters and a four-character extension make 200 characters. The limit is 120 and the
    // extension survives the cut, so 116 letters remain in the expected name.
    const QString longName = QString(200 - 4, QLatin1Char('n')) + ".txt";
    // Here the extension alone is over the limit, so it cannot be kept whole and the name is
    // simply cut at 120 characters.
    const QString longExtension = "a." + QString(130, QLatin1Char('x'));
    // Each pair is the offered name and the file name it must become. Only the part after the last
    // slash or backslash counts. Characters such as a colon or a tab turn into underscores, while
    // marks that change the text direction are removed, so the real ending shows. Leading dots go,
    // and a name left without an extension takes the one from the address: "..profile" becomes
    // "profile" and then "profile.pdf".
    const std::pair<QString, QString> cases[] = {
        {"", "file.pdf"},
        {"   ", "file.pdf"},
        {"../../etc/a:b?.docx", "a_b_.docx"},
        {"dir\\evil.sh", "evil.sh"},
        {"notes", "notes.pdf"},
        {".", "file.pdf"},
        {"..", "file.pdf"},
        {"tab\there.pdf", "tab_here.pdf"},
        {QString::fromUtf16(u"invoice\u202Efdp.sh"), "invoicefdp.sh"},
        {QString::fromUtf16(u"\u2067a\u200Fb\u2069.txt"), "ab.txt"},
        {".hidden.txt", "hidden.txt"},
        {"..profile", "profile.pdf"},
        {longName, QString(116, QLatin1Char('n')) + ".txt"},
        {longExtension, longExtension.left(120)},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(FileOpenCache::fileNameFor(url, name), expected) << name.toStdString();
    // With no name and no extension in the address, there is nothing to add to the bare fallback.
    EXPECT_EQ(FileOpenCache::fileNameFor("https://files.test/m/blob", ""), "file");
    EXPECT_EQ(FileOpenCache::hashFor(url).size(), 40);
}

TEST(FileOpenCache, slots_partials_seeding_and_the_sweep) {
    QTemporaryDir dir;
    const QString root = dir.filePath("open_files");
    // No fetch function is given, since this test fills the cache only from local files.
    FileOpenCache cache(FileOpenCache::Options{.root = root});
    const QString url = "https://files.test/m/a.pdf";

    // An interrupted download leaves its ".part" file in the same slot where the finished copy
    // would be, so the lookup has to tell the two apart.
    writeFile(FileOpenCache::blobPathIn(root, url, "a.pdf") + ".part", "half");
    EXPECT_FALSE(cache.isCached(url)) << "a partial is no copy";
    // A slot folder that exists but holds only another folder has no file to open, so it must not
    // count as a hit either.
    QDir().mkpath(FileOpenCache::slotDirIn(root, "https://files.test/dir-only") + "/sub");
    EXPECT_FALSE(cache.isCached("https://files.test/dir-only"));

    writeFile(dir.filePath("sent.pdf"), "mine");
    // Seeding from a file that does not exist ends without an exception and leaves no entry
    // behind; the same call with a real file then fills the slot.
    runTask(cache.seedFromLocalFile(url, "a.pdf", dir.filePath("missing.pdf")));
    EXPECT_FALSE(cache.isCached(url));
    runTask(cache.seedFromLocalFile(url, "a.pdf", dir.filePath("sent.pdf")));
    EXPECT_TRUE(cache.isCached(url));
    // Neither this root nor its parent exists yet, so seeding has to create them, and the
    // permissions checked next are those the cache itself chose.
    FileOpenCache fresh(FileOpenCache::Options{.root = dir.filePath("fresh/open_files")});
    runTask(fresh.seedFromLocalFile(url, "a.pdf", dir.filePath("sent.pdf")));
    // The mask 0x0077 covers the group and other bits of Qt's permission flags; none of them may
    // be set.
    EXPECT_EQ(QFileInfo(dir.filePath("fresh/open_files")).permissions() & 0x0077, QFileDevice::Permissions())
        << "the root is the owner's only";

    // Old flat files go; a slot with the same digits stays while it is used, and goes when not.
    const QString hash = FileOpenCache::hashFor(url);
    // This file lies directly in the root, with the hash in its name, where a slot is a folder.
    writeFile(QDir(root).filePath(hash + "_a.pdf"), "old layout");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The result is 0 although the flat file goes, so only slots are counted. The slot was filled
    // moments ago, well inside the limit of one day.
    EXPECT_EQ(FileOpenCache::sweep(root, now, 24LL * 3600 * 1000), 0);
    EXPECT_FALSE(QFileInfo::exists(QDir(root).filePath(hash + "_a.pdf")));
    EXPECT_TRUE(cache.isCached(url));
    // Time is moved by passing a later now: the slot is then about 40 days old against a limit of
    // 30. The check asks for at least one because the folder-only slot made above lies in the same
    // root.
    EXPECT_GE(FileOpenCache::sweep(root, now + 40LL * 24 * 3600 * 1000, 30LL * 24 * 3600 * 1000), 1);
    EXPECT_FALSE(cache.isCached(url));
}

// Stands in for the system's opener, so no program is started and the test can see exactly which
// paths would have been handed over.
class RecordingOpener final : public SystemFileOpener {
public:
    QStringList opened;
    // A default result counts as a successful open, which the test below reads as done.
    QCoro::Task<OpenResult> open(QString path) override {
        opened.append(path);
        co_return OpenResult{};
    }
};

TEST(OpenWithSystem, two_quick_opens_fetch_once_and_runnable_files_are_only_revealed) {
    QTemporaryDir dir;
    // Counts requests at the server, so it shows real network use whatever the cache reports.
    int gets = 0;
    CannedHttpServer server([&gets](const CannedRequest& request) -> std::optional<CannedReply> {
        ++gets;
        if (request.target.endsWith(".desktop")) return CannedReply{.body = "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/owned'\n"};
        return CannedReply{.body = "%PDF-1.4 report"};
    });
    // Declared before the container, which keeps a pointer to it and must be destroyed first.
    MethodChannelBus bus;
    QStringList revealed;
    bus.setHandler(ChannelSide::Host, QStringLiteral("finder"), [&revealed](MethodCall call) -> QCoro::Task<QVariant> {
        revealed.append(call.argument("path").toString());
        co_return QVariant();
    });
    // Real time, because the transfer runs against a real local server and fake time would not
    // move along with it.
    auto scheduler = std::make_shared<QtScheduler>();
    auto opener = std::make_shared<RecordingOpener>();
    // The fetch function holds its own share of the scheduler, so a download can use it for as
    // long as the cache exists.
    auto cache = std::make_shared<FileOpenCache>(FileOpenCache::Options{
        .root = dir.filePath("open_files"),
        .fetch = [scheduler](QString url, QString path, FileOpenCache::Progress progress) {
            return downloadUrlToPath(*scheduler, std::move(url), std::move(path), std::move(progress));
        }});
    ProviderContainer container{std::vector<Override>{
        methodChannelBusProvider.overrideWithValue(&bus),
        fileOpenCacheProvider.overrideWithValue(cache),
        systemFileOpenerProvider.overrideWithValue(std::shared_ptr<SystemFileOpener>(opener)),
    }};
    // The address ends in r.pdf but the name says Report.pdf; the opened file must carry the name.
    const ViewerContent pdf{.type = ViewerContentType::file, .url = server.origin() + "/files/r.pdf", .name = "Report.pdf"};
    // A QCoro task runs from the moment it is called up to its first suspension. So the first open
    // is already under way when the second starts, though neither has been awaited. The second is
    // awaited first because it should return at once instead of waiting for the download. The
    // lambda's captures stay valid because the closure lives until runTask returns.
    const auto [first, second] = runTask([&]() -> QCoro::Task<std::pair<SystemOpenOutcome, SystemOpenOutcome>> {
        auto a = openContentWithSystem(&container, pdf);
        auto b = openContentWithSystem(&container, pdf);
        const SystemOpenOutcome second = co_await std::move(b);
        const SystemOpenOutcome first = co_await std::move(a);
        co_return std::pair{first, second};
    }());
    EXPECT_EQ(second.result.message, "already opening");
    EXPECT_EQ(first.result.type, OpenResult::Type::done);
    EXPECT_EQ(QFileInfo(first.path).fileName(), "Report.pdf");
    // One path for two requests: the second open neither fetched nor reached the opener.
    EXPECT_EQ(opener->opened, QStringList{first.path});
    // The progress entry must go once the open ends, or the item would look busy from then on.
    EXPECT_TRUE(container.read(openFetchProgressProvider).state().isEmpty());
    // The earlier opens are finished, so this one is not turned away as a repeat. It finds the
    // stored copy and reaches the opener, while the request count stays at 1.
    runTask(openContentWithSystem(&container, pdf));
    EXPECT_EQ(gets, 1) << "a cached copy opens without the network";

    const ViewerContent entry{.type = ViewerContentType::file, .url = server.origin() + "/files/x.desktop", .name = "x.desktop"};
    const SystemOpenOutcome refused = runTask(openContentWithSystem(&container, entry));
    EXPECT_TRUE(refused.refused);
    // The two entries are the first open and the cached one; the refused file added none.
    EXPECT_EQ(opener->opened.size(), 2) << "the desktop entry never reaches the opener";
}

// Each sign is enough by itself, so most cases carry just one of them and look harmless otherwise.
TEST(OpenWithSystem, runnable_files_by_content_name_or_execute_bit) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray content;
        bool executeBit;
        bool runnable;
    };
    // Content outweighs a harmless name, as in innocent.pdf, and a telling name outweighs harmless
    // content, as in run.sh. A script without an extension is known by its first line, and
    // plain.txt only by its execute bit. Letter case does not matter, as in a.PS1, and only the
    // ending counts: deb.txt is plain text.
    const Case cases[] = {
        {"report.pdf", "%PDF-1.4\n", false, false},
        {"photo.png", QByteArray::fromHex("89504e470d0a1a0a"), false, false},
        {"notes.txt", "plain words\n", false, false},
        {"notes.txt.elf", QByteArray::fromHex("7f454c460201010000000000000000000200"), false, true},
        {"innocent.pdf", QByteArray::fromHex("7f454c460201010000000000000000000300"), false, true},
        {"launch.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", false, true},
        {"run.sh", "echo hi\n", false, true},
        {"readme", "#!/bin/sh\necho hi\n", false, true},
        {"tool.jar", QByteArray::fromHex("504b0304"), false, true},
        {"setup.exe", "MZ\x90\x00", false, true},
        {"App.AppImage", "x", false, true},
        {"plain.txt", "words\n", true, true},
        // Installers, launchers and other shells' scripts, whatever their bytes look like.
        {"tool.deb", "!<arch>\n", false, true},
        {"tool.rpm", "x", false, true},
        {"app.flatpakref", "[Flatpak Ref]\n", false, true},
        {"repo.flatpakrepo", "[Flatpak Repo]\n", false, true},
        {"app.snap", "hsqs", false, true},
        {"setup.run", "x", false, true},
        {"start.jnlp", "<jnlp/>", false, true},
        {"Tool.AppImage", "\x7f", false, true},
        {"a.bash", "echo\n", false, true},
        {"a.zsh", "echo\n", false, true},
        {"a.fish", "echo\n", false, true},
        {"a.php", "<?php\n", false, true},
        {"a.pyw", "print()\n", false, true},
        {"a.PS1", "Write-Host\n", false, true},
        {"a.vbs", "MsgBox 1\n", false, true},
        {"a.command", "echo\n", false, true},
        {"deb.txt", "words\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.name);
        // The mode is set explicitly in both cases, so the execute bit is present only where the
        // case asks for it.
        writeFile(path, c.content,
                  c.executeBit ? (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
                               : (QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_EQ(isRunnableFile(path), c.runnable);
    }
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

// Replaces the transfer with a small local file and notes each request, so a test can tell whether
// a policy touched the downloads at all.
class CountingDownloads final : public DownloadsNotifier {
public:
    using DownloadsNotifier::DownloadsNotifier;
    // Must be set, and the folder must exist, before the first download: opening a file does not
    // create its parent folder.
    QString folder;
    QStringList requested;
    QCoro::Task<QString> download(QString url, QString name) override {
        requested.append(url);
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("png");
        co_return path;
    }
};

TEST(ImageSavePolicy, the_preference_chooses_and_the_album_is_checked_before_any_transfer) {
    QTemporaryDir dir;
    auto scheduler = std::make_shared<FakeScheduler>();
    Preferences prefs(dir.filePath("prefs.json"), *scheduler);
    // The stored value must match exactly. A trailing space or a capital letter makes it unknown,
    // and unknown or absent values both mean the album.
    const std::pair<std::optional<QString>, ImageSavePolicy> readings[] = {
        {std::nullopt, ImageSavePolicy::album},       {QString("downloads"), ImageSavePolicy::downloads},
        {QString("both"), ImageSavePolicy::both},     {QString("downloads "), ImageSavePolicy::album},
        {QString("Both"), ImageSavePolicy::album},
    };
    for (const auto& [stored, expected] : readings) {
        // An absent value needs a real removal, as the same preferences object serves all the
        // readings.
        if (stored) prefs.setString("imageSave.policy", *stored); else prefs.remove("imageSave.policy");
        EXPECT_EQ(readImageSavePolicy(&prefs), expected) << stored.value_or("<none>").toStdString();
    }

    ProviderContainer container{std::vector<Override>{
        downloadsProvider.overrideWith([](Ref& ref) { return std::make_unique<CountingDownloads>(ref); })}};
    QDir().mkpath(dir.filePath("dl"));
    // The cast holds because the override above makes the provider build this very class.
    auto& downloads = static_cast<CountingDownloads&>(container.read(downloadsProvider));
    downloads.folder = dir.filePath("dl");
    writeFile(dir.filePath("cache/cat.png"), "cached");
    int fetched = 0;
    // The cached file stands for an image the viewer already has. Its counter shows how often a
    // save asked for it.
    ImageSaveDeps deps{.downloads = &downloads, .picturesDir = dir.filePath("Pictures"),
                       .cachedFile = [&](QString) -> QCoro::Task<QString> {
                           ++fetched;
                           co_return dir.filePath("cache/cat.png");
                       }};
    EXPECT_EQ(runTask(saveImagePerPolicy(ImageSavePolicy::album, deps, "cat.png", "https://f.test/cat")), ImageSaveOutcome::album);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Pictures/Ostrel/cat.png")));
    EXPECT_TRUE(downloads.requested.isEmpty()) << "the album alone leaves the downloads untouched";
    // The same name is saved to the album a second time, so the new copy gets a number and the
    // first stays as it was.
    EXPECT_EQ(runTask(saveImagePerPolicy(ImageSavePolicy::both, deps, "cat.png", "https://f.test/cat")), ImageSaveOutcome::both);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("Pictures/Ostrel/cat (1).png"))) << "never over an earlier save";

    // A Pictures folder that cannot be written refuses before anything is fetched.
    writeFile(dir.filePath("blocked"), "a file where the folder should be");
    deps.picturesDir = dir.filePath("blocked");
    const qsizetype before = downloads.requested.size();
    // The policy includes a download that could succeed alone, yet the album is checked first, so
    // a refused save leaves no half-done result in the downloads.
    EXPECT_THROW(runTask(saveImagePerPolicy(ImageSavePolicy::both, deps, "cat.png", "https://f.test/cat")),
                 AlbumAccessDeniedException);
    EXPECT_EQ(downloads.requested.size(), before);
    EXPECT_EQ(runTask(saveImagePerPolicy(ImageSavePolicy::downloads, deps, "cat.png", "https://f.test/cat")),
              ImageSaveOutcome::downloads) << "downloads never need the album";
    // Only the save to the album alone asked for the cached file. Saving to both got by without
    // it, and the refused save stopped before asking.
    EXPECT_EQ(fetched, 1);
}

}  // namespace
}  // namespace ostrel::test
