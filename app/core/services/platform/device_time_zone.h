#pragma once

// The device's IANA time zone, with a guess from the language and country when the system's
// identifier is missing, late or not an IANA name.
#include "app/core/providers/locale_pref.h"

#include <QLocale>
#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;

/// The operating system's own time zone identifier; may fail or never complete.
using TimeZoneIdSource = std::function<QCoro::Task<QString>()>;

/// QTimeZone::systemTimeZoneId() on a worker thread: it may read files or ask a system service.
QCoro::Task<QString> systemTimeZoneIdOnWorker();

/// The system's zone when it answers within 2 s with "UTC" or a name holding "/" (not
/// "Etc/Unknown"); otherwise fallbackTimeZone for the app language's locale (`systemLocale` for
/// LocalePref::system). Never fails.
QCoro::Task<QString> resolveDeviceTimeZone(LocalePref pref, Scheduler& scheduler,
                                           TimeZoneIdSource source = systemTimeZoneIdOnWorker,
                                           QLocale systemLocale = QLocale::system());

/// The zone of a country when known, "Asia/Taipei" for Traditional Chinese, then a zone per
/// language, else "Etc/UTC".
QString fallbackTimeZone(const QString& languageCode, const std::optional<QString>& countryCode,
                         const std::optional<QString>& scriptCode);

}  // namespace ostrel
