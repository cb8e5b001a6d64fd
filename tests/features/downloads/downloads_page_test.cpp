// The Files page: one card per kind of entry, the sticker filter that keeps only finished
// collected images, the badge of a collected one, the flash of a located row, and the empty
// states. Screenshots of every card in light and dark, English and Japanese.
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/files/local_file_forwarder.h"
#include "app/core/stickers/sticker_stores.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/locate_ring.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/features/downloads/logic/download_filter.h"
#include "app/features/downloads/logic/download_locate.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/downloads/presentation/desktop/downloads_page_desktop.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"
#include "app/main/app_overrides.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Opens setState to the tests, so a list of entries can be put in front of the page without a real
// transfer.
class SettableDownloads final : public DownloadsNotifier {
public:
    using DownloadsNotifier::DownloadsNotifier;
    void set(QList<DownloadItem> items) { setState(std::move(items)); }
};

// Three transfers followed by three finished files. The name cat.png occurs in both groups on
// purpose of the checks: it separates rules that go by name from rules that also ask for a
// finished file. The paths are only put together here, no file is written.
QList<DownloadItem> everyKind(const QString& dir) {
    // A finished file uses its full path as its id and as its localPath. The locate and forward
    // tests build the same path from the fixture's directory.
    const auto file = [&dir](const QString& name, qint64 size) {
        return DownloadItem{.id = dir + "/" + name, .fileName = name, .localPath = dir + "/" + name,
                            .status = DownloadStatus::completed, .totalBytes = size, .modifiedAtMs = 1'700'000'000'000};
    };
    // The running cat.png stands at 1572864 of 10485760 bytes, which is 1.5 of 10 MB or 15
    // percent. The paused holiday.mov has a total of 0, so it covers a row without a total to
    // measure against.
    return {
        DownloadItem{.id = "dl-3", .fileName = "cat.png", .status = DownloadStatus::downloading, .url = "https://f.test/3",
                     .receivedBytes = 1572864, .totalBytes = 10485760},
        DownloadItem{.id = "dl-2", .fileName = "holiday.mov", .status = DownloadStatus::paused, .url = "https://f.test/2",
                     .receivedBytes = 655360, .totalBytes = 0},
        DownloadItem{.id = "dl-1", .fileName = "slides.key", .status = DownloadStatus::failed, .url = "https://f.test/1",
                     .errorMessage = QString("refused")},
        file("cat.png", 48000),
        file("report.pdf", 1536),
        file("dog.png", 90000),
    };
}

/// Every text the page shows: labels, buttons and elided names.
QString shownTexts(QWidget* root) {
    QStringList texts;
    // isVisibleTo skips widgets that are hidden themselves or sit in a hidden parent below root,
    // so texts of cards that are switched off do not count as shown.
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) texts.append(label->text());
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(root)) texts.append(button->text());
    for (ElidedLabel* label : root->findChildren<ElidedLabel*>())
        if (label->isVisibleTo(root)) texts.append(label->text());
    // The line break keeps neighbouring texts apart, so a search for a one-line text cannot match
    // across two widgets.
    return texts.join('\n');
}

