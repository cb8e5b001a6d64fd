// Files in a running app: a peer sends a document and a picture; the picture opens in the image
// viewer window, its Download lands in the Files tab, and the document downloads from its menu.
// Screenshots in light English and dark Chinese.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

namespace ostrel::journey {
namespace {

class FilesJourney : public Journey {
protected:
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

        ASSERT_TRUE(startSignedIn(alice, kAlice));
        ASSERT_TRUE(startSignedIn(bob, kBob));
        ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
        ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    }

    QTemporaryDir files;
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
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
    if (alice.waitFor({{"text", alice.l10n().chatDownload()}}, 5s))
        ASSERT_TRUE(alice.click({{"text", alice.l10n().chatDownload()}, {"index", -1}}));

    ASSERT_TRUE(alice.click({{"object", "railTabdownloads"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "downloadsPage"}}));
    EXPECT_TRUE(alice.waitText(QStringLiteral("harbour.png"), QStringLiteral("downloadsFeed"))) << "the picture is in Files";
    EXPECT_TRUE(alice.waitText(QStringLiteral("minutes.pdf"), QStringLiteral("downloadsFeed"))) << "the document is in Files";
    EXPECT_FALSE(alice.shot(QStringLiteral("files")).isEmpty());

    // Bob sees his own picture in the viewer, dark and in Chinese, and an empty Files tab.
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

}  // namespace
}  // namespace ostrel::journey
