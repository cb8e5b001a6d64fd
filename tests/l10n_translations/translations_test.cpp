// The shipped translations, formatted through the real catalogues: every parameterised entry with
// real values in every language, the month select, the plural rules of Spanish, and no text left
// in English unless it is a name, a code or a symbol.
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ostrel {
namespace {

struct Language {
    const char* name;
    const char16_t* code;
    const char16_t* script;
};

const Language kLanguages[] = {
    {"es", u"es", u""}, {"ja", u"ja", u""}, {"ko", u"ko", u""}, {"zh", u"zh", u""}, {"zh_Hant", u"zh", u"Hant"},
};

const AppLocalizations& englishCatalogue() {
    return lookupAppLocalizations(u"en");
}

const AppLocalizations& catalogue(const Language& language) {
    return lookupAppLocalizations(language.code, language.script);
}

std::string name(int index) {
    return AppLocalizations::entryName(index).toStdString();
}

// Texts a user could really pass: names with spaces and accents, a clock time, a size, a path.
const QStringList kTextValues = {
    QStringLiteral("Ana María"), QStringLiteral("Proyecto Azul"), QStringLiteral("08:30"),
    QStringLiteral("20 MB"),     QStringLiteral("~/work/docs"),    QStringLiteral("Lumen"),
};

// Arguments for an entry: every number is `number`, the texts are distinct real values, and a
// month (the select of the date entries) is a month number.
struct Args {
    std::vector<QString> texts;
    std::vector<MessageArg> values;
    QStringList printed;  // every value as text
};

Args argsFor(int index, qint64 number) {
    const QList<MessagePlaceholder> placeholders = AppLocalizations::entryPlaceholders(index);
    Args args;
    args.texts.reserve(size_t(placeholders.size()));  // the views in `values` point into these
    for (const MessagePlaceholder& p : placeholders) {
        if (p.isNumber) {
            args.values.emplace_back(number);
            args.printed << QString::number(number);
        } else {
            args.texts.push_back(p.name == u"month" ? QStringLiteral("3")
                                                    : kTextValues[qsizetype(args.texts.size()) % kTextValues.size()]);
            args.values.emplace_back(args.texts.back());
            args.printed << args.texts.back();
        }
    }
    return args;
}

QString format(const AppLocalizations& catalogue, int index, qint64 number) {
    const Args args = argsFor(index, number);
    return catalogue.formatEntry(index, args.values);
}

TEST(Translations, ParameterisedEntriesPrintEveryValueAndNoBraces) {
    int parameterised = 0;
    for (const Language& language : kLanguages) {
        const AppLocalizations& l10n = catalogue(language);
        for (int i = 0; i < AppLocalizations::entryCount(); ++i) {
            if (AppLocalizations::entryPlaceholders(i).isEmpty()) continue;
            ++parameterised;
            for (const qint64 number : {1, 5}) {
                const Args args = argsFor(i, number);
                const QString text = l10n.formatEntry(i, args.values);
                const QString inEnglish = englishCatalogue().formatEntry(i, args.values);
                for (const QString& value : args.printed) {
                    // What English prints, every language prints: a select's month and the fixed
                    // "one" sentence of a plural ("the last day") may leave their value out.
                    if (!inEnglish.contains(value)) continue;
                    EXPECT_TRUE(text.contains(value))
                        << language.name << " " << name(i) << "(" << number << ") lacks \"" << value.toStdString()
                        << "\": " << text.toStdString();
                }
                EXPECT_FALSE(text.contains(u'{') || text.contains(u'}'))
                    << language.name << " " << name(i) << ": " << text.toStdString();
            }
        }
    }
    EXPECT_GT(parameterised, 0);
}

TEST(Translations, FixedTextsHoldNoBracesButTheMicrophoneTitleToken) {
    const int micTitle = AppLocalizations::entryIndex(u"glimletMicRequestTitle");
    ASSERT_GE(micTitle, 0);
    for (const Language& language : kLanguages) {
        const AppLocalizations& l10n = catalogue(language);
        // The caller replaces the literal token, so it must survive exactly once.
        EXPECT_EQ(l10n.formatEntry(micTitle).count(QStringLiteral("{name}")), 1)
            << language.name << ": " << l10n.formatEntry(micTitle).toStdString();
        for (int i = 0; i < AppLocalizations::entryCount(); ++i) {
            if (i == micTitle || !AppLocalizations::entryPlaceholders(i).isEmpty()) continue;
            const QString text = l10n.formatEntry(i);
            EXPECT_FALSE(text.contains(u'{') || text.contains(u'}'))
                << language.name << " " << name(i) << ": " << text.toStdString();
        }
    }
}

TEST(Translations, MonthSelectNamesTwelveDistinctMonthsAndPrintsOthers) {
    for (const Language& language : kLanguages) {
        const AppLocalizations& l10n = catalogue(language);
        QSet<QString> months;
        for (int month = 1; month <= 12; ++month) {
            const QString text = l10n.commonMonthDay(QString::number(month), 28);
            EXPECT_TRUE(text.contains(u"28")) << language.name << ": " << text.toStdString();
            EXPECT_NE(text, englishCatalogue().commonMonthDay(QString::number(month), 28)) << language.name;
            months.insert(text);

            const QString at = l10n.msgMonthDayAt(QString::number(month), 28, QStringLiteral("23:59"));
            EXPECT_TRUE(at.contains(u"28") && at.contains(u"23:59")) << language.name << ": " << at.toStdString();
        }
        EXPECT_EQ(months.size(), 12) << language.name;
        // A value outside 1…12 falls to the other case, which prints the number itself.
        EXPECT_TRUE(l10n.commonMonthDay(QStringLiteral("13"), 28).contains(u"13")) << language.name;
        EXPECT_TRUE(l10n.msgMonthDayAt(QStringLiteral("13"), 28, QStringLiteral("23:59")).contains(u"13"))
            << language.name;
    }
}

// Spanish has a "one" form like English: wherever the English sentence for 1 differs from the one
// for 5 by more than the number, the Spanish one must too ("1 mensaje nuevo", not "1 mensajes
// nuevos"). Japanese, Korean and Chinese have only "other", which the build already enforces.
TEST(Translations, SpanishUsesTheOneFormWhereEnglishDoes) {
    // Unit abbreviations do not take a plural: "hace 1 min", "hace 5 min".
    const std::set<std::string> invariable = {"relativeMinutesAgo", "momentHoursAgo"};
    const AppLocalizations& es = lookupAppLocalizations(u"es");
    int plurals = 0;
    for (int i = 0; i < AppLocalizations::entryCount(); ++i) {
        if (AppLocalizations::entryPlaceholders(i).isEmpty() || invariable.count(name(i))) continue;
        const QString enOne = format(englishCatalogue(), i, 1);
        if (QString(enOne).replace(u'1', u'5') == format(englishCatalogue(), i, 5)) continue;
        ++plurals;
        const QString esOne = format(es, i, 1);
        EXPECT_NE(QString(esOne).replace(u'1', u'5'), format(es, i, 5)) << name(i) << ": " << esOne.toStdString();
    }
    EXPECT_GT(plurals, 20);
}

// A missing entry falls back to English (Traditional Chinese to Simplified), so this check also
// finds entries a language lacks. Entries whose text may equal the English one in every language:
// names, codes and symbols.
const std::set<std::string> kNamesCodesSymbols = {
    "glimletTitle",                // Glimlet
    "previewGlimlet",              // [Glimlet]
    "agentLauncherTessly",         // Tessly
    "machineChannelSkillEntry",    // SKILL.md
    "commonImId",                  // IM ID
    "accountDeleteConfirmPhrase",  // DELETE, typed to confirm in every language
    "archiveConversationCount",    // the bare number
    "momentsCommentColon",         // ": "
    "appversionDownloadPercent",   // "5%"
};

// Words the glossary fixes in a language that are spelled as in English.
const std::map<std::string, std::set<std::string>> kGlossaryWords = {
    // chat, sticker and video are the Spanish words.
    {"es", {"chatDefaultSessionName", "chatMergeForwardSticker", "downloadsFilterSticker", "previewVideo",
            "previewVideoCount"}},
    {"ja", {"commonOk"}},
    // Chinese keeps "Agent" in Latin letters.
    {"zh", {"agentKindGeneric", "contactsRowAgentSuffix"}},
    {"zh_Hant", {"agentKindGeneric", "contactsRowAgentSuffix"}},
};

TEST(Translations, NoTextIsLeftInEnglish) {
    for (const Language& language : kLanguages) {
        const AppLocalizations& l10n = catalogue(language);
        const auto glossary = kGlossaryWords.find(language.name);
        int same = 0;
        for (int i = 0; i < AppLocalizations::entryCount(); ++i) {
            const std::string entry = name(i);
            if (kNamesCodesSymbols.count(entry) || (glossary != kGlossaryWords.end() && glossary->second.count(entry)))
                continue;
            const QString text = format(l10n, i, 5);
            if (text == format(englishCatalogue(), i, 5) && ++same <= 10)
                ADD_FAILURE() << language.name << " " << entry << " is still English: " << text.toStdString();
        }
        EXPECT_EQ(same, 0) << language.name;
    }
}

// The Local Agents page names what an agent runs on a capability: every text that says so in
// English says the same word in each language, and never the word for service beside it.
TEST(Translations, CapabilityTextsSayCapabilityInEveryLanguage) {
    struct Term {
        const char* language;
        const char16_t* capability;
        const char16_t* service;
    };
    const Term terms[] = {
        {"es", u"capacidad", u"servicio"}, {"ja", u"機能", u"サービス"}, {"ko", u"기능", u"서비스"},
        {"zh", u"能力", u"服务"},           {"zh_Hant", u"能力", u"服務"},
    };
    int checked = 0;
    for (int i = 0; i < AppLocalizations::entryCount(); ++i) {
        if (!format(englishCatalogue(), i, 5).contains(QStringLiteral("capabilit"), Qt::CaseInsensitive)) continue;
        ++checked;
        for (const Term& term : terms) {
            const Language& language = *std::find_if(std::begin(kLanguages), std::end(kLanguages), [&](const Language& l) {
                return std::string(l.name) == term.language;
            });
            const QString text = format(catalogue(language), i, 5);
            EXPECT_TRUE(text.contains(QString::fromUtf16(term.capability), Qt::CaseInsensitive))
                << term.language << " " << name(i) << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(QString::fromUtf16(term.service), Qt::CaseInsensitive))
                << term.language << " " << name(i) << ": " << text.toStdString();
        }
    }
    // The section title, its add tile and their neighbours.
    EXPECT_GE(checked, 10);
}

// Storage's footnote sends the user to the downloads page: by the name the main window's rail
// gives it, in every language.
TEST(Translations, StorageFootnoteNamesTheRailsFilesEntry) {
    QList<const AppLocalizations*> catalogues{&englishCatalogue()};
    for (const Language& language : kLanguages) catalogues.append(&catalogue(language));
    for (const AppLocalizations* l10n : catalogues) {
        EXPECT_TRUE(l10n->storageFootnoteDesktop().contains(l10n->downloadsTitle()))
            << l10n->storageFootnoteDesktop().toStdString();
    }
}

}  // namespace
}  // namespace ostrel
