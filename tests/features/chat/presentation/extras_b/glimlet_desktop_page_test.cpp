// The Glimlet tab over the real entries controller and stored lists: the column rule, the page
// without Glimlets, the cards (pinned and recent merged, the unowned card last), opening a tile,
// "Close all" while a window runs, and the saved card order after swaps.
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_entry_store.h"
#include "app/core/widgets/app_button.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/ink_surface.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/core/widgets/glimlet/glimlet_education.h"
#include "app/core/widgets/glimlet/glimlet_tile.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/features/glimlet/presentation/glimlet_agent_group_card.h"
#include "app/features/glimlet/presentation/glimlet_desktop_page.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Stands in for the system's opener: it records the address and reports success, so no browser
// starts and the caller takes its normal path.
class RecordingUrlOpener final : public SystemUrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url.toString());
        return true;
    }
    QStringList opened;
};

GlimletEntry glimletAt(const QString& host, qint64 firstOpenedMs, const QString& owner) {
    return {.host = host,
            .name = host.section(QLatin1Char('.'), 0, 0),
            .lastUrl = QStringLiteral("https://") + host + QStringLiteral("/app"),
            .lastOpenedAtMs = firstOpenedMs,
            .firstOpenedAtMs = firstOpenedMs,
            .ownerAgentId = owner};
}

// Each entry becomes one JSON string, the form in which the preferences keep the lists.
QStringList glimletJsonTexts(const QList<GlimletEntry>& entries) {
    QStringList texts;
    for (const GlimletEntry& entry : entries) texts << dumpJsonString(entry.toJson());
    return texts;
}

// Runs the page on a real container and real preferences, with fakes only at the edges: time,
// running windows, the link opener and snacks. Lists are stored first, then `showPage` builds the
// page, which reads them.
class GlimletDesktopPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Applies to the whole process and is undone in `TearDown`.
        motion::setReducedMotion(true);
        std::vector<Override> overrides;
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)));
        overrides.push_back(
            glimletRuntimeRegistryProvider.overrideWithValue(std::static_pointer_cast<GlimletRuntimeRegistry>(registry)));
        overrides.push_back(systemUrlOpenerProvider.overrideWithValue(std::static_pointer_cast<SystemUrlOpener>(opener)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::static_pointer_cast<AppSnackService>(snacks)));
        // Signed out of the service: an agent's chat cannot be found or created.
        overrides.push_back(profileRepositoryProvider.overrideWithValue(nullptr));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // The stored keys are built from the user id, so the user must be set before anything
        // reads the entries.
        setCurrentUserId(*container, kUser);
    }
    void TearDown() override {
        // The window owns the page, and the page was built with a reference to the container, so
        // the window has to go first.
        window.reset();
        container.reset();
        motion::setReducedMotion(false);
    }

    /// Stores the lists as an earlier run left them, then signs the user in.
    /// Opened `minutes` after the fake clock's start, so none is old enough to be pruned.
    GlimletEntry at(const QString& host, int minutes, const QString& owner) {
        // Minutes are turned into milliseconds on top of the fake clock: 10 gives the start plus
        // 600,000. Later entries therefore have larger times in a fixed, repeatable way.
        return glimletAt(host, scheduler->nowMs() + minutes * 60'000LL, owner);
    }
    // Writes straight to preferences, past the entries controller. Call it before the page is
    // shown; once the controller has loaded its lists it must be invalidated to see a new write,
    // as the gallery test does.
    void store(const QList<GlimletEntry>& pinned, const QList<GlimletEntry>& recent) {
        preferences->setStringList(SharedPreferencesGlimletEntryStore::pinnedKey(kUser), glimletJsonTexts(pinned));
        preferences->setStringList(SharedPreferencesGlimletEntryStore::recentKey(kUser), glimletJsonTexts(recent));
    }
    /// The agent's name as the app already knows it.
    void knowAgent(const QString& id, const QString& nickname) {
        // The type matters along with the nickname: the profile is cached as an agent's, under the
        // same id that the entries carry as their owner.
        UserProfile profile;
        profile.id = id;
        profile.nickname = nickname;
        profile.type = QStringLiteral("agent");
        (*container->read(userCacheProvider))->putProfile(id, profile);
    }
    // May be called repeatedly. The new window replaces the old one, which destroys the old page
    // with it, so references from an earlier call must not be used afterwards.
    GlimletDesktopPage& showPage(int width = 1400) {
        window = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new GlimletDesktopPage(*container, window.get());
        layout->addWidget(page);
        window->resize(width, 720);
        window->show();
        settle();
        return *page;
    }
    void settle() {
        // Flushing can trigger layout work and a frame can schedule more tasks, so the two
        // alternate for several rounds instead of running once.
        for (int i = 0; i < 5; ++i) {
            scheduler->flush();
            test::frames(2);
        }
    }
    // Agent ids in the order the cards are shown; the unowned card appears as an empty string.
    QStringList cardAgents() {
        QStringList ids;
        for (GlimletAgentGroupCard* card : page->cards()) ids << card->group().agentId;
        return ids;
    }
    QStringList savedOrder() {
        // The marker separates "nothing was ever saved" from a saved list that is empty.
        return preferences->getStringList(SharedPreferencesGlimletEntryStore::agentOrderKey(kUser)).value_or(QStringList{"<none>"});
    }
    // Swaps cards by sending the drag events straight to the target slot, which avoids the
    // platform's blocking drag loop. `from` and `to` are positions in the current card order, so a
    // second call counts from the result of the first.
    void dropCard(int from, int to) {
        ReorderableCardGrid* grid = page->grid();
        // Both events only point at this data, so it has to live until the drop has been handled.
        std::unique_ptr<QMimeData> data(grid->dragData(from));
        QWidget* slot = grid->slotAt(to);
        const QPoint at = slot->rect().center();
        // A drop follows a drag enter in Qt, and the slot gets them in that order here too.
        QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slot, &enter);
        QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slot, &drop);
        settle();
    }

    const QString kUser = QStringLiteral("usr_me");
    // Must stay above `preferences`, whose initializer takes its file path from this folder and
    // its timing from `scheduler`.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    std::shared_ptr<fakes::FakeGlimletRuntimeRegistry> registry = std::make_shared<fakes::FakeGlimletRuntimeRegistry>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    // Owned by `window` through the widget tree, and valid only until the window is reset or
    // replaced.
    GlimletDesktopPage* page = nullptr;
};

