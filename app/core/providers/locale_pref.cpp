/*
 * Converts a language choice between its forms: stored key, preference, QLocale and language tag.
 * localeFor turns a preference into a locale, searching the device's languages for the system
 * choice, and languageTagOf turns that locale into a tag. For the sync after a sign-in,
 * decideLocaleSync normalises the local and the server tag before comparing them, and
 * localePrefForNormalizedTag leads from its result back to a preference. Only
 * applyFormattingLocale changes state outside its own result.
 */
#include "app/core/providers/locale_pref.h"

#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

const QLocale kEnglish(QLocale::English);

// The traditional locale names its script, because languageTagOf and intlLocaleFor tell the two
// kinds of Chinese apart by script alone.
QLocale chinese(bool traditional) {
    return traditional ? QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory)
                       : QLocale(QLocale::Chinese);
}

bool isTraditional(const QLocale& locale) {
    if (locale.script() == QLocale::TraditionalHanScript) return true;
    // The script is decided before the territory is looked at, so zh-Hans-HK counts as simplified
    // although Hong Kong is in the list below.
    if (locale.script() == QLocale::SimplifiedHanScript) return false;
    const QLocale::Territory territory = locale.territory();
    return territory == QLocale::Taiwan || territory == QLocale::HongKong || territory == QLocale::Macao;
}

}  // namespace

QString localePrefKey(LocalePref pref) {
    switch (pref) {
    case LocalePref::system: return QStringLiteral("system");
    case LocalePref::zh: return QStringLiteral("zh");
    case LocalePref::zhHant: return QStringLiteral("zh-Hant");
    case LocalePref::en: return QStringLiteral("en");
    case LocalePref::ja: return QStringLiteral("ja");
    case LocalePref::es: return QStringLiteral("es");
    case LocalePref::ko: return QStringLiteral("ko");
    }
    // The switch covers every enumerator, so this is reached only by a value outside the enum.
    return QStringLiteral("system");
}

LocalePref localePrefFromKey(const std::optional<QString>& key) {
    if (!key) return LocalePref::system;
    if (*key == QLatin1String("zh")) return LocalePref::zh;
    if (*key == QLatin1String("zh-Hant") || *key == QLatin1String("zh_Hant")) return LocalePref::zhHant;
    if (*key == QLatin1String("en")) return LocalePref::en;
    if (*key == QLatin1String("ja")) return LocalePref::ja;
    if (*key == QLatin1String("es")) return LocalePref::es;
    if (*key == QLatin1String("ko")) return LocalePref::ko;
    return LocalePref::system;
}

// Keeps the language, and the script for Chinese, but drops the region: es-MX becomes plain
// Spanish.
QLocale resolveAppLocale(const std::optional<QLocale>& device) {
    if (!device) return kEnglish;
    switch (device->language()) {
    case QLocale::Chinese: return chinese(isTraditional(*device));
    case QLocale::Japanese: return QLocale(QLocale::Japanese);
    case QLocale::Spanish: return QLocale(QLocale::Spanish);
    case QLocale::Korean: return QLocale(QLocale::Korean);
    default: return kEnglish;
    }
}

QLocale resolveFromDeviceLocales(const std::optional<QList<QLocale>>& locales) {
    if (!locales) return kEnglish;
    for (const QLocale& locale : *locales) {
        // English is tested on the device locale itself, because resolveAppLocale also returns
        // English for unsupported languages. With fr, ja French is passed over and Japanese is
        // chosen; with en, ja the search ends at English.
        if (locale.language() == QLocale::English) return kEnglish;
        const QLocale resolved = resolveAppLocale(locale);
        if (resolved.language() != QLocale::English) return resolved;
    }
    return kEnglish;
}

