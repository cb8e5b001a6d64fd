/*
 * Finds an IANA time zone id for the device, from the system if possible and otherwise by a guess
 * from country, script and language. resolveDeviceTimeZone() awaits the given source for a bounded
 * time and accepts an answer that has the shape of a zone id. A timeout, an exception or an unfit
 * name leads to the fallback, which maps the language preference or the device's locale to one
 * zone through fixed tables. Callers thus get an id in each of these cases, with Etc/UTC as the
 * last resort.
 */
#include "app/core/services/platform/device_time_zone.h"

#include "app/framework/async/with_timeout.h"
#include "app/framework/time/scheduler.h"

#include <QByteArray>
#include <QDebug>
#include <QHash>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrent>
#include <chrono>
#include <exception>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// Limits the wait, not the work: a function started with QtConcurrent::run cannot be cancelled, so
// a slow read goes on in its pool thread.
constexpr std::chrono::milliseconds kSystemZoneBound{2000};

// Checks the shape only, not whether the zone exists. "UTC" and "Europe/Paris" pass, while "CET"
// fails for want of a slash. "Etc/Unknown" has a slash but names no real zone, so it is excluded
// by name.
bool looksLikeIanaZone(const QString& zone) {
    return zone == QLatin1String("UTC") || (zone.contains(QLatin1Char('/')) && zone != QLatin1String("Etc/Unknown"));
}

QString readSystemTimeZoneId() { return QString::fromUtf8(QTimeZone::systemTimeZoneId()); }

// AnyTerritory and AnyScript mean that the locale names none; they are passed on as nullopt so
// that the lookup skips them.
QString fallbackForLocale(const QLocale& locale, bool withCountry) {
    std::optional<QString> country;
    if (withCountry && locale.territory() != QLocale::AnyTerritory) country = QLocale::territoryToCode(locale.territory());
    std::optional<QString> script;
    if (locale.script() != QLocale::AnyScript) script = QLocale::scriptToCode(locale.script());
    return fallbackTimeZone(QLocale::languageToCode(locale.language()), country, script);
}

/// The app language's locale: a chosen language carries no country; the device's locale does.
QString fallbackForPref(LocalePref pref, const QLocale& systemLocale) {
    switch (pref) {
    // Only this case can pass a country. On a device set to en_GB it gives Europe/London, while
    // choosing English in the app gives America/Los_Angeles.
    case LocalePref::system: return fallbackForLocale(systemLocale, true);
    case LocalePref::zh: return fallbackTimeZone(QStringLiteral("zh"), std::nullopt, std::nullopt);
    // The script is what separates this from plain zh: Asia/Taipei instead of Asia/Shanghai.
    case LocalePref::zhHant: return fallbackTimeZone(QStringLiteral("zh"), std::nullopt, QStringLiteral("Hant"));
    case LocalePref::en: return fallbackTimeZone(QStringLiteral("en"), std::nullopt, std::nullopt);
    case LocalePref::ja: return fallbackTimeZone(QStringLiteral("ja"), std::nullopt, std::nullopt);
    case LocalePref::es: return fallbackTimeZone(QStringLiteral("es"), std::nullopt, std::nullopt);
    case LocalePref::ko: return fallbackTimeZone(QStringLiteral("ko"), std::nullopt, std::nullopt);
    }
    // Reached only for a value that none of the cases matches; with no language to go by, the
    // result is Etc/UTC.
    return fallbackTimeZone(QString(), std::nullopt, std::nullopt);
}

}  // namespace

// The lookup runs in Qt's global thread pool, so the calling thread stays free until the id is
// there.
QCoro::Task<QString> systemTimeZoneIdOnWorker() {
    QFuture<QString> reading = QtConcurrent::run(&readSystemTimeZoneId);
    const QString zone = co_await reading;
    co_return zone;
}

QCoro::Task<QString> resolveDeviceTimeZone(LocalePref pref, Scheduler& scheduler, TimeZoneIdSource source,
                                           QLocale systemLocale) {
    // Stays empty when the source fails or takes too long. An empty id fails the shape check
    // below, so failures need no branch of their own.
    QString zone;
    try {
        // Called inside the try, so a source that throws before it returns a task is handled like
        // one that fails later.
        QCoro::Task<QString> asking = source();
        auto bounded = withTimeout(std::move(asking), scheduler, kSystemZoneBound);
        // Trimmed, so an id that ends in a line break is returned without it.
        zone = (co_await bounded).trimmed();
    } catch (const std::exception& error) {
        qWarning().noquote() << "[device_time_zone] system zone unavailable:" << error.what();
    } catch (...) {
        qWarning().noquote() << "[device_time_zone] system zone unavailable";
    }
    if (looksLikeIanaZone(zone)) co_return zone;
    co_return fallbackForPref(pref, systemLocale);
}