// The order of the members matters. The container's overrides use the services above it, and the
// page is built from the container. Destruction runs backwards, so window takes the page with it
// before the container goes.
struct PageFixture {
    QTemporaryDir dir;
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Preferences> prefs = std::make_shared<Preferences>(dir.filePath("prefs.json"), *scheduler);
    std::shared_ptr<fakes::FakeContextMenuService> menus = std::make_shared<fakes::FakeContextMenuService>();
    QStringList forwarded;
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        // Drops the kit's context menu override so that the fake added next is the one in use and
        // the tests can read the menu's items.
        std::erase_if(overrides, [](const Override& kit) { return kit.target() == &contextMenuServiceProvider; });
        overrides.push_back(contextMenuServiceProvider.overrideWithValue(std::shared_ptr<ContextMenuService>(menus)));
        // Forwarding ends here: the path is noted in forwarded and the task completes at once.
        overrides.push_back(localFileForwarderProvider.overrideWithValue(
            LocalFileForwarder([this](PageContext, QString path) -> QCoro::Task<void> {
                forwarded.append(path);
                co_return;
            })));
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(prefs));
        // The container creates the notifier through this factory, and the cast in downloads() is
        // valid only because of it.
        overrides.push_back(downloadsProvider.overrideWith([](Ref& ref) { return std::make_unique<SettableDownloads>(ref); }));
        return overrides;
    }()};
    QWidget window;
    DownloadsPageDesktop* page = nullptr;

    // Shows the page at a fixed size, which the snapshots share, and lets two frames pass so that
    // a test starts with a page that is laid out.
    PageFixture() {
        window.resize(820, 720);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new DownloadsPageDesktop(container, &window);
        layout->addWidget(page);
        window.show();
        frames(2);
    }
    SettableDownloads& downloads() { return static_cast<SettableDownloads&>(container.read(downloadsProvider)); }
    // Reads the page's own list of entries and not its widgets, so this is the result of the
    // filter.
    QStringList shownNames() const {
        QStringList names;
        for (const DownloadItem& item : page->shown()) names.append(item.fileName);
        return names;
    }
    /// The located-flash tick of each visible row, by the name it shows.
    QMap<QString, int> ticks() const {
        QMap<QString, int> out;
        // The key joins the name and the vertical position, as in "cat.png@120", because two rows
        // can carry the same name and would otherwise overwrite each other. Hidden flares are
        // passed over.
        for (LocateFlare* flare : page->findChildren<LocateFlare*>())
            if (flare->isVisible())
                if (auto* name = flare->findChild<ElidedLabel*>("downloadName")) out[name->text() + "@" + QString::number(flare->y())] = flare->tick();
        return out;
    }
};

TEST(DownloadsPage, sticker_filter_keeps_finished_collected_images_and_a_located_row_flashes) {
    PageFixture f;
    f.downloads().set(everyKind(f.dir.path()));
    // The mark is set by file name alone, and both the transfer and the finished file are called
    // cat.png. The single badge below shows that the state of the entry counts too.
    f.container.read(collectedStickerMarksProvider).mark("cat.png");
    frames(2);
    EXPECT_EQ(f.shownNames().size(), 6);
    int badges = 0;
    // A bool adds 0 or 1, so the sum is the number of badges in view.
    for (StickerMarkBadge* badge : f.page->findChildren<StickerMarkBadge*>()) badges += badge->isVisible();
    EXPECT_EQ(badges, 1) << "only the finished cat.png wears the badge, not its transfer";

    // A located file's row flashes; the path may come with backslashes.
    QString located = f.dir.path() + "/report.pdf";
    // Every slash is turned round, so the row is found only if the comparison treats both kinds
    // alike.
    f.container.read(downloadLocateProvider).locate(located.replace('/', '\\'));
    frames(2);
    int flashing = 0;
    const QMap<QString, int> ticks = f.ticks();
    for (auto [row, tick] : ticks.asKeyValueRange()) {
        // The first request gives the located row tick 1 and leaves the others at 0. The key is
        // compared by its beginning because the position follows the name.
        EXPECT_EQ(tick, row.startsWith("report.pdf") ? 1 : 0) << row.toStdString();
        flashing += tick > 0;
    }
    // Without this count the loop above would also pass if no row, or not the right one, were
    // visible.
    EXPECT_EQ(flashing, 1);

    // Of the six entries one is left: dog.png is a finished image but not collected, and the other
    // cat.png is still being transferred.
    f.container.set(downloadFilterProvider, DownloadCategory::sticker);
    frames(2);
    EXPECT_EQ(f.shownNames(), QStringList{"cat.png"});
    f.container.set(downloadFilterProvider, DownloadCategory::archive);
    frames(2);
    EXPECT_TRUE(f.shownNames().isEmpty());
    EXPECT_TRUE(shownTexts(f.page).contains(activeAppLocalizations().downloadsEmptyFiltered()));
    // The archive filter is still set here. With no entries at all the page must give the general
    // empty text, not the one for a filter without matches.
    f.downloads().set({});
    frames(2);
    EXPECT_TRUE(shownTexts(f.page).contains(activeAppLocalizations().downloadsEmpty()));
    f.container.set(downloadFilterProvider, DownloadCategory::all);
}

