// The file card and its footer: the size label, which transfer the footer shows when several
// apply, the card's width bounds and click, and screenshots of its states.
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/files/file_services.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/widgets/status_marks.h"
#include "app/features/chat/logic/chat_download_names.h"
#include "app/features/chat/presentation/media/file_bubble.h"
#include "app/features/viewer/logic/open_fetch_progress.h"
#include "app/l10n/app_localizations.h"
#include "host/channels/finder_handler.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/chat/files/files_fixture.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::FilesFixture;

// A "file" fragment with fixed metadata and a caller-chosen address. Tests that need another kind
// of file overwrite the name, mime and size on the returned copy.
MediaFragment pdfMedia(QString url = QStringLiteral("https://files.example/m/report.pdf")) {
    MediaFragment media;
    media.kind = QStringLiteral("file");
    media.url = std::move(url);
    media.name = QStringLiteral("Quarterly report.pdf");
    media.mime = QStringLiteral("application/pdf");
    // 1,572,864 is 1.5 × 1,048,576, which the footer test reads back as "1.5MB".
    media.size = 1'572'864;
    return media;
}

// The third draft argument, cm-1, is also the key under which the tests report upload progress.
// Both have to stay equal, or an own sending file would find no upload to show.
Message fileMessage(LocalStatus status, const MediaFragment& media) {
    Message message = Message::draft(QStringLiteral("c1"), QStringLiteral("me"), QStringLiteral("cm-1"), 1767225600000,
                                     {Fragment{media}});
    message.localStatus = status;
    return message;
}

