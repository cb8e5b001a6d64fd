#include "app/core/utils/search_match.h"

#include <QHash>
#include <QMutex>
#include <memory>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

namespace ostrel {

namespace {

constexpr qsizetype kPinyinCacheLimit = 256;

struct PinyinKeys {
    QString full;
    QString initials;
};

icu::Transliterator* hanToLatin() {
    // Transliterators keep per-call state; one per thread.
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Han-Latin; Latin-ASCII; Lower"), UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(t) : nullptr;
    }();
    return transliterator.get();
}

bool isHan(char32_t codePoint) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(UChar32(codePoint), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

QString toQString(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// A run of Han characters is transliterated as a whole so the converter can use the context
// of neighbouring characters; each syllable adds its letters to the full key and its first
// letter to the initials. Everything else is kept as it is, lower-cased, in both keys.
void appendHanRun(const QString& run, PinyinKeys& keys) {
    icu::Transliterator* t = hanToLatin();
    if (!t) return;
    icu::UnicodeString ustr(reinterpret_cast<const UChar*>(run.utf16()), int32_t(run.size()));
    t->transliterate(ustr);
    const QStringList syllables = toQString(ustr).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& syllable : syllables) {
        keys.full += syllable;
        keys.initials += syllable.front();
    }
}

PinyinKeys buildKeys(const QString& text) {
    PinyinKeys keys;
    QString hanRun;
    const auto codePoints = text.toUcs4();
    for (char32_t cp : codePoints) {
        if (isHan(cp)) {
            hanRun += QString::fromUcs4(&cp, 1);
            continue;
        }
        if (!hanRun.isEmpty()) {
            appendHanRun(hanRun, keys);
            hanRun.clear();
        }
        const QString kept = QString::fromUcs4(&cp, 1).toLower();
        keys.full += kept;
        keys.initials += kept;
    }
    if (!hanRun.isEmpty()) appendHanRun(hanRun, keys);
    return keys;
}

PinyinKeys pinyinKeys(const QString& text) {
    static QMutex mutex;
    static QHash<QString, PinyinKeys> cache;
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(text);
        if (it != cache.constEnd()) return *it;
    }
    PinyinKeys keys = buildKeys(text);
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

}  // namespace

bool searchMatches(const QString& text, const QString& query) {
    const QString q = query.trimmed().toLower();
    if (q.isEmpty()) return true;
    if (text.toLower().contains(q)) return true;
    QString qq = q;
    qq.remove(QLatin1Char(' '));
    if (qq.isEmpty() || !onlyLatinLetters(qq)) return false;
    const PinyinKeys keys = pinyinKeys(text);
    return keys.full.contains(qq) || keys.initials.contains(qq);
}

}  // namespace ostrel
