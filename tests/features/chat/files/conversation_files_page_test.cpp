// The conversation files page: the category pages, the facts line, the row menu inside and outside
// the desktop sheet, reveal instead of download for a downloaded file, and screenshots.
#include "app/core/network/service_endpoints.h"
#include "app/core/services/files/file_services.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/widgets/app_action_sheet.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/swipe_filter_view.h"
#include "app/features/chat/logic/chat_download_names.h"
#include "app/features/chat/presentation/media/conversation_files_page.h"
#include "app/framework/async/run_task.h"
#include "app/framework/widgets/overlay_stack.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/chat/files/files_fixture.h"

#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

constexpr qint64 kJan2 = 1767312000000;  // 2026-01-02 00:00 UTC

// A null url gives an address built from the name, while an empty one stays empty and stands for a
// file with no address. The name is read as UTF-8 because one of the files has a Chinese name.
ConversationFile attachment(const char* kind, const char* name, std::optional<qint64> size, const char* messageId = "m1",
                            const char* url = nullptr) {
    ConversationFile file;
    file.fragment.kind = QString::fromLatin1(kind);
    file.fragment.name = QString::fromUtf8(name);
    file.fragment.url = url ? QString::fromLatin1(url) : QStringLiteral("https://files.example/") + QString::fromUtf8(name);
    file.fragment.size = size;
    file.messageId = QString::fromLatin1(messageId);
    // Every file has the same time, so download names derived from it don't depend on when the
    // test runs.
    file.emittedAt = kJan2;
    return file;
}

// The tests pick files by position: 0 is the image, 1 the PDF, 2 the audio and 3 the video.
// Changing the order changes what they check.
QList<ConversationFile> mixedFiles() {
    return {attachment("image", "sunset.jpg", 240'000),  attachment("file", "Quarterly report.pdf", 1'572'864),
            attachment("audio", "voice.m4a", 30'000),    attachment("video", "clip.mp4", 9'000'000),
            attachment("file", "README", std::nullopt), attachment("file", "会议纪要.docx", 52'000)};
}

QStringList rowNames(QWidget* page) {
    QStringList names;
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("conversationFileRow"))) {
        const QList<ElidedLabel*> labels = row->findChildren<ElidedLabel*>();
        // The first elided label of a row is the file name. value(0) gives null for a row without
        // labels, which then appears as an empty name and is not skipped.
        names.append(labels.value(0) ? labels[0]->text() : QString());
    }
    return names;
}

// The second label of a row is its facts line. An empty text means that no row with this name was
// found.
QString factsOf(QWidget* page, const QString& name) {
    for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("conversationFileRow"))) {
        const QList<ElidedLabel*> labels = row->findChildren<ElidedLabel*>();
        if (labels.size() >= 2 && labels[0]->text() == name) return labels[1]->text();
    }
    return {};
}

QStringList labelsOf(const QList<AppSheetAction>& actions) {
    QStringList labels;
    for (const AppSheetAction& action : actions) labels.append(action.label);
    return labels;
}

// Set files before showing the page, since both ways of showing it wait for a filter view, which
// an empty list never gets. The window is a member and the container belongs to the base, so the
// page is destroyed while its container is still alive.
struct FilesPageHarness : test::FilesFixture {
    QWidget window;
    ConversationFilesPage* page = nullptr;
    QStringList located;

    /// The page straight in a window, outside any sheet.
    void showPlain() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ConversationFilesPage(container, QStringLiteral("c1"), [this](const QString& id) { located.append(id); });
        layout->addWidget(page);
        showWindow();
        page->renderNow();
        // The filter view appears once the files have been read, so the page is usable only after
        // this wait.
        ASSERT_TRUE(test::waitUntil([this] { return page->filterView() != nullptr; }));
        test::frames(2);
    }
    /// The page in the desktop sheet it opens in.
    void showInSheet() {
        showWindow();
        // Opening is started without waiting for its task to finish. The page is created inside
        // it, so it is looked for in the window until it and its filter view exist.
        fireAndForget(openConversationFiles(container, &window, QStringLiteral("c1"),
                                            [this](const QString& id) { located.append(id); }),
                      QStringLiteral("files page"));
        ASSERT_TRUE(test::waitUntil([this] {
            page = window.findChild<ConversationFilesPage*>();
            return page && page->filterView();
        }));
        test::frames(2);
    }
    void showWindow() {
        window.resize(760, 640);
        window.show();
        QApplication::setActiveWindow(&window);
        test::frames(1);
    }
    // Composed by the app's own naming function, so seeded records and expected requests match the
    // page's names without repeating the format here.
    QString nameForDownloads(const ConversationFile& file) {
        return composeChatMediaDownloadName(**container.read(fileArchiverProvider), QStringLiteral("c1"), {},
                                            file.emittedAt, file.fragment);
    }
};

