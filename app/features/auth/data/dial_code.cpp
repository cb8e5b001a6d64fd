/*
 * Holds the regions that can get SMS codes, from a built-in list or from the service, and picks,
 * names and searches them. Locales are reduced to region codes, which are then looked up in
 * whichever list the caller passes. Names come from the entry itself first and from the app's
 * translations second, which is why built-in entries can do without names of their own.
 */
#include "app/features/auth/data/dial_code.h"

#include "app/core/models/json_fields.h"
#include "app/core/network/api_envelope.h"
#include "app/features/auth/data/auth_apis.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

/// The current form of a region code that was retired.
QString canonicalRegion(const QString& region) {
    static const QMap<QString, QString> successors{{QStringLiteral("BU"), QStringLiteral("MM")},
                                                   {QStringLiteral("DD"), QStringLiteral("DE")},
                                                   {QStringLiteral("FX"), QStringLiteral("FR")},
                                                   {QStringLiteral("TP"), QStringLiteral("TL")},
                                                   {QStringLiteral("YD"), QStringLiteral("YE")},
                                                   {QStringLiteral("ZR"), QStringLiteral("CD")}};
    // The table's keys are upper case, so the input is raised first. An unlisted region comes back
    // upper-cased: "tp" gives "TL", "fr" gives "FR".
    const QString upper = region.toUpper();
    return successors.value(upper, upper);
}

/// The region part of a locale's name ("de_DE" → "DE"); empty when it names none.
QString regionOf(const QLocale& locale) {
    // An empty result is skipped by resolveDefaultDialCode(), so a locale without a territory does
    // not end the search; the next locale gets its turn.
    if (locale.territory() == QLocale::AnyTerritory) return QString();
    const QStringList parts = locale.name().split(u'_');
    return parts.size() >= 2 ? parts.last() : QString();
}

// The built-in entries carry no names, so a region added to builtInDialCodes() needs a line here
// too, or label() shows its bare code. The comparison is case-sensitive.
QString builtInName(const QString& code, const AppLocalizations& l10n) {
    if (code == QLatin1String("CN")) return l10n.dialCodeCN();
    if (code == QLatin1String("HK")) return l10n.dialCodeHK();
    if (code == QLatin1String("MO")) return l10n.dialCodeMO();
    if (code == QLatin1String("TW")) return l10n.dialCodeTW();
    if (code == QLatin1String("SG")) return l10n.dialCodeSG();
    if (code == QLatin1String("JP")) return l10n.dialCodeJP();
    if (code == QLatin1String("KR")) return l10n.dialCodeKR();
    if (code == QLatin1String("US")) return l10n.dialCodeUS();
    if (code == QLatin1String("GB")) return l10n.dialCodeGB();
    return QString();
}

}  // namespace

DialCode DialCode::fromJson(const Json& json) {
    jsonfields::requireObject(json, "dial code");
    DialCode entry;
    entry.code = jsonfields::requireString(json, "code", "dial code");
    entry.dial = jsonfields::requireString(json, "dial", "dial code");
    if (const Json* names = jsonObject(json, "names")) {
        for (const auto& [language, name] : names->items()) {
            // An entry that is not a string is dropped without failing the whole record, unlike
            // "code" and "dial" above, as label() can do without any single name.
            if (name.is_string()) entry.names.insert(QString::fromStdString(language), name.get<QString>());
        }
    }
    return entry;
}

QString DialCode::label(const QString& languageCode, const AppLocalizations& l10n) const {
    // A missing language reads as an empty string and so falls through to the next candidate. With
    // only an "en" name "Japan", the language "de" yields "Japan"; a region outside the built-in
    // ones with no names at all yields its code.
    for (const QString& candidate : {names.value(languageCode), names.value(QStringLiteral("en")),
                                     builtInName(code, l10n)}) {
        if (!candidate.isEmpty()) return candidate;
    }
    return code;
}

const QList<DialCode>& builtInDialCodes() {
    // The order matters: the first entry is what resolveDefaultDialCode() returns when it is given
    // an empty list.
    static const QList<DialCode> codes{
        {QStringLiteral("CN"), QStringLiteral("+86"), {}},  {QStringLiteral("HK"), QStringLiteral("+852"), {}},
        {QStringLiteral("MO"), QStringLiteral("+853"), {}}, {QStringLiteral("TW"), QStringLiteral("+886"), {}},
        {QStringLiteral("SG"), QStringLiteral("+65"), {}},  {QStringLiteral("JP"), QStringLiteral("+81"), {}},
        {QStringLiteral("KR"), QStringLiteral("+82"), {}},  {QStringLiteral("US"), QStringLiteral("+1"), {}},
        {QStringLiteral("GB"), QStringLiteral("+44"), {}},
    };
    return codes;
}

DialCode resolveDefaultDialCode(const QList<DialCode>& codes, const QStringList& countryCodes) {
    if (codes.isEmpty()) return builtInDialCodes().first();
    // The countries form the outer loop, so the user's order of preference beats the order of the
    // list. For the countries "", "TP", "US" the "TL" entry is returned even if "US" stands before
    // it in `codes`; "US" counts only when "TL" is not offered.
    for (const QString& country : countryCodes) {
        if (country.isEmpty()) continue;
        const QString region = canonicalRegion(country);
        for (const DialCode& entry : codes) {
            if (entry.code.compare(region, Qt::CaseInsensitive) == 0) return entry;
        }
    }
    return codes.first();
}

DialCode resolveDefaultDialCode(const QList<DialCode>& codes, const QList<QLocale>& locales) {
    QStringList countries;
    for (const QLocale& locale : locales) countries.append(regionOf(locale));
    return resolveDefaultDialCode(codes, countries);
}

QList<DialCode> filterDialCodes(const QList<DialCode>& codes, const QString& query,
                                const std::function<QString(const DialCode&)>& labelOf) {
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) return codes;
    // The plus sign is removed from both sides, so "86" and "+86" find the same prefixes. The
    // match is by substring: either query keeps "+86" and also "+886".
    QString digits = needle;
    digits.remove(u'+');
    QList<DialCode> kept;
    for (const DialCode& entry : codes) {
        bool match = labelOf(entry).toLower().contains(needle) || entry.code.toLower().contains(needle);
        // The query "+" leaves `digits` empty, and an empty string is contained in every prefix;
        // without the check that query would match the whole list.
        if (!match && !digits.isEmpty()) match = QString(entry.dial).remove(u'+').contains(digits);
        // The names are searched only when nothing matched before, and the loop stops at the first
        // hit. This lets a user find a region by its name in a language other than the one
        // displayed.
        for (auto it = entry.names.cbegin(); !match && it != entry.names.cend(); ++it)
            match = it.value().toLower().contains(needle);
        if (match) kept.append(entry);
    }
    return kept;
}

DialCodeApi::DialCodeApi(std::shared_ptr<ApiClientLike> client) : m_client(std::move(client)) {}

QCoro::Task<QList<DialCode>> DialCodeApi::fetch() {
    const std::shared_ptr<ApiClientLike> client = m_client;
    const JsonValue envelope = co_await client->get(QStringLiteral("/auth/sms/countries"));
    QList<DialCode> codes;
    const Json* countries = jsonArray(envelopeDataOrEmpty(*envelope), "countries");
    if (!countries) co_return codes;
    for (const Json& element : *countries) {
        // Elements of another type are skipped, but an object without its required strings throws
        // out of the loop and the entries read so far are lost. DialCodesNotifier::refresh()
        // catches that and keeps its previous list.
        if (element.is_object()) codes.append(DialCode::fromJson(element));
    }
    co_return codes;
}

}  // namespace ostrel
