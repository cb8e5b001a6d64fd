// The member pages against the stand-in service: the sorted, searchable member list that opens
// profiles; adding
// friends one after another with a partial failure that keeps the failed one selected; who may
// be removed by an admin and by the owner; and the description, locked for everyone but the owner.
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/core/widgets/search_fields.h"
#include "app/features/chat/presentation/groups/group_description_editor_page.h"
#include "app/features/chat/presentation/groups/group_member_list_page.h"
#include "app/features/chat/presentation/groups/group_member_picker_page.h"
#include "app/features/chat/presentation/groups/group_member_remove_page.h"
#include "tests/features/chat/presentation/groups/group_pages_fixture.h"

#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

namespace ostrel::test {
namespace {

// Puts each member page in a sheet for Ann, drives it through its search field, rows and confirm
// button, and checks the result on the page, in the snacks and in the service's store. The pages
// load asynchronously, so a test waits for the expected rows before it taps any. A finished
// removal or description edit closes the sheet, which the tests see as its result becoming ready,
// while a partly failed addition leaves it open. The rule for who may be removed is also tested
// alone, without a page.
class GroupMemberPagesTest : public GroupPagesTest {
protected:
    QStringList listedNames(GroupMemberListPage* page) {
        QStringList names;
        for (const GroupMemberEntry& entry : page->shownEntries()) names.append(entry.name);
        return names;
    }
    // The row must already be listed, so callers wait for the body's ids first. The click goes to
    // the ink area inside the row when there is one, because a simulated click does not reach
    // children by itself. One frame then lets the selection show.
    void tapRow(FriendMultiPickerBody* body, const QString& id) {
        QWidget* row = body->rowFor(id);
        ASSERT_TRUE(row) << id.toStdString();
        InkResponse* ink = row->findChild<InkResponse*>();
        QTest::mouseClick(ink ? static_cast<QWidget*>(ink) : row, Qt::LeftButton);
        frames(1);
    }
    // Sorting removes the order of joining from the comparison, so expected lists have to be
    // written in id order.
    QStringList memberIdsAtService(const QString& chatId) {
        QStringList ids;
        for (const service::ConversationMember& member : store().members(chatId)) ids.append(member.userId);
        ids.sort();
        return ids;
    }
};

// Bob's nickname is blank and Cleo's is padded with spaces, which pins two rules: a nickname of
// spaces alone falls back to the account name, and any other is trimmed before it is shown.
TEST_F(GroupMemberPagesTest, the_list_sorts_by_role_names_by_nickname_and_searches_the_names_shown) {
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, cleo, dora});
    store().setRole(group, dora, QStringLiteral("admin"));
    store().setGroupNickname(group, bob, QStringLiteral("   "));
    store().setGroupNickname(group, cleo, QStringLiteral(" Captain "));
    auto* page = openInSheet(new GroupMemberListPage(*container, group), texts.chatGroupMembersCount(4));
    // Ann comes first as owner and Dora second as administrator, ahead of Bob although her name
    // sorts after his.
    ASSERT_TRUE(settleUntil([&] { return listedNames(page) == QStringList{"Ann", "Dora", "Bob", "Captain"}; }))
        << listedNames(page).join(u',').toStdString();
    // Plain members get an empty label, so only the two special roles carry text.
    QStringList roles;
    for (GroupMemberListRow* row : page->rows()) roles.append(row->roleLabel());
    EXPECT_EQ(roles, (QStringList{"Owner", "Admin", "", ""}));

    // Queries are trimmed and ignore case: "  dor " finds Dora, and "a" finds Ann, Dora and
    // Captain but not Bob. The entry without a match has to stay last, because the message checked
    // after the loop belongs to it.
    const struct {
        const char* query;
        QStringList names;
    } searches[] = {
        {"  dor ", {"Dora"}},
        {"cleo", {"Captain"}},  // the account name behind a nickname
        {"a", {"Ann", "Dora", "Captain"}},
        {"zed", {}},
    };
    for (const auto& search : searches) {
        SCOPED_TRACE(search.query);
        page->searchField()->lineEdit()->setText(QString::fromUtf8(search.query));
        frames(1);
        EXPECT_EQ(listedNames(page), search.names);
    }
    ASSERT_TRUE(page->message());
    EXPECT_EQ(static_cast<QLabel*>(page->message())->text(), "No matching contacts");

    // A tap opens the member's profile in the same sheet.
    page->searchField()->lineEdit()->clear();
    frames(1);
    ASSERT_EQ(page->rows().size(), 4);
    // The second row is Dora because of the role order established above.
    QTest::mouseClick(page->rows()[1]->findChild<InkResponse*>(), Qt::LeftButton);
    settle();
    EXPECT_EQ(profiles->opened, QStringList{dora});
    // The scope that contains the list now carries the profile's title, which shows that no second
    // sheet was opened.
    EXPECT_EQ((*container->read(desktopModalScopeLookupProvider))->of(page)->title(), "Details");
}

