#pragma once

#include "app/l10n/app_localizations.h"

namespace ostrel {

// The six catalogues. Each takes the catalogue it falls back to for entries it lacks; the
// instances are built once, in that order, by lookupAppLocalizations().

class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn();
};

class AppLocalizationsEs final : public AppLocalizations {
public:
    explicit AppLocalizationsEs(const AppLocalizationsEn& fallback);
};

class AppLocalizationsJa final : public AppLocalizations {
public:
    explicit AppLocalizationsJa(const AppLocalizationsEn& fallback);
};

class AppLocalizationsKo final : public AppLocalizations {
public:
    explicit AppLocalizationsKo(const AppLocalizationsEn& fallback);
};

class AppLocalizationsZh : public AppLocalizations {
public:
    explicit AppLocalizationsZh(const AppLocalizationsEn& fallback);

protected:
    AppLocalizationsZh(QString localeName, const l10n::CatalogueData& data, const AppLocalizations* fallback);
};

/// Traditional Chinese: holds only the texts that differ from Simplified Chinese and reads the
/// Simplified catalogue for the rest.
class AppLocalizationsZhHant final : public AppLocalizationsZh {
public:
    explicit AppLocalizationsZhHant(const AppLocalizationsZh& simplified);
};

}  // namespace ostrel
