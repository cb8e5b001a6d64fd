/*
 * Turns the preference and the device's locales into one language tag and sends it as a profile
 * update that carries the locale alone, logging a failure instead of passing it on.
 */
#include "app/features/settings/logic/locale_report.h"

#include "app/core/providers/locale_notifier.h"
#include "app/features/profile/data/profile_repository.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/state/providers.h"

#include <QDebug>

namespace ostrel {

QCoro::Task<void> reportLocaleChange(std::shared_ptr<ProfileRepository> profiles, LocalePref pref,
                                     QList<QLocale> deviceLocales) {
    // Without a repository the report ends quietly: nothing is sent and nothing is logged.
    if (!profiles) co_return;
    const QString tag = effectiveLanguageFor(pref, deviceLocales);
    try {
        QCoro::Task<void> updating = profiles->updateMe(ProfileChanges{.locale = tag});
        co_await std::move(updating);
    } catch (const std::exception& error) {
        qInfo().noquote() << "[settings] the service did not take the language" << tag << error.what();
    } catch (...) {
        qInfo().noquote() << "[settings] the service did not take the language" << tag;
    }
}

// Reads the repository and the locales up front; the coroutine owns its copies and does not need
// the container after a wait.
QCoro::Task<void> reportLocaleChange(ProviderContainer& container, LocalePref pref) {
    return reportLocaleChange(*container.read(profileRepositoryProvider), pref, LocaleNotifier::systemLocales());
}

}  // namespace ostrel
