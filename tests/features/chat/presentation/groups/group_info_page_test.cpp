// The group info page against the stand-in service: what each role may do (the gating table and
// the rows it leads to), the member grid's three-row cut, renaming and the nickname (unchanged text
// sends nothing), the announcements entry hiding the banner for the current revision only, and
// leaving with the owner's warning.
#include "app/core/services/prefs/group_announcement_banner_provider.h"
#include "app/features/chat/presentation/groups/group_announcement_page.h"
#include "app/features/chat/presentation/groups/group_info_member_grid.h"
#include "app/features/chat/presentation/groups/group_info_page.h"
#include "app/features/chat/presentation/groups/group_member_gating.h"
#include "app/core/widgets/elided_label.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/groups/group_page_harness.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

namespace ostrel::test {
namespace {

// Drives the info page from both ends: the gating function is checked as a plain table, and the
// page is opened in a sheet over a group written straight into the service's store. A fixture
// creates that group with the signed-in user as owner, opens the page and waits until details and
// member grid are both there. Tests then call page methods, answer the dialogs and wait for
// snacks, refetched details or the closing sheet. Store writes bypass the page, so a test that
// changes the store after opening must invalidate the matching providers before it waits for the
// new state.
TEST(GroupMemberGating, roles_and_the_add_policy_decide_every_permission) {
    struct Case {
        const char* policy;
        std::optional<QString> role;
        GroupMemberGating expected;
    };
    // The expected flags are positional. The first is true for owner rows only and the second for
    // admin rows only, while the last two are true for both of those roles. The third is the one
    // that moves with the policy: a member gets true under all_members and false under owner_only,
    // but an owner or admin keeps it either way.
    const Case cases[] = {
        {"all_members", QStringLiteral("owner"), {true, false, true, true, true}},
        {"owner_only", QStringLiteral("owner"), {true, false, true, true, true}},
        {"all_members", QStringLiteral("admin"), {false, true, true, true, true}},
        {"owner_only", QStringLiteral("admin"), {false, true, true, true, true}},
        {"all_members", QStringLiteral("member"), {false, false, true, false, false}},
        {"owner_only", QStringLiteral("member"), {false, false, false, false, false}},
        // Not a participant: only the open policy still lets them add.
        {"all_members", std::nullopt, {false, false, true, false, false}},
        {"owner_only", std::nullopt, {false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        // A missing role has no string to print, so the failure text puts "(none)" in its place.
        EXPECT_EQ(computeGroupMemberGating(QString::fromLatin1(c.policy), c.role), c.expected)
            << c.policy << " / " << c.role.value_or(QStringLiteral("(none)")).toStdString();
    }
}

class GroupInfoPageTest : public GroupPageHarness {
protected:
    // The creator is the signed-in user and becomes the owner, so a test that needs a plain member
    // has to sign in as somebody else before it opens the page.
    QString createGroup(const QStringList& members) {
        return store().createGroup(me, QStringLiteral("Weekend hikers"), members);
    }
    // The title handed to the page, "Hikers", differs on purpose from the stored "Weekend hikers":
    // a test that finds the stored one knows it came from the fetched details. The wait uses
    // EXPECT because a fatal assertion cannot be used in a function that returns a value, so the
    // page is returned even after a timeout.
    GroupInfoPage* open(const QString& chatId) {
        auto* page = new GroupInfoPage(container, chatId, QStringLiteral("Hikers"));
        showInSheet(page, activeAppLocalizations().chatGroupInfo());
        EXPECT_TRUE(waitFor([page] { return page->shownDetails().has_value() && page->memberGrid(); }));
        return page;
    }
    // Collects the text of every label below the row, at any depth, and joins it with bars.
    // Callers only ask whether the result contains a string, so the order of the labels does not
    // matter.
    static QString valueOf(QWidget* row) {
        QStringList texts;
        for (ElidedLabel* label : row->findChildren<ElidedLabel*>()) texts << label->text();
        for (QLabel* label : row->findChildren<QLabel*>()) texts << label->text();
        return texts.join(QLatin1Char('|'));
    }
};

// Three rows hold three times the column count, and the add and remove tiles take their places out
// of that. What remains is the limit on member tiles, and the "view all" row appears only when
// members are left over.
TEST_F(GroupInfoPageTest, the_member_grid_never_exceeds_three_rows) {
    struct Case {
        int width;
        int members;
        bool canAdd;
        bool canRemove;
        int columns;
        int shown;
        bool viewAll;
    };
    // At 312 wide there are 3 columns and so 9 places: both action tiles leave 7, which cuts 9
    // members but fits exactly 7. With no action tiles 9 of 10 members show. At 40 wide the single
    // column has 3 places and keeps 1 member beside the two tiles. At 520 wide, 15 places less 2
    // still hold all 12.
    const Case cases[] = {
        {312, 9, true, true, 3, 7, true},  {312, 7, true, true, 3, 7, false}, {312, 10, false, false, 3, 9, true},
        {312, 9, true, false, 3, 8, true}, {40, 5, true, true, 1, 1, true},   {520, 12, true, true, 5, 12, false},
    };
    for (const Case& c : cases) {
        QList<ConversationParticipant> members;
        for (int i = 0; i < c.members; ++i) members.append({QStringLiteral("usr_%1").arg(i), QStringLiteral("member"), {}});
        QWidget frame;
        auto* grid = new GroupInfoMemberGrid(container, members, c.canAdd, c.canRemove, {}, &frame);
        frame.show();
        // The frame has no layout to size the grid, so the test sets the width and asks the grid
        // for the height that goes with it.
        grid->resize(c.width, grid->heightForWidth(c.width));
        frames(1);
        EXPECT_EQ(grid->columns(), c.columns) << c.width << " wide, " << c.members << " members";
        EXPECT_EQ(grid->memberTiles().size(), c.shown) << c.width << " wide, " << c.members << " members";
        EXPECT_EQ(grid->addTile() != nullptr, c.canAdd);
        EXPECT_EQ(grid->removeTile() != nullptr, c.canRemove);
        // This one is fatal because the block below uses the row: going on after a mismatch could
        // dereference null.
        ASSERT_EQ(grid->viewAllRow() != nullptr, c.viewAll) << c.width << " wide, " << c.members << " members";
        if (c.viewAll) {
            EXPECT_EQ(grid->viewAllRow()->objectName(), "member-grid-view-all");
            // The name counts the whole group, not the tiles in view: 9 members with 7 shown still
            // reads "View all 9 members".
            EXPECT_EQ(grid->viewAllRow()->accessibleName(), QStringLiteral("View all %1 members").arg(c.members));
            EXPECT_GE(grid->viewAllRow()->height(), 44);
        }
        // The tiles after the members: add, then remove, never past the third row.
        const int rows = (int(grid->memberTiles().size()) + int(c.canAdd) + int(c.canRemove) + c.columns - 1) / c.columns;
        EXPECT_LE(rows, 3);
        // Pairs compare y first and x second, which is reading order. It therefore holds both when
        // the two tiles share a row, as in 3 columns, and when remove falls on the row below, as
        // in the single column.
        if (c.canAdd && c.canRemove)
            EXPECT_LT(std::make_pair(grid->addTile()->y(), grid->addTile()->x()),
                      std::make_pair(grid->removeTile()->y(), grid->removeTile()->x()));
    }
}

// A missing row shows as a null part, so presence and absence are tested with the same call. The
// lower half opens the page again in each look for the snapshots.
TEST_F(GroupInfoPageTest, the_owner_sees_management_and_dissolve_and_a_member_does_not) {
    const QString chatId = createGroup({bob, carol});
    GroupInfoPage* page = open(chatId);
    EXPECT_TRUE(page->gating().isOwner);
    for (const char* key : {"group-avatar", "group-name", "group-description", "group-announcements", "group-im-id",
                            "group-manage", "group-nickname", "group-mute", "group-dissolve", "group-leave"})
        EXPECT_TRUE(page->part(QString::fromLatin1(key))) << key;
    EXPECT_FALSE(page->part(QStringLiteral("group-agents"))) << "no agents of the user in the group";
    EXPECT_TRUE(valueOf(page->part(QStringLiteral("group-name"))).contains(QStringLiteral("Weekend hikers")));
    EXPECT_TRUE(valueOf(page->part(QStringLiteral("group-im-id"))).contains(chatId));
    // The group was created without a description, so the row falls back to its placeholder.
    EXPECT_TRUE(valueOf(page->part(QStringLiteral("group-description"))).contains(QStringLiteral("Not set")));
    ASSERT_TRUE(page->memberGrid());
    EXPECT_TRUE(page->memberGrid()->addTile());
    EXPECT_TRUE(page->memberGrid()->removeTile());
    EXPECT_EQ(page->memberGrid()->memberTiles().first()->objectName(), QStringLiteral("member-grid-tile-") + me)
        << "the owner comes first";
    // The grid is asked for again on each poll instead of being held, so the wait also works if
    // the page replaces it while the members load.
    ASSERT_TRUE(waitFor([&] { return !page->memberGrid()->memberTiles().isEmpty() && valueOf(page->memberGrid()).contains("Owner"); }));
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // The page is opened anew inside the look's scope, so that its texts and colours are built
        // under that look.
        GroupInfoPage* shown = open(chatId);
        // Waiting for a member's name keeps the snapshot from being taken before the names have
        // loaded.
        ASSERT_TRUE(waitFor([&] { return valueOf(shown->memberGrid()).contains(QStringLiteral("Bob")); }));
        frames(2);
        saveSnapshot(*window, QStringLiteral("group_info_page_owner_%1").arg(QLatin1String(look.suffix)));
        QScrollArea* scroll = shown->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        // The second snapshot is taken from the end of the scroll range, to show the rows that do
        // not fit in the first.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        frames(2);
        saveSnapshot(*window, QStringLiteral("group_info_page_owner_bottom_%1").arg(QLatin1String(look.suffix)));
    }
}

TEST_F(GroupInfoPageTest, a_plain_member_may_add_only_under_the_open_policy) {
    const QString chatId = createGroup({bob, carol});
    // Bob must be signed in before the page opens, because the page works out its gating for the
    // current user.
    signInAs(bob);
    GroupInfoPage* page = open(chatId);
    EXPECT_FALSE(page->gating().canManage);
    EXPECT_FALSE(page->part(QStringLiteral("group-manage")));
    EXPECT_FALSE(page->part(QStringLiteral("group-dissolve")));
    EXPECT_TRUE(page->part(QStringLiteral("group-leave")));
    // No policy has been set yet, so this also pins that a new group starts with the open one.
    EXPECT_TRUE(page->memberGrid()->addTile());
    EXPECT_FALSE(page->memberGrid()->removeTile());

    // The store is changed behind the page's back. Without the invalidation below, the page would
    // keep the details it already holds.
    store().setField(chatId, QStringLiteral("member_add_policy"), QStringLiteral("owner_only"));
    container.invalidate(conversationDetailsProvider(chatId));
    ASSERT_TRUE(waitFor([page] { return page->shownDetails() && page->shownDetails()->memberAddPolicy == "owner_only"; }));
    frames(2);
    EXPECT_FALSE(page->memberGrid()->addTile());
    saveSnapshot(*window, QStringLiteral("group_info_page_member_light_en"));
}

// Covers both sides of the comparison: an answer equal to the current value ends silently, and a
// different one is sent, reported and then shown from the refetched details.
TEST_F(GroupInfoPageTest, the_same_name_or_nickname_sends_nothing_and_a_new_one_is_saved) {
    const QString chatId = createGroup({bob});
    GroupInfoPage* page = open(chatId);

    page->renameGroup();
    frames(2);
    EXPECT_EQ(dialogText().contains(QStringLiteral("Edit group name")), true);
    // The answer equals the stored title, not the shorter one the page was constructed with.
    answerInput(QStringLiteral("Weekend hikers"));
    page->editNickname();
    frames(2);
    // No nickname is set, so an empty answer counts as unchanged.
    answerInput(QString());
    // There is no event to wait for when nothing is sent. Ten steps of 20 ms move the scheduler
    // 200 ms on, giving a request sent by mistake time to produce its snack.
    for (int i = 0; i < 10; ++i) env.scheduler->advance(std::chrono::milliseconds(20));
    frames(2);
    EXPECT_TRUE(snackTexts().isEmpty()) << "nothing was sent, so nothing was reported";

    page->renameGroup();
    frames(2);
    answerInput(QStringLiteral("Summit crew"));
    ASSERT_TRUE(waitFor([this] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snackTexts(), QStringList{QStringLiteral("Group name updated")});
    // The snack and the refetched title are awaited separately, as the report alone does not show
    // that the page has the new details.
    ASSERT_TRUE(waitFor([page] { return page->shownDetails() && page->shownDetails()->title == "Summit crew"; }));
    EXPECT_TRUE(valueOf(page->part(QStringLiteral("group-name"))).contains(QStringLiteral("Summit crew")));

    page->editNickname();
    frames(2);
    answerInput(QStringLiteral("Trail boss"));
    // Snacks accumulate in the list, so the rename's message is still the first of the two.
    ASSERT_TRUE(waitFor([this] { return snacks->snacks.size() == 2; }));
    EXPECT_EQ(snackTexts().last(), QStringLiteral("Group nickname updated"));
    ASSERT_TRUE(waitFor([page] { return page->part(QStringLiteral("group-nickname")) &&
                                        valueOf(page->part(QStringLiteral("group-nickname"))).contains("Trail boss"); }));
}

// Opening the list marks the revision seen, not the group, which is why a later announcement
// brings the banner back.
TEST_F(GroupInfoPageTest, opening_the_announcements_hides_the_banner_for_the_current_revision_only) {
    const QString chatId = createGroup({bob});
    store().createAnnouncement(chatId, me, QStringLiteral("Meet at **8**"));
    // The callback is empty because values are read directly from the container. The subscription
    // is held in a local for the length of the test.
    auto visible = container.listen(groupAnnouncementBannerVisibleProvider(chatId), [](const auto&) {});
    GroupInfoPage* page = open(chatId);
    // The banner has to be visible first, or the false expected after opening would prove nothing.
    ASSERT_TRUE(waitFor([&] { return *container.read(groupAnnouncementBannerVisibleProvider(chatId)); }));

    page->openAnnouncements();
    frames(2);
    EXPECT_FALSE(*container.read(groupAnnouncementBannerVisibleProvider(chatId)));
    ASSERT_TRUE(waitFor([this] {
        const QList<GroupAnnouncementPage*> pages = window->findChildren<GroupAnnouncementPage*>();
        return !pages.isEmpty() && pages.last()->isVisible();
    }));

    // The second announcement raises the revision in the store. Details and announcement list are
    // separate providers, so both are invalidated.
    store().createAnnouncement(chatId, me, QStringLiteral("Bring water"));
    container.invalidate(conversationDetailsProvider(chatId));
    container.invalidate(groupAnnouncementsProvider(chatId));
    EXPECT_TRUE(waitFor([&] { return *container.read(groupAnnouncementBannerVisibleProvider(chatId)); }))
        << "a higher revision shows the banner again";
}

// Cancelling comes first: it must leave the sheet open and report nothing, and the same page must
// then be able to ask again.
TEST_F(GroupInfoPageTest, the_owner_leaving_is_warned_about_the_ownership_and_the_sheet_closes) {
    const QString chatId = createGroup({bob, carol});
    GroupInfoPage* page = open(chatId);
    page->leaveGroup();
    frames(2);
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialogText().contains(QStringLiteral("Ownership will transfer automatically")));
    answerConfirm(false);
    EXPECT_TRUE(snackTexts().isEmpty());
    EXPECT_FALSE(sheetOutcome->done);

    page->leaveGroup();
    frames(2);
    answerConfirm(true);
    ASSERT_TRUE(waitFor([this] { return sheetOutcome->done; }));
    EXPECT_EQ(snackTexts(), QStringList{QStringLiteral("Left the group")});
    // Membership is read from the service's table, since by now the sheet has closed.
    const QList<QVariantMap> rows = env.service.service().store().query(
        QStringLiteral("SELECT user_id, role FROM conversation_members WHERE conversation_id = ? ORDER BY joined_at"), {chatId});
    for (const QVariantMap& row : rows) EXPECT_NE(row.value(QStringLiteral("user_id")).toString(), me);
}

// Guards against stale pixels along the sheet's left edge. Scrolling can move pixels already drawn
// instead of painting them again, so a comparison with a full repaint reveals what was left
// behind.
TEST_F(GroupInfoPageTest, scrolling_the_sheet_leaves_what_a_full_repaint_draws) {
    const QString chatId = createGroup({bob, carol});
    GroupInfoPage* page = open(chatId);
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // Climbs from the page to the sheet's surface by object name. If no ancestor has that name the
    // loop ends on null and the assertion stops the test.
    QWidget* surface = page->parentWidget();
    while (surface && surface->objectName() != QLatin1String("desktopModalSurface")) surface = surface->parentWidget();
    ASSERT_TRUE(surface);
    QScrollBar* bar = scroll->verticalScrollBar();
    // A short window, so the sheet scrolls.
    window->resize(900, 420);
    frames(3);
    // Each step adds 23 and the bar clamps at its maximum, so a range above 60 gives at least two
    // full steps from the top and part of a third.
    ASSERT_GT(bar->maximum(), 60) << "the sheet's rows overflow it";

    // What the window shows after each small wheel-like step, against the same window painted
    // afresh: a part left unpainted by the scroll shows as a difference.
    const QRect sheet(surface->mapTo(window.get(), QPoint()), surface->size());
    for (int step = 0; step < 6; ++step) {
        bar->setValue(bar->value() + 23);
        frames(2);
        // The screen grab takes the pixels as displayed, while the widget's own grab below renders
        // everything again. Both become RGB32, so that a difference in image format is not counted
        // as a difference in colour.
        const QImage shown = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The pixel loops index both images with the same coordinates, so unequal sizes must stop
        // the test.
        ASSERT_EQ(shown.size(), fresh.size());
        int differing = 0;
        QPoint first(-1, -1);
        // The straight part of the sheet's edges, inside its rounded corners.
        for (int y = sheet.top() + 20; y < sheet.bottom() - 20; ++y)
            for (int x = sheet.left(); x < sheet.left() + 24; ++x)
                if (shown.pixel(x, y) != fresh.pixel(x, y)) {
                    // Only the first differing pixel is remembered. The message gives it relative
                    // to the sheet's corner, which tells where the stale area begins.
                    if (differing++ == 0) first = QPoint(x, y);
                }
        EXPECT_EQ(differing, 0) << "step " << step << ": first at " << first.x() - sheet.left() << ","
                                << first.y() - sheet.top() << " of the sheet";
    }
}

}  // namespace
}  // namespace ostrel::test
