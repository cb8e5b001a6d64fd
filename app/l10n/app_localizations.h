#pragma once

#include "app/framework/errors/app_exception.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <memory>
#include <span>

namespace ostrel {

namespace l10n {
struct CatalogueData;
}

/// A value put into a parameterised message: a number, written in plain decimal without grouping,
/// or a text inserted as it is.
class MessageArg {
public:
    MessageArg(qint64 number) : m_isNumber(true), m_number(number) {}
    MessageArg(QStringView text) : m_text(text) {}
    MessageArg(const QString& text) : m_text(text) {}

    bool isNumber() const { return m_isNumber; }
    qint64 number() const { return m_number; }
    QStringView text() const { return m_text; }
    /// The text a placeholder or a select sees.
    QString toString() const { return m_isNumber ? QString::number(m_number) : m_text.toString(); }

private:
    bool m_isNumber = false;
    qint64 m_number = 0;
    QStringView m_text;
};

/// A placeholder of a parameterised entry, in the order its member function takes it.
struct MessagePlaceholder {
    QString name;
    bool isNumber = false;
};

/// The message catalogue of one language: one member per entry, returning the text for this
/// language. Fixed texts take no arguments; parameterised messages take their placeholders in
/// order (numbers as qint64, texts as QString) and apply this language's plural rules.
///
/// The members are generated from app/l10n/arb/app_en.arb. A language that lacks an entry answers
/// with the text of the language it falls back to (Traditional to Simplified Chinese, the others
/// to English). Instances come from lookupAppLocalizations() and live for the whole process.
class AppLocalizations {
public:
    AppLocalizations(const AppLocalizations&) = delete;
    AppLocalizations& operator=(const AppLocalizations&) = delete;
    virtual ~AppLocalizations();

    /// "en", "es", "ja", "ko", "zh" or "zh_Hant"; the locale whose plural rules apply.
    const QString& localeName() const;

#include "l10n_gen/app_localizations_members.inc"

    /// The entries in catalogue order, by index, for code that walks the whole catalogue.
    static int entryCount();
    static QString entryName(int index);
    /// The index of an entry, or -1 when there is no entry of that name.
    static int entryIndex(QStringView name);
    static QList<MessagePlaceholder> entryPlaceholders(int index);

    /// The text of an entry by index; `args` must match entryPlaceholders() in count and kind,
    /// else an AppException is thrown.
    QString formatEntry(int index, std::span<const MessageArg> args = {}) const;

    /// Whether this language carries its own text for the entry rather than a fallback's.
    bool hasOwnText(int index) const;

protected:
    AppLocalizations(QString localeName, const l10n::CatalogueData& data, const AppLocalizations* fallback);

private:
    QString fixedText(int index) const;
    QString formatMessage(int index, std::span<const MessageArg> args) const;

    struct Private;
    std::unique_ptr<Private> d;
};

// Finding a catalogue (the localization delegate and lookupAppLocalizations).

/// Asking for the catalogue of a language the app does not ship is a programming error: callers
/// keep their locale within supportedLocales().
class UnsupportedLocaleException : public AppException {
public:
    using AppException::AppException;
};

/// The current form of a language code that was renamed ("iw" → "he", "in" → "id", ...), in lower
/// case; other codes come back lower-cased and otherwise unchanged.
QString canonicalLanguageCode(QStringView languageCode);

/// Whether the catalogue ships the language (the localization delegate's answer): "en", "es",
/// "ja", "ko" or "zh" after canonicalLanguageCode(); region and script do not matter.
bool isSupported(QStringView languageCode);
bool isSupported(const QLocale& locale);

/// The catalogue for a language and an optional script code: "zh" with script "Hant" is
/// Traditional Chinese; otherwise the language alone decides, so "zh" without a script is
/// Simplified whatever its region. Throws UnsupportedLocaleException for any other language.
const AppLocalizations& lookupAppLocalizations(QStringView languageCode, QStringView scriptCode = {});

/// The same for a QLocale. A QLocale always carries a script (Qt fills in the likely one), so
/// zh_TW and zh_HK read Traditional here and zh_CN Simplified.
const AppLocalizations& lookupAppLocalizations(const QLocale& locale);

/// The supported locales in catalogue order: en, es, ja, ko, zh, zh with script Hant.
QList<QLocale> supportedLocales();

// The process-wide active locale, which code without a page context (previews, error texts,
// notifications, agent replies) writes its texts in. English until the app shell sets the
// resolved UI locale.

/// The catalogue of the active locale.
const AppLocalizations& activeAppLocalizations();

QLocale activeLocale();

/// Makes `locale` the active one. An unsupported locale throws UnsupportedLocaleException and
/// leaves the active locale as it was, so activeAppLocalizations() always has a catalogue.
void setActiveLocale(const QLocale& locale);

}  // namespace ostrel
