/*
 * Checks how messages turn into text, in three layers. The first tests call the generated English
 * methods with chosen values, covering plurals, inserted text, numbers and the month select. The
 * next ones go through formatEntry() by index, which checks its arguments at run time and lets a
 * loop reach the whole catalogue. The last builds a small catalogue by hand, so that plural rules
 * can be tried per locale independently of the shipped translations.
 */
#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

const AppLocalizations& english() {
    return lookupAppLocalizations(u"en");
}

// English uses the singular for exactly 1, so 0 takes the plural sentence: "0 people".
TEST(Format, EnglishPluralsUseTheOneSentenceOnlyForOne) {
    EXPECT_EQ(english().chatTypingCount(0), u"0 people are typing…");
    EXPECT_EQ(english().chatTypingCount(1), u"1 person is typing…");
    EXPECT_EQ(english().chatTypingCount(2), u"2 people are typing…");
    EXPECT_EQ(english().chatDeleteMessagesConfirm(1), u"Delete 1 selected message? This can't be undone.");
    EXPECT_EQ(english().chatDeleteMessagesConfirm(5), u"Delete 5 selected messages? This can't be undone.");
    EXPECT_EQ(english().e2eeEnabledSnack(1), u"Enabled (Beta) — published 1 one-time prekey");
    EXPECT_EQ(english().e2eeEnabledSnack(100), u"Enabled (Beta) — published 100 one-time prekeys");
    // The plural depends on the second argument, not the first: 3 and 1 give "message", 3 and 0
    // give "messages".
    EXPECT_EQ(english().syncMonitorCount(3, 1), u"3 / 1 message");
    EXPECT_EQ(english().syncMonitorCount(3, 0), u"3 / 0 messages");
}

TEST(Format, PlaceholdersAreInsertedInPlace) {
    EXPECT_EQ(english().chatFolderZippingMulti(QStringLiteral("photos"), 2, 5),
              u"Compressing “photos” (2/5) — click to cancel");
    EXPECT_EQ(english().forwardPartialResult(3, 1), u"Forwarded (3 succeeded / 1 failed)");
    EXPECT_EQ(english().localAgentOriginGroupWithQuote(QStringLiteral("the \"Ops\" group"), QStringLiteral("Ann"),
                                                       QStringLiteral("ship it")),
              u"From the \"Ops\" group · Ann said \"ship it\"");
    // A value that looks like a placeholder or a quote is inserted verbatim, never interpreted.
    EXPECT_EQ(english().chatTypingNamedTyping(QStringLiteral("{name} 'x'")), u"{name} 'x' is typing…");
    // An empty value is inserted as nothing, and the space before it stays.
    EXPECT_EQ(english().presenceLastSeen(QString()), u"Last seen ");
}

TEST(Format, NumbersArePlainDecimalWithoutGrouping) {
    EXPECT_EQ(english().errorWithCode(1234567), u"Something went wrong (1234567)");
    EXPECT_EQ(english().errorWithCode(0), u"Something went wrong (0)");
    EXPECT_EQ(english().errorWithCode(-42), u"Something went wrong (-42)");
    EXPECT_EQ(english().chatNewMessagesCount(10000), u"10000 new messages");
    EXPECT_EQ(english().aboutCopyright(2026), u"© 2026 Ostrel. All rights reserved.");
}

// The month arrives as text and is matched as text. "1" gives "Jan", while "01" matches no case
// and falls to the one that prints the value, giving "01 5".
TEST(Format, MonthSelectNamesMonthsOneToTwelveOnly) {
    struct Case {
        const char* month;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"1", u"Jan 5"}, {"6", u"Jun 5"}, {"12", u"Dec 5"}, {"0", u"0 5"}, {"13", u"13 5"}, {"01", u"01 5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(english().commonMonthDay(QString::fromUtf8(c.month), 5), c.expected) << c.month;
    }
    EXPECT_EQ(english().msgMonthDayAt(QStringLiteral("3"), 7, QStringLiteral("09:05")), u"Mar 7 09:05");
}

TEST(Format, TextWithAQuotedTokenKeepsTheTokenForItsCaller) {
    // This title has no declared placeholder, so its method takes no argument and the braces reach
    // the caller untouched.
    EXPECT_EQ(english().glimletMicRequestTitle(), u"“{name}” wants to use your microphone");
}

TEST(Format, FormatEntryChecksItsArguments) {
    const int index = AppLocalizations::entryIndex(u"chatComposerSendTo");
    ASSERT_GE(index, 0);
    const MessageArg name(QStringLiteral("Ann"));
    // The argument list is a pointer and a length, here a view of the single `name`.
    EXPECT_EQ(english().formatEntry(index, {&name, 1}), u"Message Ann");
    // Three misuses must throw: a missing argument, a number where text is declared, and an index
    // one past the last entry. An unknown name, by contrast, gives -1 without an exception.
    EXPECT_THROW(english().formatEntry(index), AppException);
    const MessageArg number(qint64(3));
    EXPECT_THROW(english().formatEntry(index, {&number, 1}), AppException);
    EXPECT_THROW(english().formatEntry(AppLocalizations::entryCount()), AppException);
    EXPECT_EQ(AppLocalizations::entryIndex(u"noSuchEntry"), -1);
}