// The failure sits in the middle of the three, so the test also shows that the friends after it
// are still tried.
TEST_F(GroupMemberPagesTest, adding_three_friends_where_the_second_fails_reports_both_and_keeps_it_selected) {
    const QString eve = QStringLiteral("usr_eve");
    service::createDevUser(env.service.service(), QStringLiteral("Eve"), eve);
    // Bob is made a friend as well, although he is already in the group. Otherwise his absence
    // from the list would say nothing about the exclusion.
    for (const QString& other : {bob, cleo, dora, eve}) service::makeFriends(env.service.service(), ann, other);
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob});
    auto* page = openInSheet(new GroupMemberPickerPage(*container, group, {ann, bob}), texts.chatAddMembers());
    ASSERT_TRUE(settleUntil([&] { return page->body()->shownIds().size() == 3; }));
    EXPECT_EQ(page->body()->shownIds(), (QStringList{cleo, dora, eve})) << "a friend who is a member is never offered";

    // Confirming with nothing selected only reports that. Its snack stays in the list, which is
    // why the later result is looked up at index 1.
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(snackTexts(), QStringList{"Select at least one member"});

    for (const QString& id : {cleo, dora, eve}) tapRow(page->body(), id);
    EXPECT_EQ(page->title(), "Add members (3)");
    // Dora's account goes away after the list was shown: the service refuses her.
    env.service.service().store().exec(QStringLiteral("DELETE FROM users WHERE id = ?"), {dora});
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    // Submitting is set within the click, so the wait below cannot pass before the work has begun.
    EXPECT_TRUE(page->submitting());
    ASSERT_TRUE(settleUntil([&] { return !page->submitting(); }));

    // Eve was added although Dora, picked before her, was refused.
    EXPECT_EQ(memberIdsAtService(group), (QStringList{ann, bob, cleo, eve}));
    ASSERT_EQ(snacks->snacks.size(), 2);
    EXPECT_EQ(snacks->snacks[1].type, AppSnackType::error);
    EXPECT_TRUE(snacks->snacks[1].message.startsWith("Added 2, 1 failed: ")) << snacks->snacks[1].message.toStdString();
    // The message must be longer than its fixed beginning, so the reason cannot be empty. Its
    // wording is left open.
    EXPECT_GT(snacks->snacks[1].message.size(), QStringLiteral("Added 2, 1 failed: ").size()) << "with the reason";
    // The two who were added are deselected, so confirming again would send Dora alone, and the
    // title's count follows.
    EXPECT_EQ(page->selectedIds(), QStringList{dora});
    EXPECT_EQ(page->title(), "Add members (1)");
    EXPECT_FALSE(sheet->isReady()) << "the page stays for another try";
}

// Calls the rule directly with a fixed list, once for each viewpoint. The result keeps the order
// of the participants.
TEST_F(GroupMemberPagesTest, who_may_be_removed_follows_my_role) {
    // Dora's entry leaves the role out, and the cases below expect her to count as a plain member.
    const QList<ConversationParticipant> participants{
        {.userId = ann, .role = QStringLiteral("owner")},
        {.userId = bob, .role = QStringLiteral("admin")},
        {.userId = cleo, .role = QStringLiteral("admin")},
        {.userId = dora},
    };
    const struct {
        const char* name;
        QString me;
        QStringList removable;
    } cases[] = {
        {"the owner: admins and members, never themself", ann, {bob, cleo, dora}},
        {"an admin: plain members only", bob, {dora}},
        {"a member", dora, {}},
        {"not a participant", QStringLiteral("usr_x"), {dora}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList ids;
        for (const ConversationParticipant& p : removableGroupMembers(participants, c.me)) ids.append(p.userId);
        EXPECT_EQ(ids, c.removable);
    }
}

// The full path of a removal: two selected rows, one confirmation, one snack for both and a closed
// sheet.
TEST_F(GroupMemberPagesTest, the_owner_removes_an_admin_and_a_member_and_the_sheet_closes) {
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, cleo, dora});
    store().setRole(group, bob, QStringLiteral("admin"));
    auto* page = openInSheet(new GroupMemberRemovePage(*container, group), texts.chatRemoveMembers());
    // The body is null until the members have loaded, so it is checked before use. Three of the
    // four are listed, as the owner cannot remove herself.
    ASSERT_TRUE(settleUntil([&] { return page->body() && page->body()->shownIds().size() == 3; }));
    EXPECT_EQ(page->body()->shownIds(), (QStringList{bob, cleo, dora}));
    tapRow(page->body(), bob);
    tapRow(page->body(), dora);
    EXPECT_EQ(page->title(), "Remove members (2)");
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(settleUntil([&] { return sheet->isReady(); }));
    EXPECT_EQ(memberIdsAtService(group), (QStringList{ann, cleo}));
    EXPECT_EQ(snackTexts(), QStringList{"Removed 2 members"});
}