TEST(ConversationFilesPageTest, each_category_page_lists_its_files_in_provider_order) {
    FilesPageHarness h;
    h.files = mixedFiles();
    // Removes the video, which leaves the audio file alone in the media category and five files in
    // all.
    h.files.removeAt(3);
    h.showPlain();
    SwipeFilterView<DownloadCategory>* view = h.page->filterView();
    ASSERT_EQ(view->pageCount(), 6);
    // README has no extension, so it falls under "other" although its kind is "file", like the
    // PDF. No file is an archive, which covers the empty page.
    const struct {
        DownloadCategory category;
        QStringList names;
    } cases[] = {
        {DownloadCategory::all, {"sunset.jpg", "Quarterly report.pdf", "voice.m4a", "README", "会议纪要.docx"}},
        {DownloadCategory::image, {"sunset.jpg"}},
        {DownloadCategory::media, {"voice.m4a"}},
        {DownloadCategory::document, {"Quarterly report.pdf", "会议纪要.docx"}},
        {DownloadCategory::archive, {}},
        {DownloadCategory::other, {"README"}},
    };
    for (const auto& c : cases) {
        // The index is looked up in the category list, so the table above need not follow the tab
        // order.
        QWidget* page = view->page(int(fileListCategories().indexOf(c.category)));
        EXPECT_EQ(rowNames(page), c.names) << int(c.category);
        if (c.names.isEmpty())
            EXPECT_NE(qobject_cast<EmptyState*>(page), nullptr) << "an empty category shows the empty state";
    }

    QTest::mouseClick(view->tab(3), Qt::LeftButton);
    EXPECT_EQ(h.page->category(), DownloadCategory::document);
    // Jumps the slide to its end instead of waiting for it, after which the position must be
    // exactly 3.
    view->pageMotion().animation().setCurrentTime(1000);
    EXPECT_DOUBLE_EQ(view->pagePosition(), 3.0);

    QWidget* all = view->page(0);
    // Sizes count in steps of 1024: 1,572,864 bytes is 1.5 times 1024 times 1024, shown as 1.5 MB.
    EXPECT_TRUE(factsOf(all, "Quarterly report.pdf").startsWith(QStringLiteral("PDF · 1.5 MB · ")));
    // One separator means two parts; a size, or an empty place left for it, would make it two
    // separators.
    EXPECT_EQ(factsOf(all, "README").count(QStringLiteral(" · ")), 1) << "an unknown size is left out: kind · time";
}

TEST(ConversationFilesPageTest, no_files_shows_the_empty_state) {
    FilesPageHarness h;
    // Built by hand because showPlain waits for a filter view, and without files there is none.
    auto* layout = new QVBoxLayout(&h.window);
    h.page = new ConversationFilesPage(h.container, QStringLiteral("c1"), {});
    layout->addWidget(h.page);
    h.showWindow();
    ASSERT_TRUE(test::waitUntil([&] { return !h.page->findChildren<EmptyState*>().isEmpty(); }));
    EXPECT_EQ(h.page->filterView(), nullptr);
}

TEST(ConversationFilesPageTest, outside_the_sheet_the_menu_offers_no_external_open_and_saves_images) {
    FilesPageHarness h;
    h.files = mixedFiles();
    h.showPlain();
    const AppLocalizations& l10n = activeAppLocalizations();
    ConversationFile pdf = h.files[1];
    EXPECT_EQ(labelsOf(h.page->actionsFor(pdf)),
              (QStringList{l10n.commonCopyFile(), l10n.commonForward(), l10n.chatDownload(), l10n.conversationFilesLocate()}));
    // Outside the sheet an image gets Save in place of Download and has no copy entry.
    EXPECT_EQ(labelsOf(h.page->actionsFor(h.files[0])),
              (QStringList{l10n.commonForward(), l10n.commonSave(), l10n.conversationFilesLocate()}));
    // Without a message id there is no place in the chat to go to, so the locate entry must
    // disappear.
    pdf.messageId.clear();
    EXPECT_FALSE(labelsOf(h.page->actionsFor(pdf)).contains(l10n.conversationFilesLocate()));
}