// The unit is chosen from the raw byte count, before rounding. 1,048,575 is one byte short of a
// megabyte, so it stays in kilobytes and 1023.999 rounds up to "1024.0KB". Megabytes are the
// largest unit: 5,368,709,120 / 1,048,576 gives "5120.0MB". A missing size yields an empty label,
// while a known size of zero yields "0B".
TEST(FileCardSizeTest, sizes_are_bytes_then_one_decimal_kilobytes_then_megabytes) {
    const struct {
        std::optional<qint64> size;
        const char* label;
    } cases[] = {
        {std::nullopt, ""},    {0, "0B"},           {512, "512B"},          {1023, "1023B"},
        {1024, "1.0KB"},       {1536, "1.5KB"},     {1'048'575, "1024.0KB"}, {1'048'576, "1.0MB"},
        {12'582'912, "12.0MB"}, {5'368'709'120, "5120.0MB"},
    };
    // A missing size is printed as -1 when a case fails, which keeps it apart from the real size
    // 0.
    for (const auto& c : cases)
        EXPECT_EQ(file_card::formatFileSize(c.size), QString::fromLatin1(c.label)) << c.size.value_or(-1);
}

// 272 is 0.68 of 400. At that ratio 1000 would give 680 and is held at 340, and 250 would give 170
// and is raised to 200.
TEST(FileCardWidthTest, the_card_takes_two_thirds_of_the_window_between_200_and_340) {
    EXPECT_EQ(file_card::maxCardWidth(400), 272);
    EXPECT_EQ(file_card::maxCardWidth(1000), 340);
    EXPECT_EQ(file_card::maxCardWidth(250), 200);
}

// Runs the footer decision on plain values, without widgets or a container. Each row supplies the
// message's facts, the uploads keyed by message, the downloads and the fetches keyed by address,
// then the state that must win.
TEST(FileFooterDecisionTest, transfers_win_in_order_and_only_own_sending_files_show_uploads) {
    const QString url = QStringLiteral("https://files.example/m/a.pdf");
    const QString name = QStringLiteral("chat_a.pdf");
    // The pair is bytes done, then total, so 50 of 100 becomes 0.5.
    const QHash<QString, UploadProgress> uploadHalf{{QStringLiteral("cm-1"), {50, 100}}};
    // A total of 0 means the size is unknown. The footer then has to report a transfer without a
    // fraction rather than divide by zero.
    const QHash<QString, UploadProgress> uploadUnknownTotal{{QStringLiteral("cm-1"), {50, 0}}};
    const QList<DownloadItem> completed{{{}, name, QStringLiteral("/dl/chat_a.pdf"), DownloadStatus::completed, url, 10, 10}};
    // The completed item stands first on purpose of the check: a lookup that stopped at the first
    // matching address would return the path instead of 30 / 120 = 0.25.
    const QList<DownloadItem> downloadingAndCompleted{
        {{}, name, QStringLiteral("/dl/chat_a.pdf"), DownloadStatus::completed, url, 10, 10},
        {{}, name, QStringLiteral("/dl/chat_a (1).pdf"), DownloadStatus::downloading, url, 30, 120}};
    // Neither name nor address matches the file under test, so this running download must leave
    // its footer at "not here yet".
    const QList<DownloadItem> otherDownloading{{{}, QStringLiteral("x"), {}, DownloadStatus::downloading,
                                                QStringLiteral("https://files.example/other"), 1, 2}};
    const QList<DownloadItem> paused{{{}, name, {}, DownloadStatus::paused, url, 60, 120}};
    const QHash<QString, UploadProgress> fetching{{url, {3, 4}}};

    // The variants below change one field at a time, so a different result can be put down to that
    // field: peerSending flips ownership, ownSent flips the status, and cachedPeer adds the cached
    // flag to peerSending.
    const FileFooterSources ownSending{true, QStringLiteral("cm-1"), LocalStatus::sending, url, name, false};
    FileFooterSources peerSending = ownSending;
    peerSending.isMine = false;
    FileFooterSources ownSent = ownSending;
    ownSent.localStatus = LocalStatus::sent;
    FileFooterSources cachedPeer = peerSending;
    cachedPeer.cached = true;

    using Progress = std::optional<std::optional<double>>;
    // Progress is two optionals deep. An empty outer value means no transfer to show; a set outer
    // value with an empty inner one means a transfer whose fraction is unknown. The expected
    // states list progress, downloaded path and the not-here-yet flag, and the paused row also
    // sets a fourth flag.
    const struct {
        const char* what;
        FileFooterSources sources;
        QHash<QString, UploadProgress> uploads;
        QList<DownloadItem> downloads;
        QHash<QString, UploadProgress> fetches;
        FileFooterState expected;
    } cases[] = {
        {"own upload", ownSending, uploadHalf, {}, {}, {Progress(0.5), {}, false}},
        {"upload of unknown size", ownSending, uploadUnknownTotal, {}, {}, {Progress(std::optional<double>()), {}, false}},
        {"peer file with an upload entry", peerSending, uploadHalf, {}, {}, {{}, {}, true}},
        {"own file already sent", ownSent, uploadHalf, completed, {}, {{}, QStringLiteral("/dl/chat_a.pdf"), false}},
        {"downloading beats the tag", peerSending, {}, downloadingAndCompleted, {}, {Progress(0.25), {}, false}},
        {"another file's download", peerSending, {}, otherDownloading, {}, {{}, {}, true}},
        {"paused download keeps its progress", peerSending, {}, paused, {}, {Progress(0.5), {}, false, true}},
        {"fetch for opening", peerSending, {}, {}, fetching, {Progress(0.75), {}, false}},
        {"downloaded copy", peerSending, {}, completed, {}, {{}, QStringLiteral("/dl/chat_a.pdf"), false}},
        {"cached, nothing else", cachedPeer, {}, {}, {}, {{}, {}, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decideFileFooter(c.sources, c.uploads, c.downloads, c.fetches), c.expected) << c.what;
}

// Takes one live footer through three states: nothing transferred, downloading beside a finished
// copy, and finished alone. A second footer for the same message then shows what ownership
// changes.
TEST(FileBubbleFooterTest, the_footer_follows_downloads_and_never_shows_a_peer_upload) {
    FilesFixture f;
    const MediaFragment media = pdfMedia();
    // The download items below carry this resolved address, the same one handed to the footer,
    // because downloads are matched against it.
    const QString url = Env::resolveFileUrl(media.url);
    const Message message = fileMessage(LocalStatus::sending, media);
    // Reported under the message's own key, so the peer footer has an upload entry within reach
    // and must still ignore it.
    f.container.read(uploadProgressProvider).report(QStringLiteral("cm-1"), 10, 100);
    const QString name = expectedChatDownloadName(**f.container.read(fileArchiverProvider), {}, media, message);

    FileBubbleFooter footer(f.container, message, false, media, url, file_card::formatFileSize(media.size));
    // Renders at once, so the first state can be read without waiting for a frame. Later changes
    // to the downloads arrive through the provider and need test::frames before they are checked.
    footer.renderNow();
    EXPECT_FALSE(footer.state().progress) << "a peer's file never shows upload progress";
    EXPECT_TRUE(footer.state().notHereYet);
    EXPECT_EQ(footer.sizeLabel()->text(), QStringLiteral("1.5MB"));

    // The finished copy comes first and the running download second, at 1 of 4 bytes, so the bar
    // must read 0.25 and the tag must stay hidden.
    f.downloads().set({{{}, name, QStringLiteral("/dl/done.pdf"), DownloadStatus::completed, url, 1, 1},
                       {{}, name, QString(), DownloadStatus::downloading, url, 1, 4}});
    test::frames(1);
    EXPECT_EQ(footer.state().progress, std::optional<std::optional<double>>(0.25));
    EXPECT_FALSE(footer.progressBar()->isHidden());
    EXPECT_TRUE(footer.downloadedTag()->isHidden()) << "downloading beats the tag";

    // set replaces the whole list, so the running download is gone and the finished copy decides
    // the footer.
    f.downloads().set({{{}, name, QStringLiteral("/dl/done.pdf"), DownloadStatus::completed, url, 1, 1}});
    test::frames(1);
    EXPECT_EQ(footer.state().downloadedPath, QStringLiteral("/dl/done.pdf"));
    EXPECT_FALSE(footer.downloadedTag()->isHidden());
    EXPECT_TRUE(footer.progressBar()->isHidden());
    EXPECT_TRUE(footer.notHereMark()->isHidden());

    // The same message, now treated as the user's own. Its upload at 10 of 100 gives 0.1 and wins
    // although the finished download is still in the list.
    FileBubbleFooter own(f.container, message, true, media, url, QString());
    own.renderNow();
    EXPECT_EQ(own.state().progress, std::optional<std::optional<double>>(0.1)) << "own sending file shows its upload";
    EXPECT_TRUE(own.sizeLabel()->isHidden()) << "no size, no label";
}

// Follows a click from the tag over the method channel to the finder callback, which stores the
// path instead of opening a window.
TEST(FileBubbleFooterTest, clicking_the_downloaded_tag_reveals_the_copy) {
    FilesFixture f;
    QStringList revealed;
    // The handler has to sit on the fixture's bus, since that is the bus the container hands to
    // its services.
    host::FinderHandler finder(f.bus, [&revealed](const QString& path) { revealed.append(path); });
    const MediaFragment media = pdfMedia();
    const QString url = Env::resolveFileUrl(media.url);
    const Message message = fileMessage(LocalStatus::sent, media);
    const QString name = expectedChatDownloadName(**f.container.read(fileArchiverProvider), {}, media, message);
    f.downloads().set({{{}, name, QStringLiteral("/dl/report.pdf"), DownloadStatus::completed, url, 1, 1}});

    FileBubbleFooter footer(f.container, message, false, media, url, QStringLiteral("1.5MB"));
    footer.resize(240, 40);
    footer.show();
    footer.renderNow();
    test::frames(2);
    // Stops here if the tag is hidden, as a click on it would then prove nothing about revealing.
    ASSERT_FALSE(footer.downloadedTag()->isHidden());
    EXPECT_EQ(footer.downloadedTag()->toolTip(), FinderService::revealLabel(activeAppLocalizations()));
    QTest::mouseClick(footer.downloadedTag(), Qt::LeftButton);
    // The reveal passes through the channel, so the test waits for it rather than expecting it
    // when the click returns.
    ASSERT_TRUE(test::waitUntil([&] { return !revealed.isEmpty(); }));
    EXPECT_EQ(revealed, QStringList{"/dl/report.pdf"});
}

TEST(DesktopFileBubbleTest, a_click_opens_the_resolved_file_and_an_address_less_file_opens_nothing) {
    FilesFixture f;
    // A relative address, so the check on the opened content can tell a resolved address from one
    // passed through untouched.
    const MediaFragment media = pdfMedia(QStringLiteral("/media/report.pdf"));
    DesktopFileBubble bubble(f.container, fileMessage(LocalStatus::sent, media), media, false);
    bubble.open();
    // Guards the opened[0] reads below, which need one recorded entry.
    ASSERT_EQ(f.viewer->opened.size(), 1);
    EXPECT_EQ(f.viewer->opened[0].url, Env::resolveFileUrl(QStringLiteral("/media/report.pdf")));
    EXPECT_EQ(f.viewer->opened[0].type, ViewerContentType::file);
    EXPECT_EQ(f.viewer->opened[0].name, QStringLiteral("Quarterly report.pdf"));
    EXPECT_EQ(f.viewer->opened[0].mime, QStringLiteral("application/pdf"));

    // With no address, open must leave the viewer's list at the one entry from the first bubble.
    // With the name removed as well, the title falls back to "Files".
    MediaFragment unnamed = pdfMedia(QString());
    unnamed.name.reset();
    DesktopFileBubble empty(f.container, fileMessage(LocalStatus::sent, unnamed), unnamed, false);
    empty.open();
    EXPECT_EQ(f.viewer->opened.size(), 1);
    EXPECT_EQ(empty.title(), QStringLiteral("Files"));
}

TEST(DesktopFileBubbleTest, the_card_narrows_with_the_window) {
    FilesFixture f;
    const MediaFragment media = pdfMedia();
    // Declared after the fixture, so the window and the bubble it owns through the layout are
    // destroyed before the container they use.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bubble = new DesktopFileBubble(f.container, fileMessage(LocalStatus::sent, media), media, true);
    layout->addWidget(bubble, 0, Qt::AlignLeft);
    window.resize(400, 200);
    window.show();
    test::frames(2);
    EXPECT_EQ(bubble->maximumWidth(), 272);
    EXPECT_LE(bubble->width(), 272);
    // A second resize shows that the bound follows the window after the first show: 0.68 of 1200
    // would be 816, so the 340 limit applies.
    window.resize(1200, 200);
    test::frames(2);
    EXPECT_EQ(bubble->maximumWidth(), 340);
}

TEST(DesktopFileBubbleTest, gallery_of_progress_the_downloaded_tag_and_a_missing_file) {
    FilesFixture f;
    const MediaFragment uploading = pdfMedia(QStringLiteral("https://files.example/m/up.pdf"));
    MediaFragment downloading = pdfMedia(QStringLiteral("https://files.example/m/down.zip"));
    // Mixed scripts and a long name make the title wrap, so the picture also covers a two-line
    // card.
    downloading.name = QStringLiteral("照片备份 2026 with a long name that needs two lines.zip");
    downloading.mime = QStringLiteral("application/zip");
    MediaFragment downloaded = pdfMedia(QStringLiteral("https://files.example/m/done.md"));
    downloaded.name = QStringLiteral("notes.md");
    downloaded.mime = QStringLiteral("text/markdown");
    downloaded.size = 2300;
    MediaFragment missing = pdfMedia(QStringLiteral("https://files.example/m/gone.mp3"));
    missing.name = QStringLiteral("voice memo.mp3");
    missing.mime = QStringLiteral("audio/mpeg");
    missing.size = 812;

    const Message sending = fileMessage(LocalStatus::sending, uploading);
    const Message sent = fileMessage(LocalStatus::sent, downloaded);
    // All messages here share the key cm-1, so this entry also matches the sent ones. Their status
    // is what keeps the upload bar off those cards.
    f.container.read(uploadProgressProvider).report(QStringLiteral("cm-1"), 30, 100);
    const QString doneName = expectedChatDownloadName(**f.container.read(fileArchiverProvider), {}, downloaded, sent);
    // The running item's name is unrelated to the file, which leaves the resolved address as the
    // link between it and its card.
    f.downloads().set({{{}, QStringLiteral("x.zip"), QString(), DownloadStatus::downloading,
                        Env::resolveFileUrl(downloading.url), 60, 100},
                       {{}, doneName, QStringLiteral("/dl/notes.md"), DownloadStatus::completed,
                        Env::resolveFileUrl(downloaded.url), 1, 1}});

    for (const test::KitLook& look : test::kKitLooks) {
        // Set before the canvas is built, so the cards are created under this look, and released
        // after the canvas is gone.
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        column->setSpacing(12);
        auto add = [&](const Message& message, const MediaFragment& media, bool mine) {
            column->addWidget(new DesktopFileBubble(f.container, message, media, mine), 0,
                              mine ? Qt::AlignRight : Qt::AlignLeft);
        };
        add(sending, uploading, true);
        add(sent, downloading, false);
        add(sent, downloaded, false);
        add(sent, missing, true);
        canvas->resize(520, 480);
        canvas->show();
        test::frames(3);
        // The look's suffix gives each picture its own name, so one look does not overwrite
        // another.
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("file_cards_") + QLatin1String(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
