// The export and restore pages: the export picker's seeding and select-all, the export started
// from it, the running and done views, and the restore page's previews of refused archives and of
// a restorable one. Screenshots in light and dark, English and Chinese.
#include "tests/features/chat_archive/tasks/archive_tasks_fixture.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/presentation/desktop/archive_export_desktop.h"
#include "app/features/chat_archive/presentation/desktop/archive_import_desktop.h"
#include "app/features/chat_archive/presentation/desktop/archive_notices.h"
#include "app/framework/async/run_task.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/services/zip/zip_test_support.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Gathers what a user could read below root, one text after another, for checks with contains.
// isVisibleTo asks whether a widget would show if root did, so views swapped out but not yet
// deleted are left out and root itself need not be on screen.
QString shownTexts(QWidget* root) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) texts.append(label->text());
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(root)) texts.append(button->text());
    for (ElidedLabel* label : root->findChildren<ElidedLabel*>())
        if (label->isVisibleTo(root)) texts.append(label->text());
    return texts.join('\n');
}

ArchivableChat offered(const char* id, const char* title, qint64 messages, const char* type = "direct") {
    return {.chatId = id, .type = type, .title = title, .messageCount = messages};
}

// This order is the list order the export must follow. The counts add up differently for every
// choice of chats, such as 120 + 7 = 127 for Ada and Bob, so a summary shows which ones were
// counted.
const QList<ArchivableChat> kOffered{offered("c-ada", "Ada", 120), offered("g-team", "Design team", 48, "group"),
                                     offered("c-bob", "Bob", 7)};

// Ends without suspending, so the picker answers at once. The path is taken by value because a
// coroutine keeps its own copy of such a parameter, while a reference could outlive its string.
QCoro::Task<QString> chosenPath(QString path) { co_return path; }

/// A page in a window of the modal's size over the tasks fixture.
struct PageFixture {
    // What the next pick returns, read at each pick so that a test can change it in between. No
    // value gives an empty path, a cancelled pick. Declared first, so it outlives the container
    // whose picker reads it.
    std::optional<QString> picked;
    ArchiveTasksFixture tasks;
    // Declared last so that it is destroyed first: it owns the hosted page, which works on the
    // container inside tasks.
    QWidget window;

    explicit PageFixture(QList<ArchivableChat> chats = kOffered)
        : tasks([this, chats] {
              std::vector<Override> overrides = widgetKitOverrides();
              overrides.push_back(archivableConversationsProvider.overrideWithValue(chats));
              overrides.push_back(archiveZipPickerProvider.overrideWithValue(
                  ArchiveZipPicker([this](QWidget*, QString) { return chosenPath(picked.value_or(QString())); })));
              return overrides;
          }()) {
        // The export reads the signed-in user, whose locale store applies its own language: make
        // it do so now and keep the language this test asked for.
        const QLocale wanted = activeLocale();
        tasks.container->read(authProvider);
        tasks.container->read(localeProvider);
        // The frame lets the store apply its own language before the wanted one is put back; in
        // the other order the store's would win.
        frames(1);
        setActiveLocale(wanted);
        window.resize(560, 560);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(0, 0, 0, 0);
    }
    // Gives the page to the window, which owns it from then on, and lets a few frames pass before
    // the test looks at it. The pointer is returned for use, not for deletion.
    template <typename Page>
    Page* host(Page* page) {
        window.layout()->addWidget(page);
        window.show();
        frames(3);
        return page;
    }
    /// The shown button of that name (a replaced footer waits hidden for its deletion).
    AppButton* button(const char* name) {
        for (AppButton* button : window.findChildren<AppButton*>(name))
            if (button->isVisibleTo(&window)) return button;
        return nullptr;
    }
    // Saves the window under a name such as archive_export_picker_en_dark. Two frames go first so
    // that a click or clock step made just before is in the picture.
    void shot(const QString& name, const char* language, bool dark) {
        frames(2);
        EXPECT_FALSE(saveSnapshot(window, QStringLiteral("archive_%1_%2_%3").arg(name, language, dark ? "dark" : "light"))
                         .isEmpty());
    }
};