TEST(DownloadsPage, a_finished_files_menu_forwards_it_first_and_a_transfer_has_no_menu) {
    PageFixture f;
    f.downloads().set(everyKind(f.dir.path()));
    frames(2);
    const auto menuOn = [&](const QString& shownName) {
        // Cleared first, so a row that opens no menu yields an empty list and not the items of the
        // previous call.
        f.menus->lastItems.clear();
        for (ElidedLabel* name : f.page->findChildren<ElidedLabel*>("downloadName"))
            if (name->isVisible() && name->text() == shownName) {
                // The event carries the same point twice, in the label's own coordinates and on
                // the screen. If the label ignores it, Qt passes it on to the parent widgets, so a
                // handler on the row is reached as well.
                QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), name->mapToGlobal(QPoint(4, 4)));
                QApplication::sendEvent(name, &event);
                break;
            }
        QStringList labels;
        for (const ContextMenuItem& item : f.menus->lastItems) labels.append(item.label);
        return labels;
    };
    const AppLocalizations& l10n = activeAppLocalizations();
    const QStringList menu = menuOn("report.pdf");
    ASSERT_FALSE(menu.isEmpty());
    EXPECT_EQ(menu.first(), l10n.commonForward());
    // This picks from the menu recorded by the last menuOn call, so it has to come before the next
    // one, which clears the items.
    ASSERT_TRUE(f.menus->choose(l10n.commonForward()));
    frames(1);
    EXPECT_EQ(f.forwarded, QStringList{QDir(f.dir.path()).filePath("report.pdf")});
    EXPECT_TRUE(menuOn("holiday.mov").isEmpty()) << "a paused transfer has nothing to forward yet";
}

TEST(DownloadsPage, every_card_kind_in_light_and_dark_english_and_japanese) {
    // Locale and theme belong to the whole process and not to the fixture, so the locale is kept
    // here and put back at the end.
    const QLocale saved = activeLocale();
    for (const char* language : {"en", "ja"}) {
        setActiveLocale(QLocale(QString::fromLatin1(language)));
        for (const bool dark : {false, true}) {
            // Language and theme are set before the fixture is built, so the page is created with
            // them and needs no live change.
            ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
            PageFixture f;
            f.downloads().set(everyKind(f.dir.path()));
            f.container.read(collectedStickerMarksProvider).mark("cat.png");
            frames(3);
            // Fetched after the locale was switched, so the expected texts are in the language of
            // this round.
            const AppLocalizations& l10n = activeAppLocalizations();
            const QString texts = shownTexts(f.page);
            for (const QString& expected : {l10n.downloadsPause(), l10n.downloadsResume(), l10n.commonRetry(), l10n.downloadsFailed()})
                EXPECT_TRUE(texts.contains(expected)) << language << " " << expected.toStdString();
            // The name carries language and theme, as in downloads_page_ja_dark, so the four
            // rounds do not overwrite each other's images. The check fails if saveSnapshot returns
            // something empty.
            EXPECT_FALSE(saveSnapshot(f.window, QStringLiteral("downloads_page_%1_%2").arg(language, dark ? "dark" : "light")).isEmpty());
            f.downloads().set({});
            frames(2);
            EXPECT_FALSE(
                saveSnapshot(f.window, QStringLiteral("downloads_page_empty_%1_%2").arg(language, dark ? "dark" : "light")).isEmpty());
        }
    }
    // The last round leaves dark and Japanese behind. Both are undone so that tests running later
    // in the same process do not inherit them.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(saved);
}

}  // namespace
}  // namespace ostrel::test