// Formats every English entry with distinct arguments: nothing is empty, every argument shows up, and no
// placeholder syntax leaks into the text.
TEST(Format, EveryEnglishEntryFormats) {
    const AppLocalizations& en = english();
    // A lower bound, so added entries pass while a catalogue that lost a large part of its entries
    // fails.
    ASSERT_GE(AppLocalizations::entryCount(), 1505);
    for (int i = 0; i < AppLocalizations::entryCount(); ++i) {
        const QString name = AppLocalizations::entryName(i);
        const QList<MessagePlaceholder> placeholders = AppLocalizations::entryPlaceholders(i);
        std::vector<QString> texts;
        // The arguments refer to the strings in `texts`. Reserving up front keeps those strings in
        // place while both vectors grow.
        texts.reserve(placeholders.size());
        std::vector<MessageArg> args;
        QStringList expectedPieces;
        for (int p = 0; p < placeholders.size(); ++p) {
            // Numbers start at 41 and rise with the position, so the third placeholder, if a
            // number, gets 43. That keeps them distinct and away from 1, whose singular sentence
            // may leave the number out.
            if (placeholders[p].isNumber) {
                args.emplace_back(qint64(41 + p));
                expectedPieces << QString::number(41 + p);
            } else {
                // Marked text such as «arg0» is unlikely to occur in a message by itself. For a
                // month it matches no named case, so the select prints it.
                texts.push_back(QStringLiteral("«arg%1»").arg(p));
                args.emplace_back(texts.back());
                expectedPieces << texts.back();
            }
        }
        EXPECT_TRUE(en.hasOwnText(i)) << name.toStdString();
        const QString text = en.formatEntry(i, args);
        EXPECT_FALSE(text.trimmed().isEmpty()) << name.toStdString();
        for (const QString& piece : expectedPieces) {
            EXPECT_TRUE(text.contains(piece)) << name.toStdString() << ": " << text.toStdString();
        }
        // The one entry whose braces are meant for its caller.
        if (name != u"glimletMicRequestTitle") {
            EXPECT_FALSE(text.contains(u'{') || text.contains(u'}')) << name.toStdString() << ": " << text.toStdString();
        }
    }
}

// A catalogue built from hand-made tables, so plural selection can be checked for any locale whatever the
// shipped translations hold. It carries one message for `chatTypingCount`.
class PluralFixture : public AppLocalizations {
public:
    // English serves as the fallback for whatever the given tables lack.
    PluralFixture(const QString& locale, const l10n::CatalogueData& data) : AppLocalizations(locale, data, &english()) {}
};

TEST(Format, PluralCategoryFollowsTheCatalogueLocale) {
    using namespace l10n;
    // Messages and cases point into this table by position. Node 4 is the plural with its three
    // cases; nodes 0 to 3 are the pieces they print.
    static constexpr Node nodes[] = {
        {NodeKind::text, 0, 0, 0, {u"one", 3}},   {NodeKind::text, 0, 0, 0, {u"other:", 6}},
        {NodeKind::arg, 0, 0, 0, {nullptr, 0}},   {NodeKind::text, 0, 0, 0, {u"none", 4}},
        {NodeKind::plural, 0, 0, 3, {nullptr, 0}},
    };
    // Each case gives a key, its first node and how many nodes follow from there. "other" starts
    // at node 1 and takes two, so a count of 2 prints "other:" and then the argument: "other:2".
    static constexpr Case cases[] = {{{u"=0", 2}, 3, 1}, {{u"one", 3}, 0, 1}, {{u"other", 5}, 1, 2}};
    // One slot per entry, blank except for chatTypingCount, whose message starts at node 4 and is
    // one node long. `data` points into this vector, so it must outlive the catalogues below.
    std::vector<Message> messages(AppLocalizations::entryCount(), Message{{nullptr, 0}, 0, 0});
    messages[AppLocalizations::entryIndex(u"chatTypingCount")] = Message{{nullptr, 0}, 4, 1};
    const CatalogueData data{messages.data(), nodes, cases};

    struct Row {
        const char* locale;
        qint64 count;
        const char16_t* expected;
    };
    // An exact "=0" wins over the category, so English 0 reads "none". Japanese, Korean and
    // Chinese have no "one" category, so 1 reads "other:1" there although the table offers a "one"
    // case.
    const Row rows[] = {
        {"en", 1, u"one"},      {"en", 2, u"other:2"}, {"en", 0, u"none"},
        {"ja", 1, u"other:1"},  {"ko", 1, u"other:1"}, {"zh_Hant", 1, u"other:1"},
        {"es", 1, u"one"},      // Spanish picks "many" for a million; a message without it reads "other".
        {"es", 1000000, u"other:1000000"},
    };
    for (const Row& r : rows) {
        const PluralFixture catalogue(QString::fromUtf8(r.locale), data);
        EXPECT_EQ(catalogue.chatTypingCount(r.count), r.expected) << r.locale << " " << r.count;
    }
    // Entries the fixture lacks come from its fallback, formatted with the fallback's own rules.
    const PluralFixture japanese(QStringLiteral("ja"), data);
    // Under Japanese rules 1 would be "other" and give "messages"; the singular shows that English
    // rules were used.
    EXPECT_EQ(japanese.chatNewMessagesCount(1), u"1 new message");
}

}  // namespace
}  // namespace ostrel
