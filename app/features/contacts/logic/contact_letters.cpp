#include "app/features/contacts/logic/contact_letters.h"

#include <QHash>
#include <algorithm>
#include <optional>
#include <utility>

namespace ostrel {

namespace {

const QString kOtherLetter = QStringLiteral("#");

bool isCjkUnifiedIdeograph(char32_t codePoint) { return codePoint >= 0x4E00 && codePoint <= 0x9FFF; }

/// Pinyin for the sort key: a character the rules have no reading for becomes "#".
QString sortablePinyin(const QString& pinyin) {
    QString out;
    for (char32_t cp : pinyin.toUcs4()) out += isHanCodePoint(cp) ? kOtherLetter : QString::fromUcs4(&cp, 1);
    return out;
}

/// A run of Chinese characters as toneless pinyin syllables joined together; a character the
/// rules have no reading for becomes "#".
QString pinyinOfHanRun(const QString& run) {
    const std::optional<QStringList> syllables = hanPinyinSyllables(run);
    if (!syllables) return QString(run.toUcs4().size(), u'#');
    QString joined;
    for (const QString& syllable : *syllables) joined += sortablePinyin(syllable);
    return joined;
}

char32_t firstCodePoint(const QString& name) {
    const QChar first = name.front();
    if (first.isHighSurrogate() && name.size() > 1 && name.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, name.at(1));
    return first.unicode();
}

bool isAsciiLetter(char32_t cp) { return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z'); }

}  // namespace

QString firstLetterFor(const QString& name) {
    if (name.isEmpty()) return kOtherLetter;
    const char32_t first = firstCodePoint(name);
    if (isAsciiLetter(first)) return QString(QChar(first)).toUpper();
    if (!isCjkUnifiedIdeograph(first)) return kOtherLetter;
    const QString pinyin = pinyinOfHanRun(QString::fromUcs4(&first, 1));
    if (pinyin.isEmpty()) return kOtherLetter;
    const char32_t initial = pinyin.front().unicode();
    return isAsciiLetter(initial) ? QString(QChar(initial)).toUpper() : kOtherLetter;
}

QString pinyinSortKey(const QString& name) {
    if (name.isEmpty()) return {};
    if (!isCjkUnifiedIdeograph(firstCodePoint(name))) return name.toLower();
    QString key;
    QString hanRun;
    for (char32_t cp : name.toUcs4()) {
        if (isHanCodePoint(cp)) {
            hanRun += QString::fromUcs4(&cp, 1);
            continue;
        }
        if (!hanRun.isEmpty()) key += pinyinOfHanRun(std::exchange(hanRun, {}));
        key += QString::fromUcs4(&cp, 1);
    }
    if (!hanRun.isEmpty()) key += pinyinOfHanRun(hanRun);
    return key.toLower();
}

int compareLetterGroup(const QString& a, const QString& b) {
    if (a == b) return 0;
    if (a == kOtherLetter) return 1;
    if (b == kOtherLetter) return -1;
    return QString::compare(a, b);
}

ContactNameKeys contactNameKeysFor(const QString& name) {
    // The sort key is read off the search keys' pinyin, so each run of Chinese characters is
    // transliterated once for both: this is what a long list spends its time on.
    ContactNameKeys keys{.letter = firstLetterFor(name), .sortKey = {}, .search = searchKeysFor(name)};
    keys.sortKey = !name.isEmpty() && isCjkUnifiedIdeograph(firstCodePoint(name)) ? sortablePinyin(keys.search.pinyin)
                                                                                   : name.toLower();
    return keys;
}

QList<ContactLetterGroup> groupContactsByLetter(const QList<Friendship>& friends,
                                                const std::function<ContactNameKeys(const QString&)>& keysFor) {
    struct Keyed {
        ContactNameKeys keys;
        const Friendship* contact;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(friends.size()));
    for (const Friendship& f : friends) keyed.push_back({keysFor(f.displayName()), &f});
    // Equal keys (the same name, or names that read alike) are ordered by name and id, so rows
    // keep their places between loads and a range selection covers the same contacts.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (const int c = QString::compare(a.keys.sortKey, b.keys.sortKey)) return c < 0;
        if (const int c = QString::compare(a.contact->displayName(), b.contact->displayName())) return c < 0;
        return a.contact->id < b.contact->id;
    });
    QList<ContactLetterGroup> groups;
    QHash<QString, qsizetype> groupIndex;
    for (const Keyed& k : keyed) {
        auto it = groupIndex.constFind(k.keys.letter);
        if (it == groupIndex.constEnd()) {
            it = groupIndex.insert(k.keys.letter, groups.size());
            groups.append({k.keys.letter, {}});
        }
        groups[*it].contacts.append(*k.contact);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const ContactLetterGroup& a, const ContactLetterGroup& b) {
        return compareLetterGroup(a.letter, b.letter) < 0;
    });
    return groups;
}

}  // namespace ostrel
