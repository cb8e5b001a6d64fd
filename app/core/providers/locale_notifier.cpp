/*
 * Carries the language preference from storage to the process-wide active locale. The provider
 * reads the stored key and the system's languages, and the constructor applies the resulting
 * locale at once. setLocale later sets the state, stores the key and applies the locale again.
 */
#include "app/core/providers/locale_notifier.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/logging/logger.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {
const Logger localeNotifierLog(QStringLiteral("locale"));
}

LocaleNotifier::LocaleNotifier(Ref ref, std::shared_ptr<Preferences> preferences, LocalePref initial,
                               QList<QLocale> deviceLocales)
    : Notifier(std::move(ref), initial), m_preferences(std::move(preferences)), m_deviceLocales(std::move(deviceLocales)) {
    applyActiveLocale();
}

LocalePref LocaleNotifier::readInitial(const Preferences& preferences) {
    return localePrefFromKey(preferences.getString(prefsKey));
}

QList<QLocale> LocaleNotifier::systemLocales() {
    QList<QLocale> locales;
    for (const QString& name : QLocale::system().uiLanguages()) locales.append(QLocale(name));
    return locales;
}

void LocaleNotifier::setLocale(LocalePref pref) {
    if (pref == state()) return;
    // Has to come before applyActiveLocale, which works out the locale from state().
    setState(pref);
    if (m_preferences) m_preferences->setString(prefsKey, localePrefKey(pref));
    applyActiveLocale();
}

void LocaleNotifier::applyActiveLocale() {
    // A failure is logged and goes no further, so the preference stays set and stored, and neither
    // the constructor nor setLocale throws because of it.
    try {
        setActiveLocale(locale());
    } catch (...) {
        localeNotifierLog.w(QStringLiteral("could not apply the language preference"), std::current_exception());
    }
}

const NotifierProvider<LocaleNotifier> localeProvider{QStringLiteral("localeProvider"), [](Ref& ref) {
    const std::shared_ptr<Preferences> preferences = *ref.watch(preferencesStoreProvider);
    const LocalePref initial = preferences ? LocaleNotifier::readInitial(*preferences) : LocalePref::system;
    // The system's languages are read once per notifier; a later change in the system is not seen
    // until the notifier is built again.
    return std::make_unique<LocaleNotifier>(ref, preferences, initial, LocaleNotifier::systemLocales());
}};

}  // namespace ostrel