TEST(ConversationFilesPageTest, inside_the_sheet_a_downloaded_file_reveals_and_others_download_and_open_externally) {
    FilesPageHarness h;
    h.files = mixedFiles();
    h.showInSheet();
    const AppLocalizations& l10n = activeAppLocalizations();
    const ConversationFile image = h.files[0];
    const ConversationFile pdf = h.files[1];

    // The same image gets different entries than in the plain window, so the menu depends on where
    // the page is shown as well as on the file.
    EXPECT_EQ(labelsOf(h.page->actionsFor(image)), (QStringList{l10n.commonForward(), l10n.chatDownload(),
                                                               l10n.chatActionOpenExternal(), l10n.conversationFilesLocate()}))
        << "inside the sheet an image downloads like a file, and opens externally";

    // The seeded record is completed and carries both the name and the resolved address the page
    // works with, so the PDF counts as downloaded.
    h.downloads().set({{{}, h.nameForDownloads(pdf), QStringLiteral("/dl/report.pdf"), DownloadStatus::completed,
                        Env::resolveFileUrl(pdf.fragment.url), 1, 1}});
    const QStringList downloaded = labelsOf(h.page->actionsFor(pdf));
    EXPECT_TRUE(downloaded.contains(FinderService::revealLabel(l10n)));
    EXPECT_FALSE(downloaded.contains(l10n.chatDownload()));

    // A repeated download must start no second request; the user is only told that the file is
    // already there.
    runTask(h.page->download(pdf, Env::resolveFileUrl(pdf.fragment.url)));
    EXPECT_TRUE(h.downloads().requested.isEmpty());
    ASSERT_FALSE(h.snacks->snacks.isEmpty());
    EXPECT_EQ(h.snacks->snacks.back().message, l10n.viewerAlreadyInDownloads());

    runTask(h.page->download(image, Env::resolveFileUrl(image.fragment.url)));
    // Only the image was requested, so the count of 1 also confirms that the PDF's call above
    // added nothing.
    ASSERT_EQ(h.downloads().requested.size(), 1);
    EXPECT_EQ(h.downloads().requested[0].second, h.nameForDownloads(image));
    EXPECT_EQ(h.snacks->snacks.back().message, l10n.viewerDownloaded(h.nameForDownloads(image)));

    // The audio file is used because it has no record yet; a file already downloaded would end
    // before it could fail.
    h.downloads().failWith = QStringLiteral("disk full");
    runTask(h.page->download(h.files[2], Env::resolveFileUrl(h.files[2].fragment.url)));
    EXPECT_EQ(h.snacks->snacks.back().type, AppSnackType::error);
    // The failure is still switched on, yet the message is the one for a missing link, so the
    // empty address is what decides.
    runTask(h.page->download(h.files[2], QString()));
    EXPECT_EQ(h.snacks->snacks.back().message, l10n.chatDownloadNoLink());
}

TEST(ConversationFilesPageTest, opening_needs_an_address_or_a_local_copy) {
    FilesPageHarness h;
    h.files = mixedFiles();
    h.showPlain();
    // The empty address is passed on purpose; leaving the argument out would give the file a
    // usable one.
    ConversationFile nowhere = attachment("image", "lost.png", 10, "m9", "");
    h.page->open(nowhere);
    EXPECT_TRUE(h.viewer->opened.isEmpty());
    // A local copy is enough to open the file, and its path must reach the viewer while the
    // address is still empty.
    nowhere.fragment.localPath = QStringLiteral("/pics/lost.png");
    h.page->open(nowhere);
    ASSERT_EQ(h.viewer->opened.size(), 1);
    EXPECT_EQ(h.viewer->opened[0].type, ViewerContentType::image);
    EXPECT_EQ(h.viewer->opened[0].localPath, QStringLiteral("/pics/lost.png"));
    h.page->open(h.files[1]);
    EXPECT_EQ(h.viewer->opened.back().type, ViewerContentType::file);
}

TEST(ConversationFilesPageTest, a_file_clicked_in_the_sheet_and_the_sheet_closed_leave_nothing_behind) {
    // The pointer stays on the clicked row while the sheet closes (its close dot, Escape): the row is
    // the widget last under the mouse as it is destroyed.
    FilesPageHarness h;
    h.files = mixedFiles();
    h.showInSheet();
    // Turns null when the page is destroyed, whereas h.page would be left dangling once the sheet
    // is gone.
    QPointer<ConversationFilesPage> page = h.page;
    ElidedLabel* name = nullptr;
    // The PDF has a row on the "all" page and another on the document page, so the name alone is
    // not enough. The click needs the label that is visible and has its center inside the window.
    for (ElidedLabel* label : page->findChildren<ElidedLabel*>())
        if (label->text() == QStringLiteral("Quarterly report.pdf") && label->isVisible() &&
            h.window.rect().contains(label->mapTo(&h.window, label->rect().center())))
            name = label;
    ASSERT_NE(name, nullptr);
    test::clickAsUser(name);
    ASSERT_EQ(h.viewer->opened.size(), 1);
    EXPECT_EQ(h.viewer->opened[0].name, QStringLiteral("Quarterly report.pdf"));
    OverlayRoute* sheet = OverlayRoute::of(page);
    ASSERT_NE(sheet, nullptr);
    // The sheet fades out as in the app, so the window's layer is still shown as it goes.
    motion::setReducedMotion(false);
    sheet->close();
    // An EXPECT and not an ASSERT, so that a failure here still reaches the line that restores
    // reduced motion.
    EXPECT_TRUE(test::waitUntil([&page] { return page.isNull(); }));
    // Two more frames let late events run, so that anything still pointing at the destroyed row
    // shows up within this test.
    test::frames(2);
    // The setting is global and would otherwise carry over into the tests that follow.
    motion::setReducedMotion(true);
}

TEST(ConversationFilesPageTest, gallery_of_the_page_in_its_sheet) {
    for (const test::KitLook& look : test::kKitLooks) {
        // Declared before the harness, so the look is in force when the page is built and is
        // undone only after the page is gone.
        test::ScopedKitLook scoped(look);
        FilesPageHarness h;
        h.files = mixedFiles();
        h.showInSheet();
        // An empty result means that no picture was saved. The suffix of the look keeps the
        // pictures from overwriting each other.
        EXPECT_FALSE(test::saveSnapshot(h.window, QStringLiteral("conversation_files_") + QLatin1String(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
