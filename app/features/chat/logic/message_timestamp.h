#pragma once

#include <QString>

namespace ostrel {

class AppLocalizations;

/// A message's time label in local time: "HH:mm" today, the yesterday form, else month and day
/// with the time; empty for 0. `nowMs` comes from the app's Clock.
QString formatMessageTimestamp(qint64 emittedAtMs, qint64 nowMs, const AppLocalizations& texts);

/// Whether both times fall on one local calendar day; false when either is 0.
bool isSameLocalDay(qint64 aMs, qint64 bMs);

}  // namespace ostrel
