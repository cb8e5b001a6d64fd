// The owner's management page against the stand-in service: the policy shown at once, held
// against a second tap, rolled back when refused and given up for what the service holds once
// refetched; the administrator and member lists; promoting and dismissing without a dialog; the
// administrator picker, which closes the whole sheet after a promotion; and the bar every group
// sub-page draws only outside a sheet.
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/ink_response.h"
#include "app/features/chat/presentation/groups/agent_governance_page.h"
#include "app/features/chat/presentation/groups/group_manage_page.h"
#include "app/features/chat/presentation/groups/group_member_admin_picker_page.h"
#include "app/features/chat/presentation/groups/group_member_list_page.h"
#include "app/features/chat/presentation/groups/group_member_picker_page.h"
#include "app/features/chat/presentation/groups/group_member_remove_page.h"
#include "app/features/chat/presentation/groups/group_peer_row.h"
#include "tests/features/chat/presentation/groups/group_pages_fixture.h"

#include <QTest>

namespace ostrel::test {
namespace {

// Taps the owner's management page as a user would and compares three things: what the page shows,
// its saving and optimistic state, and what the service's store holds. The fixture opens the page
// in a sheet and waits for its content, which exists only after loading. A tap changes the page's
// state at once, while the service's answer arrives later, so tests check the immediate effect
// directly and wait for the rest. Tests that open several pages drop the sheet and the window
// between them.
class GroupManagePageTest : public GroupPagesTest {
protected:
    GroupManagePage* openManage(const QString& chatId) {
        auto* page = openInSheet(new GroupManagePage(*container, chatId), texts.chatGroupManageTitle());
        EXPECT_TRUE(settleUntil([page] { return page->content() != nullptr; }));
        return page;
    }
    // A simulated click goes to exactly the widget it is given and is not passed down to a child
    // under the cursor, so the ink area inside a row has to be found and clicked itself. The null
    // check ends only this helper, not the test that called it.
    static void click(QWidget* widget) {
        ASSERT_TRUE(widget);
        InkResponse* ink = widget->findChild<InkResponse*>();
        QTest::mouseClick(ink ? static_cast<QWidget*>(ink) : widget, Qt::LeftButton);
    }
    // The checks come in row order: the first row is all_members and the second owner_only, so
    // {true, false} means the open policy.
    static QList<bool> checks(GroupManagePage* page) {
        QList<bool> shown;
        for (GroupPolicyOptionRow* row : page->content()->policyRows()) shown.append(row->selected());
        return shown;
    }
    // Reads the store and not the page, so a test can tell a value that was only displayed from
    // one that was saved. The group must exist, as the result is dereferenced unchecked.
    QString servicePolicy(const QString& chatId) { return store().find(chatId)->memberAddPolicy; }
    // The user must be a member of the group, since the lookup is dereferenced at once.
    QString serviceRole(const QString& chatId, const QString& userId) { return store().member(chatId, userId)->role; }
};

// Follows one tap through its stages: the optimistic value shows, the save ends, the refetched
// details take over, and from then on the page follows the service again.
TEST_F(GroupManagePageTest, the_chosen_policy_shows_at_once_holds_against_a_second_tap_and_yields_to_the_service) {
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, cleo});
    GroupManagePage* page = openManage(group);
    EXPECT_EQ(checks(page), (QList<bool>{true, false}));

    click(page->content()->policyRows()[1]);
    // Checked with no wait in between: saving has to be set within the tap itself, or the second
    // tap below would get through.
    EXPECT_TRUE(page->saving());
    EXPECT_EQ(checks(page), (QList<bool>{false, true})) << "the check moves before the service answers";
    click(page->content()->policyRows()[0]);
    EXPECT_EQ(page->optimisticPolicy(), QStringLiteral("owner_only")) << "a second tap while saving does nothing";

    // Both conditions are needed, because the optimistic value may outlive the save until the
    // refetched details arrive.
    ASSERT_TRUE(settleUntil([&] { return !page->saving() && !page->optimisticPolicy(); }))
        << "the refetched details end the optimistic bridge";
    EXPECT_EQ(servicePolicy(group), "owner_only");
    EXPECT_EQ(checks(page), (QList<bool>{false, true}));
    EXPECT_TRUE(snackTexts().isEmpty());