// Checks the column count for a page width together with the card width for that count. Two is the
// least number of columns, even for a width of 0.
TEST(GlimletDesktopMetrics, tile_columns_and_card_width) {
    struct Case {
        double pageWidth;
        int columns;
        double cardWidth;
    };
    // The widths follow 132 × columns + 29: 2 gives 293, 3 gives 425 and 6 gives 821.
    for (const Case& c : {Case{600, 2, 293}, Case{1400, 3, 425}, Case{3000, 6, 821}, Case{0, 2, 293}}) {
        EXPECT_EQ(glimletTileColumnsFor(c.pageWidth), c.columns) << c.pageWidth;
        EXPECT_DOUBLE_EQ(GlimletAgentGroupCard::widthFor(c.columns), c.cardWidth) << c.pageWidth;
    }
    // The same sum for 0 columns would give 29, so the expected 280 shows that the card width has
    // a lower limit.
    EXPECT_DOUBLE_EQ(GlimletAgentGroupCard::widthFor(0), 280);
}

// The introduction depends on there being no entries, while "Close all" depends on windows
// running, so the two can show at once.
TEST_F(GlimletDesktopPageTest, without_glimlets_only_the_header_and_the_introduction_show) {
    GlimletDesktopPage& shown = showPage();
    EXPECT_TRUE(shown.introduction());
    EXPECT_EQ(shown.grid(), nullptr);
    EXPECT_EQ(shown.closeAllButton(), nullptr);
    // A running window alone brings "Close all", still over the introduction.
    registry->hosts = {QStringLiteral("solo.test")};
    // Setting the fake's host list tells no one, so the signal has to be sent by hand for the page
    // to notice.
    Q_EMIT registry->changed();
    settle();
    ASSERT_TRUE(shown.closeAllButton());
    EXPECT_TRUE(shown.introduction());
}

