#include "app/core/utils/search_match.h"

#include <QHash>
#include <QMutex>
#include <memory>
#include <utility>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

namespace ostrel {

namespace {

constexpr qsizetype kPinyinCacheLimit = 256;

icu::Transliterator* hanToLatin() {
    // Traditional characters first become simplified ones, whose readings the Han-Latin rules
    // know best. Creating a transliterator is costly and it keeps per-call state: one per thread,
    // as contact lists are keyed off the UI thread.
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Hant-Hans; Han-Latin; Latin-ASCII; Lower"), UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(t) : nullptr;
    }();
    return transliterator.get();
}

// A run of Han characters is transliterated as a whole so the converter can use the context
// of neighbouring characters; each syllable adds its letters to the full key and its first
// letter to the initials.
void appendHanRun(const QString& run, SearchKeys& keys) {
    for (const QString& syllable : hanPinyinSyllables(run).value_or(QStringList{})) {
        keys.pinyin += syllable;
        keys.initials += syllable.front();
    }
}

SearchKeys pinyinKeys(const QString& text) {
    static QMutex mutex;
    static QHash<QString, SearchKeys> cache;
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(text);
        if (it != cache.constEnd()) return *it;
    }
    SearchKeys keys = searchKeysFor(text);
    QMutexLocker lock(&mutex);
    if (cache.size() >= kPinyinCacheLimit) cache.clear();
    cache.insert(text, keys);
    return keys;
}

bool onlyLatinLetters(const QString& s) {
    for (QChar c : s)
        if (c < QLatin1Char('a') || c > QLatin1Char('z')) return false;
    return true;
}

/// The query as the keys are matched against it; empty when it matches everything.
struct PreparedQuery {
    QString lowered;
    /// Without spaces, for the pinyin keys; empty when the query is not only Latin letters.
    QString letters;
};

PreparedQuery prepare(const QString& query) {
    PreparedQuery prepared{query.trimmed().toLower(), {}};
    QString letters = prepared.lowered;
    letters.remove(QLatin1Char(' '));
    if (!letters.isEmpty() && onlyLatinLetters(letters)) prepared.letters = std::move(letters);
    return prepared;
}

bool pinyinMatches(const SearchKeys& keys, const PreparedQuery& q) {
    return !q.letters.isEmpty() && (keys.pinyin.contains(q.letters) || keys.initials.contains(q.letters));
}

}  // namespace

bool isHanCodePoint(char32_t codePoint) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(UChar32(codePoint), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

std::optional<QStringList> hanPinyinSyllables(const QString& run) {
    icu::Transliterator* t = hanToLatin();
    if (!t) return std::nullopt;
    icu::UnicodeString text(reinterpret_cast<const UChar*>(run.utf16()), int32_t(run.size()));
    t->transliterate(text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length())
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Everything but Chinese characters is kept as it is, lower-cased, in both pinyin keys.
SearchKeys searchKeysFor(const QString& text) {
    SearchKeys keys;
    keys.lowered = text.toLower();
    QString hanRun;
    for (char32_t cp : text.toUcs4()) {
        if (isHanCodePoint(cp)) {
            hanRun += QString::fromUcs4(&cp, 1);
            continue;
        }
        if (!hanRun.isEmpty()) appendHanRun(std::exchange(hanRun, {}), keys);
        const QString kept = QString::fromUcs4(&cp, 1).toLower();
        keys.pinyin += kept;
        keys.initials += kept;
    }
    if (!hanRun.isEmpty()) appendHanRun(hanRun, keys);
    return keys;
}

bool searchMatches(const QString& text, const QString& query) {
    const PreparedQuery q = prepare(query);
    if (q.lowered.isEmpty()) return true;
    if (text.toLower().contains(q.lowered)) return true;
    return !q.letters.isEmpty() && pinyinMatches(pinyinKeys(text), q);
}

bool searchMatches(const SearchKeys& keys, const QString& query) {
    const PreparedQuery q = prepare(query);
    if (q.lowered.isEmpty()) return true;
    return keys.lowered.contains(q.lowered) || pinyinMatches(keys, q);
}

}  // namespace ostrel