    // A change made elsewhere shows once the details are fetched again.
    store().setField(group, QStringLiteral("member_add_policy"), QStringLiteral("all_members"));
    container->invalidate(conversationDetailsProvider(group));
    ASSERT_TRUE(settleUntil([&] { return checks(page) == QList<bool>{true, false}; }));
    EXPECT_EQ(page->shownPolicy(), "all_members");
}

// The page still believes Ann is the owner when the roles change, so the option can be tapped and
// the refusal comes from the service.
TEST_F(GroupManagePageTest, a_refused_policy_rolls_back_with_the_services_reason) {
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob});
    GroupManagePage* page = openManage(group);
    // Ownership moved on after the page loaded: the service now refuses Ann.
    store().setRole(group, ann, QStringLiteral("admin"));
    store().setRole(group, bob, QStringLiteral("owner"));

    click(page->content()->policyRows()[1]);
    ASSERT_TRUE(settleUntil([&] { return !page->saving(); }));
    // The check returns to the first row, and with no optimistic value left the page shows the
    // loaded policy again.
    EXPECT_EQ(checks(page), (QList<bool>{true, false}));
    EXPECT_FALSE(page->optimisticPolicy());
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks[0].type, AppSnackType::error);
    EXPECT_NE(snacks->snacks[0].message, texts.errorGeneric()) << "a service refusal reads as the service's reason";
    EXPECT_EQ(servicePolicy(group), "all_members");
}

// The table covers how the lists are split and indented. The second half promotes and then
// dismisses the same member on one page.
TEST_F(GroupManagePageTest, admins_and_members_are_listed_apart_and_change_role_without_a_dialog) {
    struct Case {
        const char* name;
        QStringList admins;
        QStringList expectedMembers;
        int dividerIndent;
    };
    // Ann owns each group and appears in neither list. The divider indent depends on what stands
    // above the members: 68 with an administrator listed and 20 without one.
    const Case cases[] = {
        {"an admin above the members", {bob}, {cleo, dora}, 68},
        {"no admins: the members follow the header", {}, {bob, cleo, dora}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, cleo, dora});
        for (const QString& admin : c.admins) store().setRole(group, admin, QStringLiteral("admin"));
        GroupManagePage* page = openManage(group);
        EXPECT_EQ(page->content()->adminIds(), c.admins);
        EXPECT_EQ(page->content()->memberIds(), c.expectedMembers);
        EXPECT_EQ(page->content()->memberDividerIndent(), c.dividerIndent);
        // Each case drops its sheet and window, so the next group opens in fresh ones.
        sheet.reset();
        window.reset();
    }

    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, cleo});
    GroupManagePage* page = openManage(group);
    // Promotable rows are found by an object name made of "promote-" and the user's id.
    click(page->content()->findChild<GroupPeerRow*>(QStringLiteral("promote-") + cleo));
    ASSERT_TRUE(settleUntil([&] { return page->content()->adminIds() == QStringList{cleo}; }));
    EXPECT_EQ(serviceRole(group, cleo), "admin");
    EXPECT_EQ(top()->content()->findChildren<GroupManagePage*>().size(), 1) << "no dialog on top";

    // Cleo is the only administrator at this point, so a search by type is enough, and the text
    // check confirms that it found the dismiss button.
    auto* dismiss = page->content()->findChild<AppButton*>();
    ASSERT_TRUE(dismiss);
    EXPECT_EQ(dismiss->text(), texts.chatGroupRemoveAdmin());
    QTest::mouseClick(dismiss, Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return page->content()->adminIds().isEmpty(); }));
    EXPECT_EQ(serviceRole(group, cleo), "member");
    EXPECT_TRUE(snackTexts().isEmpty());
}

