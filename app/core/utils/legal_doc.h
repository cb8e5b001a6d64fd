#pragma once

#include <QString>

namespace ostrel {

enum class LegalDoc { terms = 0, agentTerms = 1, privacy = 2 };

/// The address of a legal document on the product web site: `websiteOrigin` (an https origin;
/// trailing slashes are ignored), the language segment ("/zh-tw" for Chinese in the Hant script,
/// "/zh", "/ja", "/es", "/ko", nothing for any other language), "/ostrel/legal/" and the
/// document's slug.
QString legalDocUrl(LegalDoc doc, const QString& languageCode, const QString& scriptCode,
                    const QString& websiteOrigin);

}  // namespace ostrel
