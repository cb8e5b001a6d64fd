#include "app/l10n/app_localizations.h"

#include <QMutex>
#include <atomic>

namespace ostrel {

namespace {

// The catalogue pointer is read from any thread (error texts may be built off the UI thread);
// the locale itself changes rarely, so a mutex is enough for it.
std::atomic<const AppLocalizations*> g_catalogue{nullptr};
QMutex g_localeMutex;
QLocale g_locale(QLocale::English);

}  // namespace

const AppLocalizations& activeAppLocalizations() {
    if (const AppLocalizations* c = g_catalogue.load(std::memory_order_acquire)) return *c;
    const AppLocalizations& english = lookupAppLocalizations(u"en");
    const AppLocalizations* expected = nullptr;
    g_catalogue.compare_exchange_strong(expected, &english, std::memory_order_acq_rel);
    return *g_catalogue.load(std::memory_order_acquire);
}

QLocale activeLocale() {
    QMutexLocker lock(&g_localeMutex);
    return g_locale;
}

void setActiveLocale(const QLocale& locale) {
    const AppLocalizations& catalogue = lookupAppLocalizations(locale);
    QMutexLocker lock(&g_localeMutex);
    g_locale = locale;
    g_catalogue.store(&catalogue, std::memory_order_release);
}

}  // namespace ostrel
