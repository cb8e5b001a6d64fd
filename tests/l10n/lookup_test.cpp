/*
 * Checks which catalogue a language request ends in and what that catalogue contains. Requests
 * come either as language and script codes or as a QLocale, and localeName() of the result shows
 * which catalogue was picked. Other tests walk all entries to check the tie between Simplified and
 * Traditional Chinese and the completeness of the other languages. The rest cover refusals,
 * outdated language codes and the list of supported locales.
 */
#include "app/l10n/app_localizations.h"
#include "app/l10n/app_localizations_catalogues.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Lookup, LanguageAndScriptPickTheCatalogue) {
    struct Case {
        const char16_t* language;
        const char16_t* script;
        const char* expected;
    };
    // Codes match whatever their case, and Chinese without a script means Simplified.
    const Case cases[] = {
        {u"en", u"", "en"},       {u"es", u"", "es"},        {u"ja", u"", "ja"},
        {u"ko", u"", "ko"},       {u"zh", u"", "zh"},        {u"zh", u"Hans", "zh"},
        {u"zh", u"Hant", "zh_Hant"}, {u"zh", u"hant", "zh_Hant"}, {u"EN", u"", "en"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookupAppLocalizations(c.language, c.script).localeName(), QString::fromUtf8(c.expected))
            << QString::fromUtf16(c.language).toStdString() << "-" << QString::fromUtf16(c.script).toStdString();
    }
}

TEST(Lookup, QLocaleUsesItsScriptAndIgnoresTheRegion) {
    struct Case {
        QLocale locale;
        const char* expected;
    };
    // The script decides, not the region: Hong Kong with Simplified script gives "zh". Where no
    // script is passed, QLocale supplies the usual one, which is why Taiwan gives "zh_Hant".
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "en"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "en"},
        {QLocale(QLocale::Spanish, QLocale::Mexico), "es"},
        {QLocale(QLocale::Chinese, QLocale::China), "zh"},
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::HongKong), "zh"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory), "zh_Hant"},
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "zh_Hant"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookupAppLocalizations(c.locale).localeName(), QString::fromUtf8(c.expected))
            << c.locale.name().toStdString();
    }
}

TEST(Lookup, TraditionalChineseIsASimplifiedCatalogueWithOverrides) {
    const AppLocalizations& zh = lookupAppLocalizations(u"zh");
    const AppLocalizations& hant = lookupAppLocalizations(u"zh", u"Hant");
    // The Traditional class derives from the Simplified one, so both casts succeed. That
    // inheritance is how entries without an override come to read as Simplified.
    EXPECT_NE(dynamic_cast<const AppLocalizationsZhHant*>(&hant), nullptr);
    EXPECT_NE(dynamic_cast<const AppLocalizationsZh*>(&hant), nullptr);

    EXPECT_EQ(zh.decryptFailed(), QStringLiteral("🔒 加密消息 · 无法解密，请让发送方重发"));
    EXPECT_EQ(hant.decryptFailed(), QStringLiteral("🔒 加密訊息 · 無法解密，請讓傳送方重發"));

    // Whatever the catalogues hold, an entry Traditional Chinese does not override reads as Simplified.
    for (int i = 0; i < AppLocalizations::entryCount(); ++i) {
        // Skips entries with their own Traditional text, which may differ, and those with
        // placeholders, which formatEntry() would reject without arguments.
        if (hant.hasOwnText(i) || !AppLocalizations::entryPlaceholders(i).isEmpty()) continue;
        EXPECT_EQ(hant.formatEntry(i), zh.formatEntry(i)) << AppLocalizations::entryName(i).toStdString();
    }
}

TEST(Lookup, ShippedLanguagesCarryEveryTextOfTheirOwn) {
    // Traditional Chinese is left out: it overrides only what differs from Simplified.
    for (const char16_t* code : {u"es", u"ja", u"ko", u"zh"}) {
        const AppLocalizations& l10n = lookupAppLocalizations(code);
        // Asks for the language's own text, because formatting a missing entry would quietly
        // succeed with the fallback's.
        for (int i = 0; i < AppLocalizations::entryCount(); ++i)
            EXPECT_TRUE(l10n.hasOwnText(i)) << QString::fromUtf16(code).toStdString() << " lacks "
                                            << AppLocalizations::entryName(i).toStdString();
    }
    const AppLocalizations& es = lookupAppLocalizations(u"es");
    EXPECT_EQ(es.decryptFailed(), QStringLiteral("🔒 Mensaje cifrado · No se pudo descifrar; pídele al remitente que lo reenvíe"));
}

TEST(Lookup, UnsupportedLanguageIsAnErrorWhileTheDelegateSaysNo) {
    EXPECT_FALSE(isSupported(u"de"));
    EXPECT_FALSE(isSupported(QLocale(QLocale::German, QLocale::Germany)));
    // isSupported() answers without throwing, so it can be asked before a lookup that would throw.
    for (const char16_t* code : {u"en", u"es", u"ja", u"ko", u"zh"}) EXPECT_TRUE(isSupported(code));

    // Caught by hand rather than with EXPECT_THROW, so that the message can be checked too. It
    // must name the refused locale, here de_DE.
    try {
        lookupAppLocalizations(QLocale(QLocale::German, QLocale::Germany));
        FAIL() << "German must not have a catalogue";
    } catch (const UnsupportedLocaleException& e) {
        EXPECT_TRUE(e.message().startsWith(u"AppLocalizations.delegate failed to load unsupported locale"));
        EXPECT_TRUE(e.message().contains(u"de_DE"));
    }
    EXPECT_THROW(lookupAppLocalizations(u"fr", u"Latn"), UnsupportedLocaleException);
    // An empty language code is refused like an unknown one; it does not default to English.
    EXPECT_THROW(lookupAppLocalizations(u""), UnsupportedLocaleException);
}

TEST(Lookup, ObsoleteLanguageCodesAreMappedFirst) {
    struct Case {
        const char16_t* code;
        const char16_t* canonical;
    };
    // Old codes are replaced by their current ones and letter case is normalised, so "JW" gives
    // "jv" and "ZH" gives "zh".
    const Case cases[] = {{u"iw", u"he"}, {u"in", u"id"}, {u"ji", u"yi"}, {u"JW", u"jv"}, {u"mo", u"ro"}, {u"ZH", u"zh"}};
    for (const Case& c : cases) EXPECT_EQ(canonicalLanguageCode(c.code), QString::fromUtf16(c.canonical));
    // Mapping a code does not make it supported: "iw" becomes "he", which has no catalogue.
    EXPECT_FALSE(isSupported(u"iw"));
}

TEST(Lookup, SupportedLocalesInCatalogueOrder) {
    QStringList names;
    // Each listed locale is looked up again, so the test fails both when the order changes and
    // when a locale resolves to another catalogue than its own.
    for (const QLocale& locale : supportedLocales()) names << lookupAppLocalizations(locale).localeName();
    EXPECT_EQ(names, (QStringList{"en", "es", "ja", "ko", "zh", "zh_Hant"}));
}

}  // namespace
}  // namespace ostrel