TEST_F(GlimletDesktopPageTest, cards_group_by_agent_with_the_unowned_card_last) {
    const GlimletEntry timer = at(QStringLiteral("timer.test"), 10, QStringLiteral("agt_a"));
    // The unowned entry is the oldest, at 5 minutes, so sorting by time alone would put its card
    // first. Its last place can come only from having no owner.
    store({timer}, {timer, at(QStringLiteral("quiz.test"), 20, QStringLiteral("agt_b")),
                    at(QStringLiteral("notes.test"), 30, QStringLiteral("agt_a")),
                    at(QStringLiteral("stray.test"), 5, QString())});
    // Set before the page is built, so "Close all" is there from the start without a signal.
    registry->hosts = {QStringLiteral("quiz.test")};
    knowAgent(QStringLiteral("agt_a"), QStringLiteral("Tidy"));
    GlimletDesktopPage& shown = showPage(1400);
    EXPECT_EQ(shown.columns(), 3);
    // An assertion rather than an expectation, because the lines below index into the three cards.
    ASSERT_EQ(cardAgents(), (QStringList{"agt_a", "agt_b", ""}));
    const QList<GlimletAgentGroupCard*> cards = shown.cards();
    // At 1400 the page has 3 columns, and a card of 3 columns is 425 wide.
    EXPECT_EQ(cards[0]->width(), 425);
    QStringList firstHosts;
    for (GlimletTile* tile : cards[0]->tiles()) firstHosts << tile->shownName();
    EXPECT_EQ(firstHosts, (QStringList{"timer", "notes"})) << "a pinned entry that is also recent shows once";
    EXPECT_TRUE(cards[0]->chatable());
    EXPECT_EQ(cards[0]->shownTitle(), "Tidy");
    EXPECT_EQ(cards[1]->shownTitle(), "Unknown source") << "an agent without a known name";
    EXPECT_EQ(cards[2]->shownTitle(), "Unknown source");
    EXPECT_FALSE(cards[2]->chatable());
    ASSERT_TRUE(shown.closeAllButton());

    // The press goes to the ink response inside the tile, the child that handles clicks. The tile
    // opens the entry's stored address, not just its host.
    QTest::mouseClick(cards[1]->tiles()[0]->findChild<InkResponse*>(), Qt::LeftButton);
    settle();
    EXPECT_EQ(opener->opened, QStringList{"https://quiz.test/app"});

    QTest::mouseClick(shown.closeAllButton(), Qt::LeftButton);
    settle();
    // The fake records "*" for a request to close everything, as opposed to the name of a single
    // host.
    EXPECT_EQ(registry->evicted, QStringList{"*"});
    EXPECT_EQ(shown.closeAllButton(), nullptr);

    // Narrower pages give fewer columns to every card.
    window->resize(600, 720);
    // The same page lays itself out again at the new width, without being rebuilt: 2 columns, so
    // cards of 293.
    settle();
    EXPECT_EQ(shown.columns(), 2);
    EXPECT_EQ(shown.cards()[0]->width(), 293);
}

// An order is saved only for cards with an agent. The checks compare the saved list with the shown
// cards, which also carry the unowned one at the end.
TEST_F(GlimletDesktopPageTest, swapping_cards_saves_the_agent_order) {
    store({}, {at(QStringLiteral("timer.test"), 10, QStringLiteral("agt_a")),
               at(QStringLiteral("quiz.test"), 20, QStringLiteral("agt_b")),
               at(QStringLiteral("stray.test"), 30, QString())});
    showPage();
    ASSERT_EQ(cardAgents(), (QStringList{"agt_a", "agt_b", ""}));
    // The two agent cards trade places, and the new order is written to preferences as well as
    // shown.
    dropCard(0, 1);
    EXPECT_EQ(savedOrder(), (QStringList{"agt_b", "agt_a"}));
    EXPECT_EQ(cardAgents(), (QStringList{"agt_b", "agt_a", ""}));
    // Drags the unowned card to the front. Neither the saved nor the shown order may change, since
    // that card is always placed last.
    dropCard(2, 0);
    EXPECT_EQ(savedOrder(), (QStringList{"agt_b", "agt_a"})) << "the unowned card has no place in the order";
    EXPECT_EQ(cardAgents(), (QStringList{"agt_b", "agt_a", ""}));
}

