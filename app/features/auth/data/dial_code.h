#pragma once

// Countries and regions that can receive sign-in codes by SMS, with the phone page's default
// choice and its search.
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppLocalizations;
class ApiClientLike;

struct DialCode {
    /// ISO 3166 region code, e.g. "CN".
    QString code;
    /// The dialling prefix with its plus sign, e.g. "+86".
    QString dial;
    /// Display names by language code.
    QMap<QString, QString> names;

    /// "code" and "dial" must be strings (FormatException otherwise); "names" keeps only its
    /// string entries, and is empty unless it is an object.
    static DialCode fromJson(const Json& json);

    /// The first non-empty of: the name for `languageCode`, the English name, the catalogue's name
    /// (built-in regions only), the region code.
    QString label(const QString& languageCode, const AppLocalizations& l10n) const;

    friend bool operator==(const DialCode&, const DialCode&) = default;
};

/// The nine built-in regions, in order: CN, HK, MO, TW, SG, JP, KR, US, GB.
const QList<DialCode>& builtInDialCodes();

/// The dial code preselected on the phone page: the first entry whose region is the country of
/// the first of `locales` that names one (deprecated region codes read as their successors), else
/// the first entry; the built-in "CN" entry when `codes` is empty.
DialCode resolveDefaultDialCode(const QList<DialCode>& codes, const QList<QLocale>& locales);
/// The same with the country codes given directly (empty ones are skipped).
DialCode resolveDefaultDialCode(const QList<DialCode>& codes, const QStringList& countryCodes);

/// The dial picker's search: the trimmed, lower-cased query against the label, the region code,
/// the prefix without "+" (only when the query is not empty without "+"), and every name.
QList<DialCode> filterDialCodes(const QList<DialCode>& codes, const QString& query,
                                const std::function<QString(const DialCode&)>& labelOf);

/// GET "/auth/sms/countries": the entries of "data"."countries" that are objects, in order.
class DialCodeApi {
public:
    explicit DialCodeApi(std::shared_ptr<ApiClientLike> client);
    /// An empty list when "data" is no object or "countries" no list; FormatException when an
    /// entry lacks a string "code" or "dial".
    QCoro::Task<QList<DialCode>> fetch();

private:
    std::shared_ptr<ApiClientLike> m_client;
};

}  // namespace ostrel
