// The contacts' alphabetical grouping: group letters and sort keys of names in Latin letters,
// simplified and traditional Chinese, digits and emoji, and a grouping whose order holds between
// loads.
#include "app/features/chat/logic/chat_search.h"
#include "app/features/contacts/logic/contact_letters.h"
#include "app/features/contacts/logic/contacts_list_state.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(ContactLetters, letters_and_sort_keys_of_names) {
    struct Case {
        const char* name;
        QString displayName;
        QString letter;
        QString sortKey;
    } cases[] = {
        {"Latin", QStringLiteral("alice"), QStringLiteral("A"), QStringLiteral("alice")},
        {"capitalised Latin", QStringLiteral("Bob"), QStringLiteral("B"), QStringLiteral("bob")},
        {"simplified Chinese", QStringLiteral("张三"), QStringLiteral("Z"), QStringLiteral("zhangsan")},
        {"traditional Chinese", QStringLiteral("張三"), QStringLiteral("Z"), QStringLiteral("zhangsan")},
        {"Chinese then Latin", QStringLiteral("李Lee"), QStringLiteral("L"), QStringLiteral("lilee")},
        {"a digit", QStringLiteral("3abc"), QStringLiteral("#"), QStringLiteral("3abc")},
        {"an emoji", QStringLiteral("\U0001F600 smile"), QStringLiteral("#"), QStringLiteral("\U0001F600 smile")},
        {"an accented letter", QStringLiteral("Émile"), QStringLiteral("#"), QStringLiteral("émile")},
        {"empty", QString(), QStringLiteral("#"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(firstLetterFor(c.displayName), c.letter);
        EXPECT_EQ(pinyinSortKey(c.displayName), c.sortKey);
        const ContactNameKeys keys = contactNameKeysFor(c.displayName);
        EXPECT_EQ(keys.letter, c.letter);
        EXPECT_EQ(keys.sortKey, c.sortKey);
    }
}

TEST(ContactLetters, hash_sorts_after_every_letter) {
    EXPECT_EQ(compareLetterGroup(QStringLiteral("A"), QStringLiteral("A")), 0);
    EXPECT_LT(compareLetterGroup(QStringLiteral("A"), QStringLiteral("B")), 0);
    EXPECT_LT(compareLetterGroup(QStringLiteral("Z"), QStringLiteral("#")), 0);
    EXPECT_GT(compareLetterGroup(QStringLiteral("#"), QStringLiteral("A")), 0);
}

Friendship contact(const char* id, const QString& nickname, const QString& remark = {}) {
    return Friendship{.id = QString::fromLatin1(id), .nickname = nickname, .remark = remark};
}

QStringList groupedIds(const QList<ContactLetterGroup>& groups) {
    QStringList out;
    for (const ContactLetterGroup& g : groups) {
        out.append(g.letter + ":");
        for (const Friendship& f : g.contacts) out.append(f.id);
    }
    return out;
}

TEST(ContactLetters, grouping_uses_the_remark_puts_hash_last_and_breaks_ties_by_name_then_id) {
    const QList<Friendship> friends{
        contact("u9", QStringLiteral("9lives")),
        contact("u_zhang", QStringLiteral("张伟")),
        contact("u_remark", QStringLiteral("王五"), QStringLiteral("Bee")),
        contact("u_bob", QStringLiteral("bob")),
        // Same sort key "bob", told apart by the name, then by the id.
        contact("u_Bob2", QStringLiteral("Bob")),
        contact("u_Bob1", QStringLiteral("Bob")),
        contact("u_alice", QStringLiteral("alice")),
        contact("u_empty", QString()),
    };
    // "Bee" (the remark) sorts before the three "bob"s; among those "Bob" before "bob", and the
    // two "Bob"s by id.
    const QStringList expected{QStringLiteral("A:"),      QStringLiteral("u_alice"),  QStringLiteral("B:"),
                               QStringLiteral("u_remark"), QStringLiteral("u_Bob1"),  QStringLiteral("u_Bob2"),
                               QStringLiteral("u_bob"),   QStringLiteral("Z:"),       QStringLiteral("u_zhang"),
                               QStringLiteral("#:"),      QStringLiteral("u_empty"),  QStringLiteral("u9")};
    EXPECT_EQ(groupedIds(groupContactsByLetter(friends)), expected);

    // Any load order gives the same rows: a range selection covers the same contacts after a reload.
    QList<Friendship> reversed(friends.rbegin(), friends.rend());
    EXPECT_EQ(groupedIds(groupContactsByLetter(reversed)), expected);
}

TEST(ContactLetters, grouping_takes_its_keys_from_the_given_cache) {
    int computed = 0;
    const auto counting = [&computed](const QString& name) {
        ++computed;
        return contactNameKeysFor(name);
    };
    const QList<ContactLetterGroup> groups =
        groupContactsByLetter({contact("a", QStringLiteral("Ann")), contact("b", QStringLiteral("张三"))}, counting);
    EXPECT_EQ(computed, 2) << "once per contact, never inside the sort";
    EXPECT_EQ(groupedIds(groups), (QStringList{QStringLiteral("A:"), QStringLiteral("a"), QStringLiteral("Z:"),
                                               QStringLiteral("b")}));
}

// A name in traditional characters reads as its simplified form wherever names are searched:
// 縝 alone would read "chen", its simplified 缜 reads "zhen".
TEST(ContactLetters, a_traditional_name_matches_alike_in_the_contacts_and_the_chat_search) {
    const QString name = QStringLiteral(u"張縝");
    const struct {
        QString query;
        bool matches;
    } cases[] = {
        {QStringLiteral("zz"), true},
        {QStringLiteral("zhang zhen"), true},
        {QStringLiteral("zhen"), true},
        {QStringLiteral(u"縝"), true},
        {QStringLiteral("zc"), false},
        {QStringLiteral("zhangchen"), false},
    };
    const QList<Friendship> friends{contact("u1", name)};
    const Chat chat{.id = QStringLiteral("c1"), .title = name};
    ContactNameKeyCache keys;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(filterContacts(friends, c.query, keys).size() == 1, c.matches) << "contacts search";
        EXPECT_EQ(matchesChatTitle(chat, c.query, {}), c.matches) << "chat search";
    }
}

}  // namespace
}  // namespace ostrel::test
