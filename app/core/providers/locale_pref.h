#pragma once

// The app's language: the stored preference, how device locales map to the six supported
// languages, and how the user's language is reconciled with the service after a sign-in.
#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

namespace ostrel {

class AppLocalizations;

enum class LocalePref { system, zh, zhHant, en, ja, es, ko };

/// The stored key: "system", "zh", "zh-Hant", "en", "ja", "es" or "ko".
QString localePrefKey(LocalePref pref);
/// "zh-Hant" and "zh_Hant" read as zhHant, the other keys as themselves, anything else as system.
LocalePref localePrefFromKey(const std::optional<QString>& key);

/// The supported locale for a device locale: zh (with script Hant on a traditional device), ja,
/// es or ko by language, en for anything else and for none. A device is traditional when its
/// script is Hant, not when it is Hans, and otherwise when its country is TW, HK or MO.
QLocale resolveAppLocale(const std::optional<QLocale>& device);
/// The first of the preferred device locales that is English, or that maps to another language
/// than English; en when none does.
QLocale resolveFromDeviceLocales(const std::optional<QList<QLocale>>& locales);
/// The locale a preference selects (system: resolveFromDeviceLocales of `deviceLocales`).
QLocale localeFor(LocalePref pref, const QList<QLocale>& deviceLocales);

/// The language tag of a supported locale: "zh-Hant", "zh", "en", "ja", "es" or "ko".
QString languageTagOf(const QLocale& locale);
/// "zh_TW" for Traditional Chinese, else the locale's language tag (for dates and numbers).
QString intlLocaleFor(const QLocale& locale);
/// Makes the locale named by intlLocaleFor(appLocale) Qt's default, which every date, time and
/// number formatted through QLocale() follows. Call it on the UI thread.
void applyFormattingLocale(const QLocale& appLocale);
/// The language tag of the locale a preference selects.
QString effectiveLanguageFor(LocalePref pref, const QList<QLocale>& deviceLocales);

/// A language tag lower-cased with "_" as "-": "zh-hant" for Chinese with a later part hant, tw,
/// hk or mo, "zh" for other Chinese, the first part when it is en, ja, es or ko; absent otherwise.
std::optional<QString> normalizeLanguageTag(const QString& tag);
/// The preference for a normalised tag ("zh-hant" is zhHant).
LocalePref localePrefForNormalizedTag(const QString& normalized);

struct LocaleSyncDecision {
    enum class Action { keepLocal, applyRemote, pushLocal };
    Action action = Action::keepLocal;
    /// The normalised server locale, for applyRemote.
    QString remote;
    friend bool operator==(const LocaleSyncDecision&, const LocaleSyncDecision&) = default;
};

/// What to do with the user's language after a sign-in: push the local tag when the service has
/// none, keep local when the service's is unsupported or the same, else apply the service's.
LocaleSyncDecision decideLocaleSync(const QString& localTag, const std::optional<QString>& serverLocale);

/// The catalogue of the active locale, for code without a page context.
const AppLocalizations& appL10n();

}  // namespace ostrel
