// The contacts list without widgets: how clicks and keys move the shell's selection over the
// visible order, which names a bulk copy takes, what a search finds, and the pure rules of the
// profile, the popover's placement and the do-not-disturb subtitle.
#include "app/features/contacts/logic/contacts_list_state.h"
#include "app/features/contacts/logic/profile_cards.h"
#include "app/features/contacts/presentation/avatar_popover.h"
#include "app/features/contacts/presentation/peer_dnd.h"
#include "app/features/contacts/presentation/user_profile_page.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using Ids = QSet<QString>;
using Opt = std::optional<QString>;

// The order on screen. Ranges and arrow steps are counted along this list, so from "b" to "d"
// means b, c and d.
const QStringList kVisible{"a", "b", "c", "d", "e"};

// Sets the four fields that names, search and grouping are tested with, and leaves the others at
// their defaults.
Friendship contactsFriend(const QString& id, const QString& nickname, const QString& remark = {}, const QString& bio = {}) {
    Friendship f;
    f.id = id;
    f.nickname = nickname;
    f.remark = remark;
    f.bio = bio;
    return f;
}

// A plain or ctrl click moves the anchor to the clicked row. A shift click leaves an existing
// anchor where it is, so the range can grow and shrink around it.
TEST(ContactsListClicks, plain_shift_and_ctrl_clicks_move_the_selection_as_the_table_says) {
    struct Case {
        const char* what;
        ContactSelection before;
        QString id;
        bool shift;
        bool command;
        // Compared as a whole, so a field that a row leaves out is expected to be empty and not
        // merely ignored.
        ContactSelection after;
    };
    // With the anchor at b, a shift click on d gives b, c, d, and one on b itself shrinks the
    // range to b: the range replaces the chosen rows rather than adding to them. An anchor that is
    // no longer visible gives no range, so the chosen rows stay and just the focus moves. Ctrl on
    // c takes it out of b, c, d and still makes c the next anchor.
    const Case cases[] = {
        {"plain click selects, anchors and focuses, clearing a multi-selection",
         {.selected = "a", .multi = {"a", "b"}, .anchor = "a", .focused = "b"}, "c", false, false,
         {.selected = "c", .multi = {}, .anchor = "c", .focused = "c"}},
        {"shift without an anchor starts a range of one", {}, "c", true, false,
         {.selected = {}, .multi = {"c"}, .anchor = "c", .focused = "c"}},
        {"shift on the anchor keeps only it", {.selected = "b", .multi = {"b", "c"}, .anchor = "b"}, "b", true, false,
         {.selected = "b", .multi = {"b"}, .anchor = "b", .focused = "b"}},
        {"shift after a plain click adds the whole range, the shown contact stays",
         {.selected = "b", .anchor = "b", .focused = "b"}, "d", true, false,
         {.selected = "b", .multi = {"b", "c", "d"}, .anchor = "b", .focused = "d"}},
        {"shift upward covers the range the other way", {.anchor = "d", .focused = "d"}, "b", true, false,
         {.multi = {"b", "c", "d"}, .anchor = "d", .focused = "b"}},
        {"shift with an anchor that is filtered out adds nothing", {.multi = {"a"}, .anchor = "gone"}, "c", true, false,
         {.multi = {"a"}, .anchor = "gone", .focused = "c"}},
        {"ctrl toggles one row out of a range", {.selected = "b", .multi = {"b", "c", "d"}, .anchor = "b", .focused = "d"},
         "c", false, true, {.selected = "b", .multi = {"b", "d"}, .anchor = "c", .focused = "c"}},
        {"ctrl adds a row", {.multi = {"a"}, .anchor = "a"}, "e", false, true,
         {.multi = {"a", "e"}, .anchor = "e", .focused = "e"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(contactRowClicked(c.before, kVisible, c.id, c.shift, c.command), c.after) << c.what;
}

// Two results are checked for each key: the new selection and the row to scroll to. A key that
// changes nothing gives no outcome at all, which is different from an outcome with an unchanged
// selection.
TEST(ContactsListKeys, arrows_select_all_and_escape_follow_the_table) {
    struct Case {
        const char* what;
        QStringList visible;
        ContactSelection before;
        ContactListKey key;
        bool shift;
        std::optional<ContactSelection> after;  // none: nothing happens
        // Set for the arrows that move, to the row they reach. Select-all and escape leave it
        // empty, so the list does not scroll under the user.
        Opt reveal;
    };
    // Arrows step from the current row. With c focused but nothing selected, down starts at a
    // instead of going to d. With shift the step is taken from the focus and the range from the
    // anchor: anchor b and focus c lead to d and the range b, c, d. With an anchor that is
    // filtered out, the target alone is chosen, where a shift click would add nothing.
    const Case cases[] = {
        {"down with nothing selected selects the first contact", kVisible, {}, ContactListKey::down, false,
         ContactSelection{.selected = "a", .anchor = "a", .focused = "a"}, "a"},
        {"a focused row alone is no current row", kVisible, {.focused = "c"}, ContactListKey::down, false,
         ContactSelection{.selected = "a", .anchor = "a", .focused = "a"}, "a"},
        {"shift+down with nothing selected starts a range at the first", kVisible, {}, ContactListKey::down, true,
         ContactSelection{.multi = {"a"}, .anchor = "a", .focused = "a"}, "a"},
        {"up on the first row does nothing", kVisible, {.selected = "a", .anchor = "a", .focused = "a"}, ContactListKey::up,
         false, std::nullopt, {}},
        {"down on the last row does nothing", kVisible, {.selected = "e", .anchor = "e", .focused = "e"},
         ContactListKey::down, false, std::nullopt, {}},
        {"down moves the selection and clears a multi-selection", kVisible,
         {.selected = "b", .multi = {"a", "b"}, .anchor = "b", .focused = "b"}, ContactListKey::down, false,
         ContactSelection{.selected = "c", .anchor = "c", .focused = "c"}, "c"},
        {"shift+down extends from the anchor, the shown contact stays", kVisible,
         {.selected = "b", .anchor = "b", .focused = "c"}, ContactListKey::down, true,
         ContactSelection{.selected = "b", .multi = {"b", "c", "d"}, .anchor = "b", .focused = "d"}, "d"},
        {"shift+up without an anchor anchors the current row", kVisible, {.selected = "c", .focused = "c"},
         ContactListKey::up, true, ContactSelection{.selected = "c", .multi = {"b", "c"}, .anchor = "c", .focused = "b"}, "b"},
        {"shift with a filtered-out anchor selects the target alone", kVisible,
         {.selected = "x", .anchor = "x", .focused = "b"}, ContactListKey::down, true,
         ContactSelection{.selected = "x", .multi = {"c"}, .anchor = "x", .focused = "c"}, "c"},
        {"ctrl+a selects every visible contact and clears the shown one", kVisible, {.selected = "c", .focused = "c"},
         ContactListKey::selectAll, false, ContactSelection{.multi = {"a", "b", "c", "d", "e"}, .anchor = "a", .focused = "a"},
         {}},
        {"escape clears the multi-selection, anchor and focus", kVisible,
         {.selected = "b", .multi = {"b", "c"}, .anchor = "b", .focused = "c"}, ContactListKey::escape, false,
         ContactSelection{.selected = "b"}, {}},
        {"nothing visible: arrows do nothing", {}, {}, ContactListKey::down, false, std::nullopt, {}},
        {"nothing visible: ctrl+a does nothing", {}, {}, ContactListKey::selectAll, false, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const std::optional<ContactKeyOutcome> outcome = contactListKey(c.before, c.visible, c.key, c.shift);
        // Both must agree on whether something happens, which makes it valid to take the expected
        // selection further down.
        ASSERT_EQ(outcome.has_value(), c.after.has_value()) << c.what;
        // The row expects nothing to happen and that has just been confirmed, so there is no
        // selection to compare.
        if (!outcome) continue;
        EXPECT_EQ(outcome->selection, *c.after) << c.what;
        EXPECT_EQ(outcome->reveal, c.reveal) << c.what;
    }
}

TEST(ContactsListCopy, names_come_in_friend_list_order_blocked_ones_included) {
    // u2 has a remark, so the copied text names her Bee and not Amy. The order of the names comes
    // from this list, never from the set of chosen ids.
    const QList<Friendship> friends{contactsFriend("u1", "Zed"), contactsFriend("u2", "Amy", "Bee"),
                                    contactsFriend("blocked", "Carl"), contactsFriend("u4", "Dan")};
    // Chosen in another order than the list's, and a blocked friend the list no longer shows.
    EXPECT_EQ(selectedContactNames(friends, {"u4", "blocked", "u2"}), "Bee\nCarl\nDan");
    // An id that belongs to no friend is passed over without leaving an empty line.
    EXPECT_EQ(selectedContactNames(friends, {"gone"}), "");
}

TEST(ContactsListSearch, nickname_pinyin_remark_and_bio_match_and_keep_the_list_order) {
    const QList<Friendship> friends{contactsFriend("u1", QStringLiteral("张三"), "Bee"),
                                    contactsFriend("u2", "Alice", {}, "Plays the Cello"),
                                    contactsFriend("u3", "Bob")};
    const auto ids = [](const QList<Friendship>& list) {
        QStringList out;
        for (const Friendship& f : list) out.append(f.id);
        return out;
    };
    // One cache for all the searches below, as when a user goes on typing.
    ContactNameKeyCache keys;
    // The local name hides the function in the namespace, hence the qualified call inside. It
    // saves passing the cache each time.
    const auto filterContacts = [&keys](const QList<Friendship>& list, const QString& query) {
        return ostrel::filterContacts(list, query, keys);
    };
    // The remark Bee is what the list shows for u1, yet the nickname under it can still be found.
    EXPECT_EQ(ids(filterContacts(friends, "zhangsan")), QStringList{"u1"}) << "the nickname's pinyin, under a remark";
    EXPECT_EQ(ids(filterContacts(friends, "bee")), QStringList{"u1"}) << "the remark";
    EXPECT_EQ(ids(filterContacts(friends, "cello")), QStringList{"u2"}) << "the bio, case-insensitive";
    // u1 matches by the remark Bee and u3 by the nickname Bob. Different fields match, and the
    // result still follows the friend list.
    EXPECT_EQ(ids(filterContacts(friends, "b")), (QStringList{"u1", "u3"})) << "list order, not grouped";
    // No hit gives a single row that says so, and no visible ids, so arrows and select-all have
    // nothing to act on.
    const ContactListContent none = contactSearchContent(filterContacts(friends, "nobody"));
    ASSERT_EQ(none.rows.size(), 1);
    EXPECT_EQ(none.rows.front().kind, ContactListRow::Kind::noMatch);
    EXPECT_TRUE(none.visibleIds.isEmpty());
}

TEST(ContactsListSearch, every_friends_search_keys_are_kept_once_however_long_the_list_and_follow_it) {
    // More Chinese names than any small cache of the matcher holds.
    QList<Friendship> friends;
    // Each name is different, so each needs a key of its own.
    for (int i = 0; i < 600; ++i) friends.append(contactsFriend(QStringLiteral("w%1").arg(i), QStringLiteral("王%1").arg(i)));
    // The one friend with two names, a remark shown and a nickname under it, and so the one who
    // needs two keys.
    friends.append(contactsFriend("r", QStringLiteral("张三"), "Bee"));
    ContactNameKeyCache keys;
    EXPECT_EQ(filterContacts(friends, "wang", keys).size(), 600);
    // 600 numbered names, plus "Bee" and the nickname it covers, make 602.
    EXPECT_EQ(keys.size(), 602) << "every display name, and the nickname under the remark";
    EXPECT_TRUE(keys.missing(friends).isEmpty()) << "the next keystroke transliterates nothing";
    // A search by initials uses the keys already there, so the size below stays at 602.
    EXPECT_EQ(filterContacts(friends, "zs", keys).size(), 1) << "the nickname's initials under a remark";
    EXPECT_EQ(keys.size(), 602);

    // Takes away 500 of the numbered names, leaving 100 of them and the friend with the remark.
    // The cache still holds all the keys until it is told.
    friends.remove(0, 500);
    keys.retainOnly(friends);
    // 100 numbered names and the two names of the last friend. Keys still in use must survive,
    // which the next line confirms.
    EXPECT_EQ(keys.size(), 102) << "names nobody carries any more are let go";
    EXPECT_TRUE(keys.missing(friends).isEmpty());
    // This friend was never in the list above, so the key is made during the search itself.
    // Callers need not fill the cache beforehand.
    EXPECT_EQ(filterContacts({contactsFriend("t", QStringLiteral("張三"))}, "zhangsan", keys).size(), 1)
        << "a traditional name reads as its simplified form, as the grouping reads it";
}

TEST(ContactsListGrouping, rows_are_header_letters_then_contacts_with_keys_cached_by_name) {
    // The remark decides the letter: u1 goes under B because of Bee, ahead of Bob. A name that
    // starts with a digit goes under #, which comes last.
    const QList<Friendship> friends{contactsFriend("u1", QStringLiteral("张三"), "Bee"), contactsFriend("u2", "alice"),
                                    contactsFriend("u3", QStringLiteral("3abc")), contactsFriend("u4", "Bob")};
    ContactNameKeyCache keys;
    // Two steps: the friends are first sorted into letters, then flattened into the rows the list
    // draws.
    const ContactListContent content = contactListContent(groupContacts(friends, keys));
    QStringList rowKeys;
    for (const ContactListRow& row : content.rows) rowKeys.append(row.key());
    EXPECT_EQ(rowKeys, (QStringList{"contacts-header", "contacts-letter-A", "contact-row-u2", "contacts-letter-B",
                                    "contact-row-u1", "contact-row-u4", "contacts-letter-#", "contact-row-u3"}));
    // Holds the contacts alone, without header and letters, in the order of the rows. This is the
    // order that clicks and keys move over.
    EXPECT_EQ(content.visibleIds, (QStringList{"u2", "u1", "u4", "u3"}));
    // One key for each name shown. Grouping needs no key for a nickname under a remark, while
    // search does, which is why that name is the one still reported as missing.
    EXPECT_EQ(keys.size(), 4);
    EXPECT_EQ(keys.missing(friends), QStringList{QStringLiteral("张三")})
        << "a second grouping transliterates nothing; the nickname under the remark waits for a search";
}

// The facts about a person go in and the set of cards comes out, with no widgets involved. Cards
// are compared as a whole, so a card that a row does not name must be off.
TEST(ProfileCards, each_card_shows_only_for_the_people_it_is_for) {
    using F = ProfileFacts;
    struct Case {
        const char* what;
        ProfileFacts facts;
        ProfileCards cards;
    };
    // Friendship has three values. While it is unknown, neither the friend request nor the
    // friend's cards show, so nothing appears that the loaded list would have to take back.
    // Do-not-disturb shows for a stranger once there is a chat or hidden moments, but not
    // otherwise. One's own agent can be managed and is not offered for reporting.
    const Case cases[] = {
        {"self", F{.isSelf = true, .isFriend = false}, {.sendMessage = true}},
        {"own agent", F{.isAgent = true, .isMyAgent = true, .isFriend = false, .hasDirectChat = true},
         {.sendMessage = true, .doNotDisturb = true, .manageAgent = true}},
        {"friend", F{.isFriend = true},
         {.sendMessage = true, .doNotDisturb = true, .reportOrBlock = true, .deleteFriend = true, .remarkLine = true}},
        {"stranger", F{.isFriend = false}, {.friendRequest = true, .reportOrBlock = true}},
        {"friend list still loading", F{.isFriend = std::nullopt}, {.reportOrBlock = true}},
        {"stranger with a chat", F{.isFriend = false, .hasDirectChat = true},
         {.friendRequest = true, .doNotDisturb = true, .reportOrBlock = true}},
        {"stranger with hidden moments", F{.isFriend = false, .momentsHidden = true},
         {.friendRequest = true, .doNotDisturb = true, .reportOrBlock = true}},
        {"someone else's agent", F{.isAgent = true, .isFriend = false},
         {.friendRequest = true, .reportOrBlock = true, .sharedByLine = true}},
    };
    for (const Case& c : cases) EXPECT_EQ(profileCardsFor(c.facts), c.cards) << c.what;
}

TEST(ProfileShareCard, brackets_leave_the_label_and_nothing_left_falls_back_to_the_id) {
    // A fixed language, so the expected texts do not depend on the machine the test runs on.
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    // The card is a link with the label in square brackets and the address in round ones. A
    // bracket inside a name could end the label early, so " [Bo](b) " is reduced to Bob, spaces at
    // the ends included. The id in the address is not touched.
    EXPECT_EQ(profileShareCardText("Bob", "usr_b", en), "[Bob's contact card](ostrel://u/usr_b)");
    EXPECT_EQ(profileShareCardText(" [Bo](b) ", "usr_b", en), "[Bob's contact card](ostrel://u/usr_b)");
    // Nothing is left of this name once the brackets are gone, so the id takes its place and the
    // label is never without a subject.
    EXPECT_EQ(profileShareCardText("[]()", "usr_b", en), "[usr_b's contact card](ostrel://u/usr_b)");
}

TEST(AvatarPopoverPlacement, opens_beside_the_click_flips_near_edges_and_pins_on_small_screens) {
    struct Case {
        const char* what;
        QSizeF screen;
        QSizeF card;
        QPointF click;
        QPointF topLeft;
    };
    // The card opens 8 away from the click: 500 + 8 = 508. In the corner 1150 + 8 + 320 would pass
    // the right edge at 1200, so it flips to 1150 - 8 - 320 = 822, and likewise 760 - 8 - 300 =
    // 452. Near the top 10 + 8 = 18 is raised to 24. A width of 340 is less than the card and two
    // margins of 16, 352 in all, so the card is pinned at 16.
    const Case cases[] = {
        {"middle: right of and below the click", {1200, 800}, {320, 300}, {500, 300}, {508, 308}},
        {"bottom-right corner: above and to the left", {1200, 800}, {320, 300}, {1150, 760}, {822, 452}},
        {"near the top: kept 24 from it", {1200, 800}, {320, 300}, {500, 10}, {508, 24}},
        {"a screen just narrower than the card and its margins: pinned left", {340, 800}, {320, 300}, {20, 100}, {16, 108}},
        {"a screen smaller than the card pins it to the margins", {200, 150}, {320, 300}, {100, 80}, {16, 24}},
    };
    for (const Case& c : cases) {
        const QRectF placed = placeAvatarPopover(c.screen, c.card, c.click);
        EXPECT_EQ(placed.topLeft(), c.topLeft) << c.what;
        // The card is moved but never shrunk, not even on a screen smaller than itself.
        EXPECT_EQ(placed.size(), c.card) << c.what;
    }
}

// The first flag stands for messages and the second for moments. With neither silenced the text is
// empty, so there is nothing to show under the title.
TEST(PeerDndSubtitle, names_what_is_silenced) {
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    EXPECT_EQ(peerDndSubtitle(true, true, en), "Messages & Moments");
    EXPECT_EQ(peerDndSubtitle(true, false, en), "Messages");
    EXPECT_EQ(peerDndSubtitle(false, true, en), "Moments");
    EXPECT_EQ(peerDndSubtitle(false, false, en), "");
}

}  // namespace
}  // namespace ostrel::test
