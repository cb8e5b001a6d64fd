#pragma once

// Telling the service which language the user reads, so what it sends (mails, pushes) matches.
#include "app/core/providers/locale_pref.h"

#include <QList>
#include <QLocale>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProfileRepository;
class ProviderContainer;

/// Sends the language `pref` selects on this device as the profile's locale. Never fails: the
/// local choice stands whatever the service answers.
QCoro::Task<void> reportLocaleChange(std::shared_ptr<ProfileRepository> profiles, LocalePref pref,
                                     QList<QLocale> deviceLocales);
/// The same with the signed-in user's repository and the system's locales.
QCoro::Task<void> reportLocaleChange(ProviderContainer& container, LocalePref pref);

}  // namespace ostrel
