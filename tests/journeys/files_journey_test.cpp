// Files in a running app: a peer sends a document and a picture; the picture opens in the image
// viewer window, its Download lands in the Files tab, and the document downloads from its menu. A
// sticker-sized picture is offered as a sticker and lands in the picker; "Show in folder" reaches
// the desktop's file manager; a new folder takes the files along. A document opens through the
// desktop's opener, while a desktop entry or a script (one disguised by a right-to-left override
// too) is only shown in its folder. A large file served slowly is paused, resumed, and finishes after
// its app was killed mid-transfer, whole to the last byte. A 1-bit palette picture is drawn in its
// own colours everywhere it shows. Screenshots in light English and dark Japanese.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/support/png_kinds.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace ostrel::journey {
namespace {

class FilesJourney : public Journey {
protected:
    FilesJourney() = default;
    explicit FilesJourney(StandIn::Options people) : Journey(std::move(people)) {}

    void SetUp() override {
        Journey::SetUp();
        ASSERT_TRUE(files.isValid());
        QImage photo(1280, 800, QImage::Format_RGB32);
        QPainter painter(&photo);
        QLinearGradient sky(0, 0, 0, 800);
        sky.setColorAt(0, QColor(90, 150, 230));
        sky.setColorAt(1, QColor(250, 200, 120));
        painter.fillRect(photo.rect(), sky);
        painter.setBrush(QColor(40, 80, 50));
        painter.drawEllipse(QPoint(640, 900), 900, 300);
        painter.end();
        ASSERT_TRUE(photo.save(files.filePath(QStringLiteral("harbour.png"))));
        QFile pdf(files.filePath(QStringLiteral("minutes.pdf")));
        ASSERT_TRUE(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4\n% minutes of the meeting\n" + QByteArray(64 * 1024, 'x') + "\n%%EOF\n");
        pdf.close();
        QImage sticker(256, 256, QImage::Format_ARGB32);
        sticker.fill(Qt::transparent);
        QPainter face(&sticker);
        face.setRenderHint(QPainter::Antialiasing);
        face.setBrush(QColor(250, 200, 60));
        face.drawEllipse(QRect(16, 16, 224, 224));
        face.end();
        ASSERT_TRUE(sticker.save(files.filePath(QStringLiteral("sunny.png"))));

        // The desktop's opener, as the file manager is reached without a session bus: it notes
        // what it was asked to show.
        ASSERT_TRUE(QDir().mkpath(files.filePath(QStringLiteral("bin"))));
        QFile opener(files.filePath(QStringLiteral("bin/xdg-open")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + files.filePath(QStringLiteral("opened.log")).toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", files.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));

        ASSERT_TRUE(startSignedIn(alice, kAlice));
        ASSERT_TRUE(startSignedIn(bob, kBob));
        ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
        ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    }

    QTemporaryDir files;
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("ja")});

    /// Bob pastes a file as a file manager copies it, and sends it.
    ::testing::AssertionResult bobSends(const QString& name) {
        if (!bob.command({{"op", "copy_files"}, {"paths", QJsonArray{files.filePath(name)}}}).value("ok").toBool())
            return ::testing::AssertionFailure() << "no copy of " << name.toStdString();
        if (!bob.click({{"object", "composer-field"}}) || !bob.key(QStringLiteral("V"), true))
            return ::testing::AssertionFailure() << "no paste";
        if (!bob.waitFor({{"type", "ostrel::ComposerAttachmentTile"}})) return ::testing::AssertionFailure() << "nothing staged";
        if (!bob.key(QStringLiteral("Return")) || !bob.waitGone({{"type", "ostrel::ComposerAttachmentTile"}}))
            return ::testing::AssertionFailure() << "not sent";
        return ::testing::AssertionSuccess();
    }
    QString opened() const {
        QFile log(files.filePath(QStringLiteral("opened.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }
};

TEST_F(FilesJourney, a_peer_sends_a_file_and_an_image_which_open_in_the_viewer_and_land_in_files) {
    // Bob pastes each file as a file manager copies it, and sends it.
    for (const QString name : {QStringLiteral("minutes.pdf"), QStringLiteral("harbour.png")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(bob.command({{"op", "copy_files"}, {"paths", QJsonArray{files.filePath(name)}}}).value("ok").toBool());
        ASSERT_TRUE(bob.click({{"object", "composer-field"}}));
        ASSERT_TRUE(bob.key(QStringLiteral("V"), true));
        ASSERT_TRUE(bob.waitFor({{"type", "ostrel::ComposerAttachmentTile"}})) << "the file waits in the composer";
        ASSERT_TRUE(bob.key(QStringLiteral("Return")));
        ASSERT_TRUE(bob.waitGone({{"type", "ostrel::ComposerAttachmentTile"}}));
    }

    ASSERT_TRUE(alice.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}, 30s))
        << "the picture reaches Alice";
    ASSERT_TRUE(alice.waitFor({{"within", "chatTranscriptArea"}, {"object", "desktopFileBubble"}}, 30s))
        << "the document reaches Alice";

    // The picture opens in the viewer window; its Download lands in Files.
    ASSERT_TRUE(alice.click({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "ImageViewerImage"}, {"name", "harbour.png"}})) << "the image viewer shows the picture";
    ASSERT_TRUE(alice.waitText(QStringLiteral("harbour.png"), QStringLiteral("ImageViewerWindow")))
        << "the viewer's title names the picture";
    EXPECT_FALSE(alice.shot(QStringLiteral("viewer"), QStringLiteral("ImageViewerWindow")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "ImageViewerDownload"}}));
    EXPECT_TRUE(alice.waitText(alice.l10n().viewerDownloaded(QStringLiteral("harbour.png")))) << "the download is reported";
    // The viewer closes with Escape, as people close it.
    ASSERT_TRUE(alice.click({{"object", "ImageViewerTitle"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "ImageViewerImage"}})) << "Escape closes the viewer";

    // The document downloads from its menu.
    ASSERT_TRUE(alice.click({{"within", "chatTranscriptArea"}, {"object", "desktopFileBubble"}, {"button", "right"}}));
    // The harness's whole bound: on a busy machine the menu can take longer than a few seconds, and
    // a menu still opening would swallow the click on the rail below.
    if (alice.waitFor({{"text", alice.l10n().chatDownload()}}, 15s))
        ASSERT_TRUE(alice.click({{"text", alice.l10n().chatDownload()}, {"index", -1}}));

    ASSERT_TRUE(alice.click({{"object", "railTabdownloads"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "downloadsPage"}}));
    EXPECT_TRUE(alice.waitText(QStringLiteral("harbour.png"), QStringLiteral("downloadsFeed"))) << "the picture is in Files";
    EXPECT_TRUE(alice.waitText(QStringLiteral("minutes.pdf"), QStringLiteral("downloadsFeed"))) << "the document is in Files";
    EXPECT_FALSE(alice.shot(QStringLiteral("files")).isEmpty());

    // Bob sees his own picture in the viewer, dark and in Japanese, and an empty Files tab.
    ASSERT_TRUE(bob.click({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}));
    ASSERT_TRUE(bob.waitFor({{"object", "ImageViewerImage"}, {"name", "harbour.png"}})) << "the picture is fetched and shown";
    EXPECT_FALSE(bob.shot(QStringLiteral("viewer"), QStringLiteral("ImageViewerWindow")).isEmpty());
    ASSERT_TRUE(bob.click({{"object", "ImageViewerTitle"}}));
    ASSERT_TRUE(bob.key(QStringLiteral("Escape")));
    ASSERT_TRUE(bob.waitGone({{"object", "ImageViewerImage"}}));
    ASSERT_TRUE(bob.click({{"object", "railTabdownloads"}}));
    EXPECT_TRUE(bob.waitText(bob.l10n().downloadsEmpty(), QStringLiteral("downloadsPage")));
    EXPECT_FALSE(bob.shot(QStringLiteral("files-empty")).isEmpty());
    EXPECT_TRUE(alice.running());
    EXPECT_TRUE(bob.running());
}

/// How many pixels of each of the picture's two colours are drawn inside what `selector` picks, in
/// a fresh shot of the main window or of the top-level window named `window`.
std::pair<int, int> drawnTones(App& app, QJsonObject selector, const test::PngPicture& picture, const QString& what,
                               const QString& window = {}) {
    const QJsonArray rect = app.command({{"op", "find"}, {"selector", selector}}).value(QStringLiteral("rect")).toArray();
    const QImage shot = QImage(app.shot(what, window)).convertToFormat(QImage::Format_RGB32);
    if (rect.size() != 4 || shot.isNull()) return {};
    const QRect box = QRect(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt()).intersected(shot.rect());
    const auto near = [](QRgb a, const QColor& b) {
        return std::abs(qRed(a) - b.red()) <= 6 && std::abs(qGreen(a) - b.green()) <= 6 && std::abs(qBlue(a) - b.blue()) <= 6;
    };
    std::pair<int, int> counts{0, 0};
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
        for (int x = box.left(); x <= box.right(); ++x) {
            if (near(line[x], picture.left)) ++counts.first;
            else if (near(line[x], picture.right)) ++counts.second;
        }
    }
    return counts;
}

/// Both colours fill a good part of the picture's place (a dither of black and white has neither).
::testing::AssertionResult drawnIn(const std::pair<int, int>& counts, int atLeast) {
    if (counts.first >= atLeast && counts.second >= atLeast) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << counts.first << " and " << counts.second << " pixels of the two colours";
}

// Image tools store a picture of flat colours as a 1-bit palette PNG. Larger than the screen, it is
// made smaller for the composer's tile, both bubbles and the viewer, and each shows its colours.
TEST_F(FilesJourney, a_one_bit_palette_picture_is_drawn_in_its_own_colours) {
    const test::PngPicture picture = test::twoTonePng({"palette", 3, 1}, 2400, 1200);
    QFile file(files.filePath(QStringLiteral("flat.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(picture.bytes);
    file.close();

    ASSERT_TRUE(bob.command({{"op", "copy_files"}, {"paths", QJsonArray{file.fileName()}}}).value("ok").toBool());
    ASSERT_TRUE(bob.click({{"object", "composer-field"}}));
    ASSERT_TRUE(bob.key(QStringLiteral("V"), true));
    const QJsonObject tile{{"type", "ostrel::ComposerAttachmentTile"}};
    ASSERT_TRUE(bob.waitFor(tile));
    EXPECT_TRUE(eventually([&] { return drawnIn(drawnTones(bob, tile, picture, QStringLiteral("flat-tile")), 200); }, 10s))
        << "the composer's tile: " << drawnIn(drawnTones(bob, tile, picture, QStringLiteral("flat-tile")), 200).message();
    ASSERT_TRUE(bob.key(QStringLiteral("Return")));
    ASSERT_TRUE(bob.waitGone(tile));

    const QJsonObject bubble{{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}};
    ASSERT_TRUE(alice.waitFor(bubble, 30s));
    for (App* person : {&alice, &bob}) {
        SCOPED_TRACE(person->name().toStdString());
        // The picture comes over the network after its bubble shows.
        EXPECT_TRUE(eventually([&] { return drawnIn(drawnTones(*person, bubble, picture, QStringLiteral("flat-bubble")), 5000); }, 20s))
            << drawnIn(drawnTones(*person, bubble, picture, QStringLiteral("flat-bubble")), 5000).message();
    }

    const QJsonObject viewer{{"object", "ImageViewerImage"}, {"name", "flat.png"}};
    ASSERT_TRUE(alice.click(bubble));
    ASSERT_TRUE(alice.waitFor(viewer));
    const auto inViewer = [&] {
        return drawnIn(drawnTones(alice, viewer, picture, QStringLiteral("flat-viewer"), QStringLiteral("ImageViewerWindow")), 20000);
    };
    EXPECT_TRUE(eventually(inViewer, 20s)) << inViewer().message();
    ASSERT_TRUE(alice.click({{"object", "ImageViewerTitle"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone(viewer));
}

TEST_F(FilesJourney, a_sticker_sized_picture_becomes_a_sticker_and_the_files_move_to_a_new_folder) {
    ASSERT_TRUE(bobSends(QStringLiteral("sunny.png")));
    ASSERT_TRUE(alice.waitFor({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}}, 30s));
    // Downloaded from the bubble's menu, so no viewer window covers the prompt.
    ASSERT_TRUE(alice.click({{"within", "chatTranscriptArea"}, {"type", "ostrel::ImageBubble"}, {"button", "right"}}));
    ASSERT_TRUE(alice.waitFor({{"text", alice.l10n().chatDownload()}}));
    ASSERT_TRUE(alice.click({{"text", alice.l10n().chatDownload()}, {"index", -1}}));

    // The landed 256 × 256 picture is offered as a sticker.
    const AppLocalizations& l10n = alice.l10n();
    ASSERT_TRUE(alice.waitText(l10n.stickerSuggestNudge(), {}, 30s)) << "the sticker prompt shows";
    QTest::qWait(300);  // the menu's fade and the dialog's entrance
    EXPECT_FALSE(alice.shot(QStringLiteral("sticker-prompt")).isEmpty());
    ASSERT_TRUE(alice.click({{"text", l10n.stickerSuggestAdd()}, {"index", -1}}));
    ASSERT_TRUE(alice.waitGone({{"text", l10n.stickerSuggestNudge()}}));

    // It is in the composer's sticker picker...
    ASSERT_TRUE(alice.click({{"object", "composer-icon-emoji"}}));
    // The first click may only bring the window back to the front after the prompt.
    if (!alice.waitFor({{"object", "emojiPickerCard"}}, 3s)) ASSERT_TRUE(alice.click({{"object", "composer-icon-emoji"}}));
    ASSERT_TRUE(alice.click({{"object", "emojiPickerTab"}, {"index", 1}}));
    EXPECT_TRUE(alice.waitFor({{"object", "collectedStickerCell"}})) << "the sticker is in the picker";
    EXPECT_FALSE(alice.shot(QStringLiteral("sticker-picker")).isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    if (!alice.waitGone({{"object", "emojiPickerCard"}}, 3s)) ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "emojiPickerCard"}}));

    // ...and under "Stickers" in Files.
    ASSERT_TRUE(alice.click({{"object", "railTabdownloads"}}));
    if (!alice.waitFor({{"object", "downloadsPage"}}, 5s)) ASSERT_TRUE(alice.click({{"object", "railTabdownloads"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "downloadsPage"}}));
    ASSERT_TRUE(alice.click({{"object", "downloadsFilter6"}}));
    // A chat download is named after its kind, the chat and the time ("image_Bob_<time>.png").
    EXPECT_TRUE(alice.waitText(QStringLiteral("image_Bob_"), QStringLiteral("downloadsFeed")));
    EXPECT_TRUE(alice.waitFor({{"object", "downloadStickerBadge"}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("files-stickers")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "downloadsFilter0"}}));

    // "Show in folder" reaches the desktop's file manager with the folder in use.
    ASSERT_TRUE(alice.click({{"within", "downloadsFeed"}, {"object", "downloadCard"}, {"button", "right"}}));
    ASSERT_TRUE(alice.waitFor({{"text", l10n.downloadsRevealInFinder()}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("files-menu")).isEmpty());
    ASSERT_TRUE(alice.click({{"text", l10n.downloadsRevealInFinder()}, {"index", -1}}));
    QString shown;
    for (int i = 0; i < 100 && shown.isEmpty(); ++i) {
        shown = opened();
        if (shown.isEmpty()) QTest::qWait(100);
    }
    ASSERT_TRUE(shown.contains(QStringLiteral("/Downloads"))) << shown.toStdString();

    // "Move files" takes them to the folder picked.
    const QString moved = files.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().mkpath(moved));
    ASSERT_TRUE(alice.click({{"object", "downloadsChangeDir"}}));
    ASSERT_TRUE(alice.type({{"object", "fileNameEdit"}}, moved));
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    // The first Return may only close the folder name's completion list.
    if (!alice.waitGone({{"object", "fileNameEdit"}}, 3s)) ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    ASSERT_TRUE(alice.waitText(l10n.downloadsMigratePrompt()));
    EXPECT_FALSE(alice.shot(QStringLiteral("files-move")).isEmpty());
    ASSERT_TRUE(alice.click({{"text", l10n.downloadsMigrateMove()}, {"index", -1}}));
    EXPECT_TRUE(alice.waitText(l10n.downloadsDirChanged()));
    EXPECT_EQ(QDir(moved).entryList({QStringLiteral("image_Bob_*")}, QDir::Files).size(), 1) << "the file moved along";
    EXPECT_TRUE(alice.waitText(QStringLiteral("image_Bob_"), QStringLiteral("downloadsFeed"))) << "and is listed from there";

    // Bob's empty Files tab with its header, dark and in Japanese.
    ASSERT_TRUE(bob.click({{"object", "railTabdownloads"}}));
    EXPECT_TRUE(bob.waitText(bob.l10n().downloadsEmpty(), QStringLiteral("downloadsPage")));
    EXPECT_FALSE(bob.shot(QStringLiteral("files-empty")).isEmpty());
    EXPECT_TRUE(alice.running());
    EXPECT_TRUE(bob.running());
}

TEST_F(FilesJourney, a_document_opens_through_the_desktop_and_what_could_run_code_is_only_shown_in_its_folder) {
    // A desktop entry, and a script whose name a right-to-left override dresses up as a PDF.
    const QString disguised = QString::fromUtf16(u"invoice\u202Efdp.sh");
    const std::pair<QString, QByteArray> runnable[] = {
        {QStringLiteral("launch.desktop"), "[Desktop Entry]\nType=Application\nName=Launch\nExec=touch /tmp/ran\n"},
        {disguised, "#!/bin/sh\necho ran\n"},
    };
    for (const auto& [name, content] : runnable) {
        QFile file(files.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The PDF goes to the desktop's opener, fetched whole into the app's cache.
    ASSERT_TRUE(bobSends(QStringLiteral("minutes.pdf")));
    ASSERT_TRUE(alice.waitFor({{"within", "chatTranscriptArea"}, {"object", "desktopFileBubble"}}, 30s));
    ASSERT_TRUE(alice.click({{"within", "chatTranscriptArea"}, {"object", "desktopFileBubble"}}));
    QString handed;
    ASSERT_TRUE(eventually([&] {
        handed = opened().trimmed();
        return handed.endsWith(QStringLiteral("minutes.pdf"));
    }, 30s)) << opened().toStdString();
    QFile original(files.filePath(QStringLiteral("minutes.pdf")));
    QFile fetched(handed);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), original.readAll()) << "the opener gets the whole document";

    // Each runnable file is refused and its folder shown instead; the override is neither on
    // screen nor on disk.
    for (const auto& [name, content] : runnable) {
        SCOPED_TRACE(name.toStdString());
        QFile::remove(files.filePath(QStringLiteral("opened.log")));
        ASSERT_TRUE(bobSends(name));
        const QString shownName = QString(name).remove(QChar(0x202E));
        ASSERT_TRUE(alice.waitText(shownName, QStringLiteral("chatTranscriptArea"), 30s)) << "the name shows as it is";
        ASSERT_TRUE(alice.click({{"within", "chatTranscriptArea"}, {"object", "desktopFileBubble"}, {"index", -1}}));
        EXPECT_TRUE(alice.waitText(alice.l10n().downloadsRunnableRefused(), {}, 30s)) << "the refusal is explained";
        QString shown;
        ASSERT_TRUE(eventually([&] {
            shown = opened().trimmed();
            return !shown.isEmpty();
        }, 30s));
        // The file manager is handed the folder, as a path or a file address.
        const QString folder = shown.startsWith(QLatin1String("file:")) ? QUrl(shown).toLocalFile() : shown;
        EXPECT_TRUE(QFileInfo(folder).isDir()) << "only the folder is opened: " << shown.toStdString();
        EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(shownName))) << "the file lies in it under its plain name";
        EXPECT_FALSE(shown.contains(QChar(0x202E)));
    }
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/ran")));
    EXPECT_FALSE(alice.shot(QStringLiteral("runnable-refused")).isEmpty());
    EXPECT_TRUE(alice.running());
}

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kLargeFileBytes = 24 * kMiB;