// Two actions that start from a card: removing one tile through its context menu, and pressing the
// header to open the agent's chat, which fails here because no profile repository is available.
TEST_F(GlimletDesktopPageTest, a_tile_is_removed_from_its_menu_and_an_unresolvable_chat_says_so) {
    store({}, {at(QStringLiteral("timer.test"), 10, QStringLiteral("agt_a")),
               at(QStringLiteral("notes.test"), 20, QStringLiteral("agt_a"))});
    GlimletDesktopPage& shown = showPage();
    // Tiles can be found by an object name that ends in their host, which avoids relying on their
    // position.
    QWidget* region = shown.findChild<QWidget*>(QStringLiteral("glimlet-tile-timer.test"));
    ASSERT_TRUE(region);
    // The event needs the same point twice, relative to the tile and on the screen.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, region->rect().center(), region->mapToGlobal(region->rect().center()));
    QCoreApplication::sendEvent(region, &rightClick);
    settle();
    // The menu opens as a route in the page's overlay stack, so its rows are looked up there and
    // not among the page's children.
    OverlayRoute* menu = OverlayStack::of(&shown)->top();
    ASSERT_TRUE(menu);
    const QList<ContextMenuRow*> rows = menu->findChildren<ContextMenuRow*>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->item().label, "Remove");
    QTest::mouseClick(rows[0], Qt::LeftButton);
    settle();
    // The agent still has another entry, so its card stays and only the tile goes.
    ASSERT_EQ(shown.cards().size(), 1);
    ASSERT_EQ(shown.cards()[0]->tiles().size(), 1);
    EXPECT_EQ(shown.cards()[0]->tiles()[0]->shownName(), "notes");

    // The cast and the response are checked before the click, since a card without a clickable
    // header would leave nothing to press.
    InkSurface* header = qobject_cast<InkSurface*>(shown.cards()[0]->header());
    ASSERT_TRUE(header && header->response());
    QTest::mouseClick(header->response(), Qt::LeftButton);
    settle();
    // Exactly one error snack, so the failed lookup is reported once and not again by another
    // layer.
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks[0].message, "Couldn't open chat");
    EXPECT_EQ(snacks->snacks[0].type, AppSnackType::error);
}

TEST_F(GlimletDesktopPageTest, gallery) {
    store({}, {at(QStringLiteral("timer.test"), 10, QStringLiteral("agt_a")),
               at(QStringLiteral("notes.test"), 15, QStringLiteral("agt_a")),
               at(QStringLiteral("quiz.test"), 20, QStringLiteral("agt_b")),
               at(QStringLiteral("stray.test"), 30, QString())});
    registry->hosts = {QStringLiteral("quiz.test")};
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        // Two named agents and one unowned entry, so the screenshots show both known titles and
        // the fallback title.
        knowAgent(QStringLiteral("agt_a"), QStringLiteral("Tidy"));
        knowAgent(QStringLiteral("agt_b"), QStringLiteral("Quizmaster"));
        showPage(1100);
        EXPECT_FALSE(test::saveSnapshot(*window, QStringLiteral("glimlet_tab_") + QLatin1String(look.suffix)).isEmpty());
    }
    // Empties the stored lists for the last screenshot, which shows the introduction.
    store({}, {});
    registry->hosts.clear();
    // Drops the controller that still holds the earlier lists; the next page then builds a new
    // one, which reads the empty lists.
    container->invalidate(glimletEntriesControllerProvider);
    // Outside the loop no look is forced any more, so this screenshot is taken in the default one.
    showPage(900);
    EXPECT_FALSE(test::saveSnapshot(*window, QStringLiteral("glimlet_tab_empty_light_en")).isEmpty());
}

}  // namespace
}  // namespace ostrel
