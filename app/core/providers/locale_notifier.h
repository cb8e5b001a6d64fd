#pragma once

#include "app/core/providers/locale_pref.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <memory>

namespace ostrel {

class Preferences;

/// The language preference. Every change is stored under "locale_pref" and becomes the
/// process-wide active locale, which code without a page context writes its texts in.
class LocaleNotifier : public Notifier<LocalePref> {
    Q_OBJECT

public:
    static inline const QString prefsKey = QStringLiteral("locale_pref");

    /// Starts from `initial` and makes its locale the active one. `deviceLocales` are the system's
    /// preferred locales, for the system preference.
    LocaleNotifier(Ref ref, std::shared_ptr<Preferences> preferences, LocalePref initial,
                   QList<QLocale> deviceLocales);

    /// The stored preference (system when none or unknown).
    static LocalePref readInitial(const Preferences& preferences);
    /// The system's preferred locales, most preferred first.
    static QList<QLocale> systemLocales();

    /// The same value does nothing; another is stored and applied.
    void setLocale(LocalePref pref);
    /// The locale the preference selects on this device.
    QLocale locale() const { return localeFor(state(), m_deviceLocales); }

private:
    void applyActiveLocale();

    std::shared_ptr<Preferences> m_preferences;
    QList<QLocale> m_deviceLocales;
};

/// The language preference, read from the preferences when first used.
extern const NotifierProvider<LocaleNotifier> localeProvider;

}  // namespace ostrel