// Starts with a group of one, where the picker has nobody to offer, and then uses a group with an
// administrator to show who is left out.
TEST_F(GroupManagePageTest, the_admin_picker_offers_plain_members_and_closes_the_sheet_after_a_promotion) {
    const QString alone = store().createGroup(ann, QStringLiteral("Just me"), {});
    GroupManagePage* lonely = openManage(alone);
    EXPECT_TRUE(lonely->content()->adminIds().isEmpty());
    // With neither administrators nor members there is nothing to divide, and -1 stands for that.
    EXPECT_EQ(lonely->content()->memberDividerIndent(), -1) << "the header row alone";
    click(lonely->content()->addAdminButton());
    settle();
    // The picker is looked up from the window because it opens as a page of its own, not inside
    // the management page.
    auto* empty = window->findChild<GroupMemberAdminPickerPage*>();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rows().isEmpty());
    ASSERT_TRUE(empty->findChild<QLabel*>(QStringLiteral("admin-picker-empty")));
    EXPECT_EQ(empty->findChild<QLabel*>(QStringLiteral("admin-picker-empty"))->text(), "No members available");
    sheet.reset();
    window.reset();

    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, cleo, dora});
    store().setRole(group, bob, QStringLiteral("admin"));
    GroupManagePage* page = openManage(group);
    click(page->content()->addAdminButton());
    settle();
    auto* picker = window->findChild<GroupMemberAdminPickerPage*>();
    ASSERT_TRUE(picker);
    QStringList offered;
    for (GroupPeerRow* row : picker->rows()) offered.append(row->userId());
    // Ann as owner and Bob as administrator are left out.
    EXPECT_EQ(offered, (QStringList{cleo, dora}));
    // Rows exist before their names have loaded, so the wait is for the name.
    ASSERT_TRUE(settleUntil([&] { return picker->rows()[1]->shownName() == "Dora"; }));

    click(picker->rows()[1]);
    // The picker is busy as soon as the first tap lands, which is what makes it ignore the tap on
    // Cleo that follows.
    EXPECT_TRUE(picker->busy());
    click(picker->rows()[0]);
    ASSERT_TRUE(settleUntil([&] { return sheet->isReady(); })) << "the whole sheet closes";
    EXPECT_EQ(serviceRole(group, dora), "admin");
    EXPECT_EQ(serviceRole(group, cleo), "member") << "the second tap came while busy";
}

TEST_F(GroupManagePageTest, every_sub_page_draws_its_own_bar_only_outside_a_sheet) {
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob});
    // Each entry holds a factory and not a widget, because a page is needed twice: once in a sheet
    // and once alone. The first goes away with its window.
    const struct {
        const char* title;
        std::function<QWidget*()> make;
    } pages[] = {
        {"Group management", [&] { return new GroupManagePage(*container, group); }},
        {"Members (2)", [&] { return new GroupMemberListPage(*container, group); }},
        {"Add members", [&] { return new GroupMemberPickerPage(*container, group, {ann, bob}); }},
        {"Remove members", [&] { return new GroupMemberRemovePage(*container, group); }},
        {"Agent management", [&] { return new AgentGovernancePage(*container, group); }},
        {"Add admin", [&] { return new GroupMemberAdminPickerPage(*container, group, {bob}, {}, nullptr); }},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.title);
        QWidget* inSheet = openInSheet(page.make(), QString::fromUtf8(page.title));
        settle();
        EXPECT_EQ(inSheet->findChild<FrostedAppBar*>(), nullptr) << "the sheet shows the title";
        sheet.reset();
        window.reset();

        // The same page is now placed straight into a bare window. With no sheet around it to
        // carry the title, it has to draw its own bar.
        showWindow();
        QWidget* alone = page.make();
        window->layout()->addWidget(alone);
        settle();
        auto* bar = alone->findChild<FrostedAppBar*>();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->titleLabel()->text(), QString::fromUtf8(page.title));
        window.reset();
    }
}

// Snapshots of the management page and the administrator picker in each look, taken only once the
// last name has loaded.
TEST_F(GroupManagePageTest, gallery) {
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, cleo, dora});
    store().setRole(group, bob, QStringLiteral("admin"));
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // The texts are fetched inside the look's scope, so the sheet's title follows the look.
        const AppLocalizations& shown = activeAppLocalizations();
        auto* page = openInSheet(new GroupManagePage(*container, group), shown.chatGroupManageTitle());
        ASSERT_TRUE(settleUntil([&] {
            const auto rows = page->findChildren<GroupPeerRow*>();
            return page->content() && !rows.isEmpty() && rows.back()->shownName() == "Dora";
        }));
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("group_manage_page_") + look.suffix).isEmpty());
        click(page->content()->addAdminButton());
        auto* picker = window->findChild<GroupMemberAdminPickerPage*>();
        // The picker is searched for again on every poll, as it may not exist yet right after the
        // tap. It must offer two rows, Cleo and Dora, since Bob is already an administrator.
        ASSERT_TRUE(settleUntil([&] {
            picker = window->findChild<GroupMemberAdminPickerPage*>();
            return picker && picker->rows().size() == 2 && picker->rows()[1]->shownName() == "Dora";
        }));
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("group_admin_picker_") + look.suffix).isEmpty());
        sheet.reset();
        window.reset();
    }
}

}  // namespace
}  // namespace ostrel::test
