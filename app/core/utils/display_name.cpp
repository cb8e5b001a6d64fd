#include "app/core/utils/display_name.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ostrel {

namespace {

constexpr qsizetype kMaxClusters = 64;
constexpr qsizetype kMaxClusterUnits = 16;
constexpr int kMaxClusterCodePoints = 16;

bool isUnsafeUnit(char16_t u) {
    return u <= 0x001F || (u >= 0x007F && u <= 0x009F) || u == 0x061C || u == 0x200B || u == 0x200E ||
           u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0xFEFF;
}

QString stripUnsafe(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                out.append(c);
                out.append(text.at(i + 1));
                ++i;
            }
            continue;
        }
        if (c.isLowSurrogate() || isUnsafeUnit(c.unicode())) continue;
        out.append(c);
    }
    return out;
}

icu::BreakIterator* clusterIterator() {
    // One iterator per thread: ICU break iterators carry per-use state.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return iterator.get();
}

QString firstCodePoints(QStringView cluster, int count) {
    qsizetype end = 0;
    for (int taken = 0; taken < count && end < cluster.size(); ++taken)
        end += (cluster.at(end).isHighSurrogate() && end + 1 < cluster.size()) ? 2 : 1;
    return cluster.first(end).toString();
}

QString truncateClusters(const QString& text) {
    icu::BreakIterator* it = clusterIterator();
    if (!it) return text.left(kMaxClusters);  // no segmentation data: fall back to code units
    const icu::UnicodeString ustr(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    it->setText(ustr);
    QString out;
    qsizetype clusters = 0;
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE && clusters < kMaxClusters;
         start = end, end = it->next(), ++clusters) {
        const QStringView cluster = QStringView(text).mid(start, end - start);
        if (cluster.size() > kMaxClusterUnits)
            out.append(firstCodePoints(cluster, kMaxClusterCodePoints));
        else
            out.append(cluster);
    }
    // The iterator aliases `text`; detach it before `ustr` goes away.
    it->setText(icu::UnicodeString());
    return out;
}

/// Whether every code unit is printable ASCII, a Latin letter or sign up to U+02FF, or a CJK
/// ideograph: then none is unsafe and each is a grapheme of its own, so the clusters need no break
/// iterator, which costs far more than the rest (a start reads thousands of cached names).
bool singleUnitClusters(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 0x20 && u <= 0x7E) || (u >= 0xA0 && u <= 0x2FF) || (u >= 0x4E00 && u <= 0x9FFF))) return false;
    }
    return true;
}

}  // namespace

QString sanitizeDisplayName(const QString& text) {
    if (text.isEmpty()) return QString();
    if (singleUnitClusters(text)) return text.left(kMaxClusters).trimmed();
    return truncateClusters(stripUnsafe(text)).trimmed();
}

QString withoutInvisibleControls(const QString& text) {
    for (const QChar c : text)
        if (c.isSurrogate() || isUnsafeUnit(c.unicode())) return stripUnsafe(text);
    return text;
}

std::optional<QString> sanitizeDisplayNameOrNull(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return sanitizeDisplayName(*text);
}

}  // namespace ostrel