// Bob owns this group and Ann is an administrator, so with the owner and herself ruled out the
// list is empty and a notice takes its place.
TEST_F(GroupMemberPagesTest, an_admin_alone_with_the_owner_has_nobody_to_remove) {
    const QString group = store().createGroup(bob, QStringLiteral("Bob's"), {ann});
    store().setRole(group, ann, QStringLiteral("admin"));
    auto* page = openInSheet(new GroupMemberRemovePage(*container, group), texts.chatRemoveMembers());
    ASSERT_TRUE(settleUntil([&] { return page->noneRemovable() && page->noneRemovable()->isVisible(); }));
    // The button still exists on the page but is hidden.
    EXPECT_FALSE(page->confirmButton()->isVisible());
}

// The last constructor argument decides between the two modes: false gives a read-only page and
// true an editable one.
TEST_F(GroupMemberPagesTest, the_description_is_locked_for_others_and_saved_by_the_owner) {
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob});
    auto* locked = openInSheet(new GroupDescriptionEditorPage(*container, group, QString(), false),
                               texts.chatGroupDescription());
    EXPECT_EQ(locked->sheet()->editor()->placeholderText(), "This group has no description yet");
    EXPECT_TRUE(locked->sheet()->editor()->isReadOnly());
    // When locked there is no save button at all, not merely a disabled one.
    EXPECT_FALSE(locked->sheet()->saveButton());
    // The notice is searched for among all the page's label texts, so its place in the layout is
    // not pinned.
    QStringList shown;
    for (QLabel* label : locked->findChildren<QLabel*>()) shown.append(label->text());
    EXPECT_TRUE(shown.contains("Only the group owner can edit this")) << shown.join(u'|').toStdString();
    sheet.reset();
    window.reset();

    auto* editor = openInSheet(new GroupDescriptionEditorPage(*container, group, QStringLiteral("Old"), true),
                               texts.chatGroupDescription());
    EXPECT_FALSE(editor->sheet()->editor()->isReadOnly());
    editor->sheet()->editor()->setPlainText(QStringLiteral("# Rules\nBe kind"));
    // Saving is called directly on the sheet instead of through its button. The stored text must
    // keep the heading mark and the line break as typed.
    editor->sheet()->save();
    ASSERT_TRUE(settleUntil([&] { return sheet->isReady(); }));
    EXPECT_EQ(store().find(group)->description, "# Rules\nBe kind");
    EXPECT_EQ(snackTexts(), QStringList{"Group description updated"});
}

// Snapshots of the four member pages in each look. Every page gets its own sheet and window,
// dropped before the next one opens.
TEST_F(GroupMemberPagesTest, gallery) {
    for (const QString& other : {bob, cleo, dora}) service::makeFriends(env.service.service(), ann, other);
    const QString group = store().createGroup(ann, QStringLiteral("Trail crew"), {bob, cleo});
    store().setRole(group, bob, QStringLiteral("admin"));
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        const AppLocalizations& shown = activeAppLocalizations();
        auto* list = openInSheet(new GroupMemberListPage(*container, group), shown.chatGroupMembersCount(3));
        // The third entry is Cleo, after Ann as owner and Bob as administrator. Her name must have
        // loaded before the picture is taken.
        ASSERT_TRUE(settleUntil([&] { return list->rows().size() == 3 && list->shownEntries()[2].name == "Cleo"; }));
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("group_member_list_") + look.suffix).isEmpty());
        sheet.reset();
        window.reset();

        auto* picker = openInSheet(new GroupMemberPickerPage(*container, group, {ann, bob, cleo}), shown.chatAddMembers());
        // Dora is the only friend outside the group, so exactly one row is expected. She is then
        // selected to show the picker with a choice made.
        ASSERT_TRUE(settleUntil([&] { return picker->body()->shownIds().size() == 1; }));
        tapRow(picker->body(), dora);
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("group_member_picker_") + look.suffix).isEmpty());
        sheet.reset();
        window.reset();

        auto* remove = openInSheet(new GroupMemberRemovePage(*container, group), shown.chatRemoveMembers());
        // Bob and Cleo can both be removed by the owner, which makes two rows.
        ASSERT_TRUE(settleUntil([&] { return remove->body() && remove->body()->shownIds().size() == 2; }));
        tapRow(remove->body(), cleo);
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("group_member_remove_") + look.suffix).isEmpty());
        sheet.reset();
        window.reset();

        // The text is passed in through the constructor, so the page is shown without waiting for
        // a load.
        openInSheet(new GroupDescriptionEditorPage(*container, group, QStringLiteral("# Rules\nBe kind to the trail."),
                                                   false),
                    shown.chatGroupDescription());
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("group_description_locked_") + look.suffix).isEmpty());
        sheet.reset();
        window.reset();
    }
}

}  // namespace
}  // namespace ostrel::test
