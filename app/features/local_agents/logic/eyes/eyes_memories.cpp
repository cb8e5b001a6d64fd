/*
 * Keeps two small lists of strings in the preferences: the keys of sites to render signed in, and
 * the doors opened, each as "host|milliseconds". Every update reads the whole list, changes it and
 * writes it back. Loading and updating catch their own errors, log them and fall back to an empty
 * result or no change, so callers never see a storage failure.
 */
#include "app/features/local_agents/logic/eyes/eyes_memories.h"

#include "app/framework/errors/app_exception.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/clock.h"

#include <QDebug>
#include <algorithm>
#include <optional>

namespace ostrel {

namespace {

// Call this only from inside a catch block, since it describes the exception currently being
// handled.
void logEyesMemoryFailure(const char* what) {
    qDebug().noquote() << QStringLiteral("[eyes] %1 failed: %2")
                              .arg(QLatin1String(what), describeException(std::current_exception()));
}

/// The stored list; an absent key is an empty list, a value of another kind an error.
QStringList readEyesList(const std::shared_ptr<Preferences>& preferences, const QString& key) {
    if (!preferences) throw AppException(QStringLiteral("no preferences store"));
    if (!preferences->contains(key)) return {};
    std::optional<QStringList> list = preferences->getStringList(key);
    if (!list) throw AppException(QStringLiteral("the stored value is not a list of strings"));
    return *list;
}

struct ParsedDoorEntry {
    QString host;
    qint64 openedAtMs = 0;
};

// Splits "host|ms" and returns none for anything malformed. Negative times are accepted: "x|-5"
// gives x and -5, while "x|" and "x|-" are refused.
std::optional<ParsedDoorEntry> parseDoorEntry(const QString& entry) {
    // Splitting at the last bar keeps a host that itself contains one whole: "a|b|5" gives "a|b"
    // and 5. A position of 0 means an empty host and -1 means no bar; both are refused.
    const qsizetype bar = entry.lastIndexOf(QLatin1Char('|'));
    if (bar <= 0) return std::nullopt;
    const QStringView digits = QStringView(entry).mid(bar + 1);
    const QStringView unsignedPart = digits.startsWith(QLatin1Char('-')) ? digits.mid(1) : digits;
    // Checked by hand because toLongLong also accepts a plus sign and surrounding spaces, and
    // isDigit alone would admit non-ASCII digits.
    if (unsignedPart.isEmpty() ||
        !std::all_of(unsignedPart.begin(), unsignedPart.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return std::nullopt;
    // The digits may still exceed the range of qint64; ok is then false and the entry counts as
    // malformed.
    bool ok = false;
    const qint64 ms = digits.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return ParsedDoorEntry{entry.left(bar), ms};
}

/// The entries without those of `host`; entries that do not parse stay.
QStringList doorEntriesWithout(const QStringList& entries, const QString& host) {
    QStringList kept;
    for (const QString& entry : entries) {
        const std::optional<ParsedDoorEntry> parsed = parseDoorEntry(entry);
        if (!parsed || parsed->host != host) kept << entry;
    }
    return kept;
}

}  // namespace

SharedPreferencesRenderMemory::SharedPreferencesRenderMemory(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QSet<QString> SharedPreferencesRenderMemory::hosts() const {
    try {
        const QStringList keys = readEyesList(m_preferences, preferenceKey);
        return QSet<QString>(keys.begin(), keys.end());
    } catch (...) {
        logEyesMemoryFailure("render memory load");
        return {};
    }
}

void SharedPreferencesRenderMemory::remember(const QString& key) {
    if (key.isEmpty()) return;
    try {
        // If the read throws, nothing is written, so a stored value of another kind is left as it
        // was.
        QStringList keys = readEyesList(m_preferences, preferenceKey);
        // A known key keeps its place and causes no write, so age in the list means first
        // insertion, not latest use.
        if (keys.contains(key)) return;
        keys << key;
        // New keys go to the end, so trimming from the front drops the oldest. A list one over
        // capacity loses exactly its first key.
        if (keys.size() > capacity) keys.remove(0, keys.size() - capacity);
        m_preferences->setStringList(preferenceKey, keys);
    } catch (...) {
        logEyesMemoryFailure("render memory write");
    }
}

SharedPreferencesDoorMemory::SharedPreferencesDoorMemory(std::shared_ptr<Preferences> preferences,
                                                         std::shared_ptr<const Clock> clock)
    : m_preferences(std::move(preferences)), m_clock(std::move(clock)) {}

void SharedPreferencesDoorMemory::remember(const QString& host) {
    if (host.isEmpty()) return;
    try {
        // Removing the host's earlier entry first leaves one entry per host, now carrying the
        // latest time.
        QStringList entries = doorEntriesWithout(readEyesList(m_preferences, preferenceKey), host);
        entries << host + QLatin1Char('|') + QString::number(m_clock->nowMs());
        m_preferences->setStringList(preferenceKey, entries);
    } catch (...) {
        logEyesMemoryFailure("door memory write");
    }
}

QList<OpenedDoor> SharedPreferencesDoorMemory::doors() const {
    try {
        QList<ParsedDoorEntry> parsed;
        for (const QString& entry : readEyesList(m_preferences, preferenceKey))
            if (std::optional<ParsedDoorEntry> door = parseDoorEntry(entry)) parsed << *door;
        // Newest first, with equal times ordered by host so the result does not depend on storage
        // order: a at 5, b at 9 and c at 5 come out as b, a, c.
        std::sort(parsed.begin(), parsed.end(), [](const ParsedDoorEntry& a, const ParsedDoorEntry& b) {
            return a.openedAtMs != b.openedAtMs ? a.openedAtMs > b.openedAtMs : a.host < b.host;
        });
        QList<OpenedDoor> doors;
        for (const ParsedDoorEntry& door : parsed)
            doors << OpenedDoor{door.host, QDateTime::fromMSecsSinceEpoch(door.openedAtMs)};
        return doors;
    } catch (...) {
        logEyesMemoryFailure("door memory load");
        return {};
    }
}

void SharedPreferencesDoorMemory::forget(const QString& host) {
    if (host.isEmpty()) return;
    try {
        const QStringList entries = readEyesList(m_preferences, preferenceKey);
        const QStringList kept = doorEntriesWithout(entries, host);
        // Entries are only ever removed here, so equal sizes mean the host was not stored and the
        // write can be skipped.
        if (kept.size() != entries.size()) m_preferences->setStringList(preferenceKey, kept);
    } catch (...) {
        logEyesMemoryFailure("door memory forget");
    }
}

}  // namespace ostrel