QString fallbackTimeZone(const QString& languageCode, const std::optional<QString>& countryCode,
                         const std::optional<QString>& scriptCode) {
    // Keys must be upper case, because the code is upper-cased before the lookup. A country with
    // several zones gets a single one, so a device in New York with country US still yields
    // America/Los_Angeles.
    static const QHash<QString, QString> byCountry{
        {QStringLiteral("CN"), QStringLiteral("Asia/Shanghai")},
        {QStringLiteral("HK"), QStringLiteral("Asia/Hong_Kong")},
        {QStringLiteral("MO"), QStringLiteral("Asia/Macau")},
        {QStringLiteral("TW"), QStringLiteral("Asia/Taipei")},
        {QStringLiteral("JP"), QStringLiteral("Asia/Tokyo")},
        {QStringLiteral("KR"), QStringLiteral("Asia/Seoul")},
        {QStringLiteral("SG"), QStringLiteral("Asia/Singapore")},
        {QStringLiteral("MY"), QStringLiteral("Asia/Kuala_Lumpur")},
        {QStringLiteral("TH"), QStringLiteral("Asia/Bangkok")},
        {QStringLiteral("VN"), QStringLiteral("Asia/Ho_Chi_Minh")},
        {QStringLiteral("ID"), QStringLiteral("Asia/Jakarta")},
        {QStringLiteral("PH"), QStringLiteral("Asia/Manila")},
        {QStringLiteral("IN"), QStringLiteral("Asia/Kolkata")},
        {QStringLiteral("AE"), QStringLiteral("Asia/Dubai")},
        {QStringLiteral("AU"), QStringLiteral("Australia/Sydney")},
        {QStringLiteral("NZ"), QStringLiteral("Pacific/Auckland")},
        {QStringLiteral("US"), QStringLiteral("America/Los_Angeles")},
        {QStringLiteral("CA"), QStringLiteral("America/Toronto")},
        {QStringLiteral("MX"), QStringLiteral("America/Mexico_City")},
        {QStringLiteral("BR"), QStringLiteral("America/Sao_Paulo")},
        {QStringLiteral("AR"), QStringLiteral("America/Argentina/Buenos_Aires")},
        {QStringLiteral("CL"), QStringLiteral("America/Santiago")},
        {QStringLiteral("CO"), QStringLiteral("America/Bogota")},
        {QStringLiteral("PE"), QStringLiteral("America/Lima")},
        {QStringLiteral("GB"), QStringLiteral("Europe/London")},
        {QStringLiteral("IE"), QStringLiteral("Europe/Dublin")},
        {QStringLiteral("ES"), QStringLiteral("Europe/Madrid")},
        {QStringLiteral("PT"), QStringLiteral("Europe/Lisbon")},
        {QStringLiteral("FR"), QStringLiteral("Europe/Paris")},
        {QStringLiteral("DE"), QStringLiteral("Europe/Berlin")},
        {QStringLiteral("IT"), QStringLiteral("Europe/Rome")},
        {QStringLiteral("NL"), QStringLiteral("Europe/Amsterdam")},
        {QStringLiteral("RU"), QStringLiteral("Europe/Moscow")},
    };
    // Keys must be lower case to match the lookup. This table decides only when the country did
    // not.
    static const QHash<QString, QString> byLanguage{
        {QStringLiteral("zh"), QStringLiteral("Asia/Shanghai")},
        {QStringLiteral("ja"), QStringLiteral("Asia/Tokyo")},
        {QStringLiteral("ko"), QStringLiteral("Asia/Seoul")},
        {QStringLiteral("en"), QStringLiteral("America/Los_Angeles")},
        {QStringLiteral("es"), QStringLiteral("Europe/Madrid")},
    };
    // The country wins over script and language: "en" with " gb " gives Europe/London. One that is
    // not in the table falls through to the language, so "es" with "UY" gives Europe/Madrid.
    if (countryCode) {
        const QString byItsCountry = byCountry.value(countryCode->trimmed().toUpper());
        if (!byItsCountry.isEmpty()) return byItsCountry;
    }
    const QString language = languageCode.trimmed().toLower();
    // Comes before the language table, which knows zh only as Asia/Shanghai. With country HK this
    // is not reached and the result is Asia/Hong_Kong.
    if (language == QLatin1String("zh") && scriptCode && scriptCode->trimmed().toLower() == QLatin1String("hant"))
        return QStringLiteral("Asia/Taipei");
    // A language without a row, such as "fr" with no country, ends at Etc/UTC.
    return byLanguage.value(language, QStringLiteral("Etc/UTC"));
}

}  // namespace ostrel