/// The service sends stored files at 2 MiB a second, so the large file takes twelve seconds.
class LargeFileJourney : public FilesJourney {
protected:
    LargeFileJourney()
        : FilesJourney([] {
              StandIn::Options people = threePeople();
              people.fileBytesPerSecond = 2 * kMiB;
              return people;
          }()) {}

    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        QFile large(files.filePath(QStringLiteral("survey.bin")));
        ASSERT_TRUE(large.open(QIODevice::WriteOnly));
        QRandomGenerator bytes(84);
        QByteArray block(kMiB, Qt::Uninitialized);
        for (qint64 written = 0; written < kLargeFileBytes; written += block.size()) {
            bytes.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / sizeof(quint32));
            ASSERT_EQ(large.write(block), block.size());
        }
        large.close();
        FilesJourney::SetUp();
    }

    /// Alice's hidden partial of the transfer in flight; empty when there is none.
    QString alicePartial() const {
        QDirIterator it(alice.folder(), {QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }
    qint64 partialBytes() const {
        const QString path = alicePartial();
        return path.isEmpty() ? -1 : QFileInfo(path).size();
    }
};

TEST_F(LargeFileJourney, a_large_download_pauses_resumes_and_survives_a_killed_app) {
    const AppLocalizations& l10n = alice.l10n();
    ASSERT_TRUE(bobSends(QStringLiteral("survey.bin")));
    ASSERT_TRUE(alice.waitFor({{"within", "chatTranscriptArea"}, {"object", "desktopFileBubble"}}, 30s));
    ASSERT_TRUE(alice.click({{"within", "chatTranscriptArea"}, {"object", "desktopFileBubble"}, {"button", "right"}}));
    ASSERT_TRUE(alice.waitFor({{"text", l10n.chatDownload()}}, 15s));
    ASSERT_TRUE(alice.click({{"text", l10n.chatDownload()}, {"index", -1}}));
    ASSERT_TRUE(alice.click({{"object", "railTabdownloads"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "downloadsPage"}}));

    // Paused a little way in: nothing more arrives until it is resumed.
    ASSERT_TRUE(eventually([&] { return partialBytes() >= kMiB; }, 30s)) << "the transfer does not start";
    const QString partial = alicePartial();
    ASSERT_TRUE(alice.click({{"object", "downloadPrimaryAction"}, {"text", l10n.downloadsPause()}}));
    ASSERT_TRUE(alice.waitText(l10n.downloadsPaused(), QStringLiteral("downloadsFeed")));
    // A pause is no failure: the chat that started the download says nothing of one.
    const QString failed = l10n.chatDownloadFailedReason(QString());
    for (const QString& shown : alice.texts()) EXPECT_FALSE(shown.startsWith(failed)) << shown.toStdString();
    const qint64 paused = partialBytes();
    ASSERT_LT(paused, kLargeFileBytes) << "the pause came after the end";
    QTest::qWait(1000);
    EXPECT_EQ(partialBytes(), paused) << "bytes arrive while paused";
    EXPECT_FALSE(alice.shot(QStringLiteral("large-paused")).isEmpty());

    // Resumed, it goes on from where it stopped; then the app is killed mid-transfer.
    ASSERT_TRUE(alice.click({{"object", "downloadPrimaryAction"}, {"text", l10n.downloadsResume()}}));
    ASSERT_TRUE(eventually([&] { return partialBytes() >= paused + kMiB; }, 30s)) << "the resume does not go on";
    alice.kill();
    const qint64 killedAt = partialBytes();
    ASSERT_LT(killedAt, kLargeFileBytes) << "the kill came after the end";

    // Started again, the app lists the transfer as paused at what it holds, and finishes it.
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(alice.click({{"object", "railTabdownloads"}}));
    ASSERT_TRUE(alice.waitText(l10n.downloadsPaused(), QStringLiteral("downloadsFeed"), 30s))
        << "the interrupted transfer is not listed";
    EXPECT_FALSE(alice.shot(QStringLiteral("large-after-kill")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "downloadPrimaryAction"}, {"text", l10n.downloadsResume()}}));
    // The partial ".<name>.part" lands as "<name>".
    const QString partialName = QFileInfo(partial).fileName();
    const QString landedName = partialName.mid(1, partialName.size() - 6);
    const QString landed = QFileInfo(partial).dir().filePath(landedName);
    ASSERT_TRUE(eventually([&] { return partialBytes() < 0 && QFileInfo(landed).size() == kLargeFileBytes; }, 60s))
        << "the transfer does not land: partial " << partialBytes() << " bytes, " << landed.toStdString();
    EXPECT_TRUE(alice.waitText(landedName, QStringLiteral("downloadsFeed")));
    EXPECT_FALSE(alice.shot(QStringLiteral("large-landed")).isEmpty());

    QFile file(landed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QCryptographicHash digest(QCryptographicHash::Sha256);
    ASSERT_TRUE(digest.addData(&file));
    const QList<QVariantMap> stored =
        service().query(QStringLiteral("SELECT sha256 FROM uploaded_files WHERE name = ?"), {QStringLiteral("survey.bin")});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(QString::fromLatin1(digest.result().toHex()), stored.first().value(QStringLiteral("sha256")).toString())
        << "the file differs from the one the service holds";
    EXPECT_TRUE(alice.running());
}

}  // namespace
}  // namespace ostrel::journey