// The initial chat decides what the page opens with: an offered one is chosen alone, while an
// unknown or absent one leads to all 3 being chosen. Select-all then goes to all from a partial
// choice and to none from a full one.
TEST(ArchiveExportPage, the_picker_seeds_once_and_select_all_toggles_all_or_nothing) {
    struct Case {
        std::optional<QString> initial;
        QSet<QString> seeded;
    };
    const Case cases[] = {
        {QStringLiteral("g-team"), {"g-team"}},
        {QStringLiteral("c-gone"), {"c-ada", "g-team", "c-bob"}},
        {std::nullopt, {"c-ada", "g-team", "c-bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initial.value_or("none").toStdString());
        PageFixture f;
        auto* page = f.host(new ArchiveExportDesktop(*f.tasks.container, c.initial));
        EXPECT_EQ(page->selectedIds(), c.seeded);
        auto* all = f.window.findChild<SelectAllRow*>();
        ASSERT_TRUE(all);
        EXPECT_EQ(all->coverage(), c.seeded.size() == 3 ? SelectionCoverage::all : SelectionCoverage::some);
        clickAsUser(all);
        frames(1);
        // With g-team seeded, 1 of 3 is chosen and the click makes it 3. With all 3 seeded the
        // click leaves 0, which also disables the export button.
        const bool wasAll = c.seeded.size() == 3;
        EXPECT_EQ(page->selectedIds().size(), wasAll ? 0 : 3);
        EXPECT_EQ(f.button("archiveExportButton")->isEnabled(), !wasAll);
        // The click has moved the choice away from the seed, from 1 to 3 or from 3 to 0, so
        // seeding again on this reload would be noticed.
        f.tasks.container->invalidate(archivableConversationsProvider);
        frames(3);
        EXPECT_EQ(page->selectedIds().size(), wasAll ? 0 : 3) << "a reload never seeds again";
    }
}

// Bob is chosen through the page's initial chat and Ada by a later click, against the list order,
// so the first title exported tells which order was used.
TEST(ArchiveExportPage, export_sends_the_chosen_chats_in_list_order_and_follows_the_task) {
    PageFixture f;
    auto* page = f.host(new ArchiveExportDesktop(*f.tasks.container, QStringLiteral("c-bob")));
    auto* picker = f.window.findChild<FriendMultiPickerBody*>();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->rowFor("c-ada"));
    clickAsUser(picker->rowFor("c-ada"));
    frames(1);
    EXPECT_EQ(page->selectedIds(), (QSet<QString>{"c-ada", "c-bob"}));
    EXPECT_TRUE(shownTexts(page).contains(activeAppLocalizations().archiveSelectedSummary(2, 127)));

    clickAsUser(f.button("archiveExportButton"));
    ASSERT_TRUE(waitUntil([&] { return f.tasks.script.exports == 1; })) << "the downloads folder is listed first";
    f.tasks.settle();
    frames(2);
    ASSERT_EQ(f.tasks.exportState().phase, ArchiveTaskPhase::running);
    EXPECT_EQ(f.tasks.exportState().total, 2);
    EXPECT_EQ(f.tasks.exportState().currentTitle, "Ada") << "sources follow the list order, not the pick order";
    const AppLocalizations& l10n = activeAppLocalizations();
    EXPECT_TRUE(shownTexts(page).contains(l10n.archiveExportingTitle("Ada")));
    EXPECT_TRUE(f.button("archiveKeepRunning"));

    f.tasks.script.scheduler->advance(2s);
    ASSERT_TRUE(waitUntil([&] { return f.tasks.exportState().phase == ArchiveTaskPhase::done; }));
    frames(2);
    const QString texts = shownTexts(page);
    EXPECT_TRUE(texts.contains(l10n.archiveExportDoneTitle()));
    EXPECT_TRUE(texts.contains(l10n.archiveMediaExpiredTitle(2)));
    EXPECT_TRUE(f.window.findChild<ArchiveFileChip*>());
}

// The language is set before each fixture is built, since the constructor keeps the language
// active at that time. Each combination gets a new fixture, so its export count starts afresh and
// waiting for exactly 1 works.
TEST(ArchiveExportPage, gallery_picker_running_and_done_in_light_and_dark_english_and_chinese) {
    // Language and theme are shared beyond this test, so both are set again at the end for the
    // tests that follow.
    const QLocale saved = activeLocale();
    for (const char* language : {"en", "zh"}) {
        setActiveLocale(QLocale(QString::fromLatin1(language)));
        for (const bool dark : {false, true}) {
            ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
            PageFixture f;
            f.host(new ArchiveExportDesktop(*f.tasks.container, QStringLiteral("g-team")));
            f.shot("export_picker", language, dark);
            // Only g-team is chosen at this point, so the click chooses all 3 chats.
            clickAsUser(f.window.findChild<SelectAllRow*>());
            f.shot("export_picker_all", language, dark);
            clickAsUser(f.button("archiveExportButton"));
            ASSERT_TRUE(waitUntil([&] { return f.tasks.script.exports == 1; }));
            f.tasks.settle();
            f.shot("export_running_text", language, dark);
            // One second at a time, to catch the media phase between text and done.
            f.tasks.script.scheduler->advance(1s);
            f.shot("export_running_media", language, dark);
            f.tasks.script.scheduler->advance(1s);
            ASSERT_TRUE(waitUntil([&] { return f.tasks.exportState().phase == ArchiveTaskPhase::done; }));
            f.shot("export_done_expired", language, dark);
        }
    }
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(saved);
}

TEST(ArchiveExportPage, nothing_to_export_shows_the_empty_state) {
    // An empty list leaves nothing to seed, so the page opens with no choice and the button stays
    // disabled.
    PageFixture f({});
    auto* page = f.host(new ArchiveExportDesktop(*f.tasks.container));
    EXPECT_TRUE(shownTexts(page).contains(activeAppLocalizations().archiveNothingToExport()));
    EXPECT_FALSE(f.button("archiveExportButton")->isEnabled());
}

/// Archives of every kind the preview tells apart, written into `dir`.
struct Archives {
    QString notZip, tooNew, otherAccount, restorable;
    // Apart from the plain text file, the archives share their content and differ in one value at
    // a time, version 2 or a foreign owner, so each refusal has a single cause. The owner passed
    // in must be the signed-in user's id, or the restorable archive would be refused as well.
    explicit Archives(const QTemporaryDir& dir, const QString& owner) {
        notZip = dir.filePath("notes.zip");
        // A zip by name only: the refusal has to come from the content, not from the extension.
        QFile text(notZip);
        text.open(QIODevice::WriteOnly);
        text.write("just some notes, not an archive");
        text.close();
        // The owner parameter hides the constructor's, so each call decides whose archive it
        // writes. The totals, 2 conversations and 9 messages, match the list below.
        const auto manifest = [](int version, const QString& owner) {
            return QStringLiteral(R"({"format_version":%1,"app_version":"1.4.0+88","owner_user_id":"%2","exported_at":1767312000000,)"
                                  R"("scope":"all","conversation_count":2,"message_count":9,"first_emitted_at":1767225600000,)"
                                  R"("last_emitted_at":1767312000000,"media":{"included":1,"expired":0}})")
                .arg(version)
                .arg(owner)
                .toUtf8();
        };
        // 6 messages of Ada and 3 of the design team give the 9 that the manifest, the preview's
        // summary and the running restore's total all have to show.
        const QByteArray conversations =
            R"([{"chat_id":"c-ada","type":"direct","title":"Ada","avatar_url":"","message_count":6,"first_emitted_at":1767225600000,"last_emitted_at":1767312000000},)"
            R"({"chat_id":"g-team","type":"group","title":"Design team","avatar_url":"","message_count":3,"first_emitted_at":1767225600000,"last_emitted_at":1767312000000}])";
        tooNew = dir.filePath("from-the-future.zip");
        craftArchive(tooNew, {{"manifest.json", manifest(2, owner)}, {"conversations.json", conversations}});
        otherAccount = dir.filePath("someone-else.zip");
        craftArchive(otherAccount, {{"manifest.json", manifest(1, "u-stranger")}, {"conversations.json", conversations}});
        restorable = dir.filePath("ostrel-archive-all-7f3a-20260101-20260102.zip");
        craftArchive(restorable, {{"manifest.json", manifest(1, owner)}, {"conversations.json", conversations}});
    }
};

// The last of an outcome's three numbers decides between the two lines for nothing restored: 0, 0,
// 7 means messages were read but were all here already, 0, 0, 0 that none could be read. The
// summary takes the first two the other way round, so 5, 2 becomes (2, 5).
TEST(ArchiveImportPage, the_done_line_tells_nothing_read_from_nothing_new) {
    const AppLocalizations& l10n = lookupAppLocalizations(u"en");
    struct Case {
        const char* what;
        std::optional<ArchiveImportOutcome> outcome;
        QString line;
    };
    const Case cases[] = {
        {"restored", ArchiveImportOutcome{5, 2, 7}, l10n.archiveExportDoneSummary(2, 5)},
        {"everything read was here", ArchiveImportOutcome{0, 0, 7}, l10n.archiveImportNothingNew()},
        {"nothing could be read", ArchiveImportOutcome{0, 0, 0}, l10n.archiveImportNothingRead()},
        {"no outcome", std::nullopt, l10n.archiveImportNothingRead()},
    };
    for (const Case& c : cases) {
        // A missing outcome goes in as null and must give the nothing-read line.
        EXPECT_EQ(archiveImportDoneLine(l10n, c.outcome ? &*c.outcome : nullptr), c.line) << c.what;
    }
    // Were the two texts equal, the table above would pass even with the two cases mixed up.
    EXPECT_NE(l10n.archiveImportNothingRead(), l10n.archiveImportNothingNew());
}

// One page is led through all picks in turn, so each preview must also replace the one before it.
// The primary button keeps its name but changes its job: pick, pick another, restore.
TEST(ArchiveImportPage, previews_refuse_what_cannot_be_restored_and_list_what_can) {
    PageFixture f;
    const Archives archives(f.tasks.dir, "u-owner-7f3a");
    auto* page = f.host(new ArchiveImportDesktop(*f.tasks.container));
    const AppLocalizations& l10n = activeAppLocalizations();
    EXPECT_TRUE(shownTexts(page).contains(l10n.archiveImportPickHint()));
    EXPECT_EQ(f.button("archiveImportPrimary")->text(), l10n.archiveImportPickAction());

    struct Case {
        QString path;
        ArchivePreviewStatus status;
        QString shownTitle;
    };
    const Case cases[] = {
        {archives.notZip, ArchivePreviewStatus::notAnArchive, l10n.archiveNotAnArchiveTitle()},
        {archives.tooNew, ArchivePreviewStatus::tooNew, l10n.archiveTooNewTitle()},
        {archives.otherAccount, ArchivePreviewStatus::wrongAccount, l10n.archiveWrongAccountTitle()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        f.picked = c.path;
        runTask(page->pick());
        frames(2);
        ASSERT_TRUE(page->preview());
        EXPECT_EQ(page->preview()->status, c.status);
        EXPECT_TRUE(shownTexts(page).contains(c.shownTitle));
        EXPECT_EQ(f.button("archiveImportPrimary")->text(), l10n.archivePickAnotherAction());
    }

    f.picked = archives.restorable;
    runTask(page->pick());
    frames(2);
    EXPECT_EQ(page->selectedIds(), (QSet<QString>{"c-ada", "g-team"})) << "every archived chat is chosen at first";
    EXPECT_TRUE(shownTexts(page).contains(l10n.archiveSelectedSummary(2, 9)));
    AppButton* restore = f.button("archiveImportPrimary");
    EXPECT_EQ(restore->text(), l10n.archiveImportAction());
    EXPECT_TRUE(restore->isEnabled());
    clickAsUser(f.window.findChild<SelectAllRow*>());
    frames(1);
    EXPECT_TRUE(page->selectedIds().isEmpty());
    EXPECT_FALSE(restore->isEnabled()) << "nothing chosen, nothing to restore";

    // Makes the picker return an empty path, which the page takes as cancelled, leaving its path
    // and preview alone.
    f.picked.reset();
    runTask(page->pick());
    frames(1);
    EXPECT_EQ(page->pickedPath(), archives.restorable) << "a cancelled pick keeps the earlier archive";
    ASSERT_TRUE(page->preview());
    EXPECT_EQ(page->preview()->status, ArchivePreviewStatus::ok);

    // The choice was emptied above and the cancelled pick did not fill it again, so this click
    // chooses both chats. Had the pick seeded anew, the click would clear them and no restore
    // could start.
    clickAsUser(f.window.findChild<SelectAllRow*>());
    frames(1);
    // Looked up again rather than reusing the earlier pointer, as a footer may have been replaced
    // since.
    clickAsUser(f.button("archiveImportPrimary"));
    ASSERT_TRUE(waitUntil([&] { return f.tasks.script.imports == 1; }));
    f.tasks.settle();
    frames(2);
    EXPECT_EQ(f.tasks.importState().phase, ArchiveTaskPhase::running);
    EXPECT_EQ(f.tasks.importState().total, 9);
    EXPECT_TRUE(shownTexts(page).contains(l10n.archiveImportingTitle()));
}

// Takes five pictures for each pair of language and theme: the page before a pick, the three
// refusals and the restorable preview. One page shows them all in turn, so the pick before each
// shot has to finish first.
TEST(ArchiveImportPage, gallery_blocked_notices_and_the_preview_in_light_and_dark_english_and_chinese) {
    const QLocale saved = activeLocale();
    for (const char* language : {"en", "zh"}) {
        setActiveLocale(QLocale(QString::fromLatin1(language)));
        for (const bool dark : {false, true}) {
            ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
            PageFixture f;
            const Archives archives(f.tasks.dir, "u-owner-7f3a");
            auto* page = f.host(new ArchiveImportDesktop(*f.tasks.container));
            f.shot("import_empty", language, dark);
            const std::pair<QString, const char*> shots[] = {{archives.notZip, "import_not_an_archive"},
                                                             {archives.tooNew, "import_too_new"},
                                                             {archives.otherAccount, "import_wrong_account"},
                                                             {archives.restorable, "import_preview"}};
            for (const auto& [path, name] : shots) {
                f.picked = path;
                runTask(page->pick());
                f.shot(name, language, dark);
            }
        }
    }
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(saved);
}

}  // namespace
}  // namespace ostrel::test
