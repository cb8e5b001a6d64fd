/*
 * Binds each language's name to its table and to the catalogue asked for entries it lacks. The
 * fallback is kept by address, so it must outlive the catalogue built on it. English has none and
 * ends every chain.
 */
#include "app/l10n/app_localizations_catalogues.h"

#include "app/l10n/catalogue_data.h"

namespace ostrel {

AppLocalizationsEn::AppLocalizationsEn() : AppLocalizations(QStringLiteral("en"), l10n::kCatalogueEn, nullptr) {}

AppLocalizationsEs::AppLocalizationsEs(const AppLocalizationsEn& fallback)
    : AppLocalizations(QStringLiteral("es"), l10n::kCatalogueEs, &fallback) {}

AppLocalizationsJa::AppLocalizationsJa(const AppLocalizationsEn& fallback)
    : AppLocalizations(QStringLiteral("ja"), l10n::kCatalogueJa, &fallback) {}

AppLocalizationsKo::AppLocalizationsKo(const AppLocalizationsEn& fallback)
    : AppLocalizations(QStringLiteral("ko"), l10n::kCatalogueKo, &fallback) {}

AppLocalizationsZh::AppLocalizationsZh(const AppLocalizationsEn& fallback)
    : AppLocalizations(QStringLiteral("zh"), l10n::kCatalogueZh, &fallback) {}

// Lets a derived catalogue pass its own name, table and fallback instead of the "zh" ones.
AppLocalizationsZh::AppLocalizationsZh(QString localeName, const l10n::CatalogueData& data,
                                       const AppLocalizations* fallback)
    : AppLocalizations(std::move(localeName), data, fallback) {}

// A missing entry is looked for in zh_Hant, then zh, then en.
AppLocalizationsZhHant::AppLocalizationsZhHant(const AppLocalizationsZh& simplified)
    : AppLocalizationsZh(QStringLiteral("zh_Hant"), l10n::kCatalogueZhHant, &simplified) {}

}  // namespace ostrel
