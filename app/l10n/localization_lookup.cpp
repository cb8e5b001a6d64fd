/*
 * Maps a language code and an optional script to one of six catalogues that are built together on
 * first use. Codes are brought to their current lower-case form and then compared exactly. Each
 * lookup ends in catalogueFor(), whose null result becomes false in isSupported() and an exception
 * in lookupAppLocalizations().
 */
#include "app/l10n/app_localizations.h"

#include "app/l10n/app_localizations_catalogues.h"

namespace ostrel {

namespace {

// Members are initialised in declaration order, and each keeps the address of its fallback: `en`
// must stay first and `zh` before `zhHant`.
struct Catalogues {
    AppLocalizationsEn en;
    AppLocalizationsEs es{en};
    AppLocalizationsJa ja{en};
    AppLocalizationsKo ko{en};
    AppLocalizationsZh zh{en};
    AppLocalizationsZhHant zhHant{zh};
};

// The static is built once, even when threads race for the first call, and references into it stay
// valid until process exit.
const Catalogues& catalogues() {
    static const Catalogues instance;
    return instance;
}

// Expects a lower-case language code. The script counts for "zh" alone: "Hant" or "hant" gives
// Traditional, while "Hans" or no script gives Simplified.
const AppLocalizations* catalogueFor(const QString& language, QStringView script) {
    const Catalogues& c = catalogues();
    if (language == u"zh") {
        if (script.compare(u"Hant", Qt::CaseInsensitive) == 0) return &c.zhHant;
        return &c.zh;
    }
    if (language == u"en") return &c.en;
    if (language == u"es") return &c.es;
    if (language == u"ja") return &c.ja;
    if (language == u"ko") return &c.ko;
    return nullptr;
}

[[noreturn]] void throwUnsupported(const QString& locale) {
    throw UnsupportedLocaleException(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\"; "
                       "the supported languages are en, es, ja, ko and zh.")
            .arg(locale));
}

// An unspecified script becomes an empty code, which leaves the choice to the language.
QString scriptCodeOf(const QLocale& locale) {
    return locale.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(locale.script());
}

}  // namespace

// "IW" is lowered to "iw" and becomes "he". The code is not split, so "zh-TW" comes back as
// "zh-tw" and matches no catalogue; pass the script separately.
QString canonicalLanguageCode(QStringView languageCode) {
    // Codes the language registry retired; only the renames that still reach us from platforms.
    static const struct {
        const char16_t* obsolete;
        const char16_t* current;
    } renamed[] = {{u"in", u"id"}, {u"iw", u"he"}, {u"ji", u"yi"}, {u"jw", u"jv"}, {u"mo", u"ro"}};
    const QString code = languageCode.toString().toLower();
    for (const auto& r : renamed) {
        if (code == r.obsolete) return QString::fromUtf16(r.current);
    }
    return code;
}

// No script is needed for the answer, since "zh" finds a catalogue with or without one.
bool isSupported(QStringView languageCode) {
    return catalogueFor(canonicalLanguageCode(languageCode), {}) != nullptr;
}

bool isSupported(const QLocale& locale) {
    return isSupported(QLocale::languageToCode(locale.language()));
}

const AppLocalizations& lookupAppLocalizations(QStringView languageCode, QStringView scriptCode) {
    if (const AppLocalizations* found = catalogueFor(canonicalLanguageCode(languageCode), scriptCode)) return *found;
    // The message shows the code as the caller gave it, before renaming, for example "fr_Latn".
    throwUnsupported(scriptCode.isEmpty() ? languageCode.toString()
                                          : languageCode.toString() + u'_' + scriptCode.toString());
}

const AppLocalizations& lookupAppLocalizations(const QLocale& locale) {
    const QString script = scriptCodeOf(locale);
    if (const AppLocalizations* found =
            catalogueFor(canonicalLanguageCode(QLocale::languageToCode(locale.language())), script)) {
        return *found;
    }
    throwUnsupported(locale.name());
}

QList<QLocale> supportedLocales() {
    // Both Chinese locales name their script explicitly, since that is what leads
    // lookupAppLocalizations() to two different catalogues.
    return {QLocale(QLocale::English),
            QLocale(QLocale::Spanish),
            QLocale(QLocale::Japanese),
            QLocale(QLocale::Korean),
            QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory),
            QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory)};
}

}  // namespace ostrel