QLocale localeFor(LocalePref pref, const QList<QLocale>& deviceLocales) {
    switch (pref) {
    case LocalePref::system: return resolveFromDeviceLocales(deviceLocales);
    case LocalePref::zh: return chinese(false);
    case LocalePref::zhHant: return chinese(true);
    case LocalePref::en: return kEnglish;
    case LocalePref::ja: return QLocale(QLocale::Japanese);
    case LocalePref::es: return QLocale(QLocale::Spanish);
    case LocalePref::ko: return QLocale(QLocale::Korean);
    }
    return kEnglish;
}

QString languageTagOf(const QLocale& locale) {
    switch (locale.language()) {
    case QLocale::Chinese:
        return locale.script() == QLocale::TraditionalHanScript ? QStringLiteral("zh-Hant") : QStringLiteral("zh");
    case QLocale::Japanese: return QStringLiteral("ja");
    case QLocale::Spanish: return QStringLiteral("es");
    case QLocale::Korean: return QStringLiteral("ko");
    default: return QStringLiteral("en");
    }
}

QString intlLocaleFor(const QLocale& locale) {
    if (locale.language() == QLocale::Chinese && locale.script() == QLocale::TraditionalHanScript)
        return QStringLiteral("zh_TW");
    return languageTagOf(locale);
}

// Goes through the name from intlLocaleFor, so Traditional Chinese formats dates and numbers as
// zh_TW does.
void applyFormattingLocale(const QLocale& appLocale) { QLocale::setDefault(QLocale(intlLocaleFor(appLocale))); }

QString effectiveLanguageFor(LocalePref pref, const QList<QLocale>& deviceLocales) {
    return languageTagOf(localeFor(pref, deviceLocales));
}

std::optional<QString> normalizeLanguageTag(const QString& tag) {
    // Empty parts are skipped, so a tag made only of separators counts as no tag. EN_us becomes
    // en, us and later gives en, while fr is split in the same way but ends as absent.
    const QStringList parts = tag.toLower().replace(u'_', u'-').split(u'-', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    if (parts.first() == QLatin1String("zh")) {
        // The script or region may stand in any later place, so zh-TW and zh-Hant-CN both give
        // zh-hant.
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString& part = parts[i];
            if (part == QLatin1String("hant") || part == QLatin1String("tw") || part == QLatin1String("hk") ||
                part == QLatin1String("mo"))
                return QStringLiteral("zh-hant");
        }
        return QStringLiteral("zh");
    }
    static const QStringList supported{QStringLiteral("en"), QStringLiteral("ja"), QStringLiteral("es"),
                                       QStringLiteral("ko")};
    if (supported.contains(parts.first())) return parts.first();
    return std::nullopt;
}

LocalePref localePrefForNormalizedTag(const QString& normalized) {
    // localePrefFromKey knows this tag only with a capital H, so without this case the lower-case
    // form would be read as system.
    if (normalized == QLatin1String("zh-hant")) return LocalePref::zhHant;
    return localePrefFromKey(normalized);
}

LocaleSyncDecision decideLocaleSync(const QString& localTag, const std::optional<QString>& serverLocale) {
    using Action = LocaleSyncDecision::Action;
    // Tested before normalising, which also yields nothing for an empty tag; otherwise a service
    // without a language would end in keepLocal and the local tag would not be pushed.
    if (!serverLocale || serverLocale->isEmpty()) return {Action::pushLocal, {}};
    const std::optional<QString> remote = normalizeLanguageTag(*serverLocale);
    // A server language outside the supported ones, such as fr, is neither applied nor
    // overwritten.
    if (!remote) return {Action::keepLocal, {}};
    // Both sides are normalised, so a local zh-Hant equals a server zh_TW and nothing changes. A
    // local tag that cannot be normalised equals no remote one, so the server's is applied.
    if (normalizeLanguageTag(localTag) == remote) return {Action::keepLocal, {}};
    return {Action::applyRemote, *remote};
}

const AppLocalizations& appL10n() { return activeAppLocalizations(); }

}  // namespace ostrel
