/*
 * Stores a user's pinned and recent Glimlets and the agent order in the preferences, each under
 * its own key per user. An entry list is a list of strings with one JSON object in each, and a
 * change reads the list, alters it and writes it back whole. The methods are coroutines that never
 * wait, so each such sequence runs through without another coroutine getting in between on the
 * same thread. Errors of the preferences are caught and logged here, so callers get an empty list
 * or a normal return instead of an exception.
 */
#include "app/core/services/glimlet/glimlet_entry_store.h"

#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

#include <QDebug>

namespace ostrel {

namespace {

void logGlimletPrefsFailure(const QString& what, const QString& error) {
    qWarning().noquote() << "[glimlet_prefs]" << what + QStringLiteral(" failed: ") + error;
}

}  // namespace

SharedPreferencesGlimletEntryStore::SharedPreferencesGlimletEntryStore(std::shared_ptr<Preferences> preferences,
                                                                       std::shared_ptr<Scheduler> scheduler)
    : m_preferences(std::move(preferences)), m_scheduler(std::move(scheduler)) {}

// A missing key is the normal case of a new user and gives an empty list without a log line; a
// value of another type is logged.
QList<GlimletEntry> SharedPreferencesGlimletEntryStore::readList(const QString& key) const {
    QList<GlimletEntry> entries;
    try {
        if (!m_preferences->contains(key)) return entries;
        const std::optional<QStringList> texts = m_preferences->getStringList(key);
        if (!texts) {
            logGlimletPrefsFailure(QStringLiteral("load ") + key, QStringLiteral("not a list of strings"));
            return entries;
        }
        for (const QString& text : *texts) {
            // An element that does not decode is skipped on its own; the rest still load.
            const std::optional<Json> json = parseJsonObject(text.toUtf8());
            if (!json) continue;
            if (std::optional<GlimletEntry> entry = GlimletEntry::fromJson(*json)) entries.append(std::move(*entry));
        }
    } catch (...) {
        logGlimletPrefsFailure(QStringLiteral("load ") + key, describeException(std::current_exception()));
        // Returns an empty list rather than the entries decoded before the error, so a caller
        // never takes part of a list for the whole.
        return {};
    }
    return entries;
}

// A failed write is logged and the caller goes on, so what it returns afterwards can be ahead of
// what is stored.
void SharedPreferencesGlimletEntryStore::writeList(const QString& key, const QList<GlimletEntry>& entries) {
    try {
        QStringList texts;
        texts.reserve(entries.size());
        for (const GlimletEntry& entry : entries) texts.append(dumpJsonString(entry.toJson()));
        m_preferences->setStringList(key, texts);
    } catch (...) {
        logGlimletPrefsFailure(QStringLiteral("save ") + key, describeException(std::current_exception()));
    }
}

QList<GlimletEntry> SharedPreferencesGlimletEntryStore::prunedRecent(const QString& userId) {
    const QString key = recentKey(userId);
    const QList<GlimletEntry> stored = readList(key);
    QList<GlimletEntry> kept = pruneRecent(stored, m_scheduler->nowMs());
    // Pruning only takes entries away, so equal sizes mean an unchanged list and no write is
    // needed. Of five entries with one 31 days old, four are written back.
    if (kept.size() != stored.size()) writeList(key, kept);
    return kept;
}

// Pinned entries have no age limit, so they are read without pruning.
QCoro::Task<QList<GlimletEntry>> SharedPreferencesGlimletEntryStore::loadPinned(QString userId) {
    co_return readList(pinnedKey(userId));
}

QCoro::Task<QList<GlimletEntry>> SharedPreferencesGlimletEntryStore::loadRecent(QString userId) {
    co_return prunedRecent(userId);
}

// Expired entries are dropped before the new one goes in, so they are not written back behind it.
// With eight stored, two of them expired, and a new host, six are written first and then seven.
// The list returned is the one the launcher state takes over.
QCoro::Task<QList<GlimletEntry>> SharedPreferencesGlimletEntryStore::recordOpened(QString userId, GlimletEntry entry) {
    QList<GlimletEntry> recent = bumpRecent(prunedRecent(userId), entry);
    writeList(recentKey(userId), recent);
    co_return recent;
}

// Removes the host from both lists, since it can be pinned and recent at once; a host in neither
// leaves their entries as they were.
QCoro::Task<void> SharedPreferencesGlimletEntryStore::removeByHost(QString userId, QString host) {
    writeList(recentKey(userId), removeHosts(readList(recentKey(userId)), {host}));
    writeList(pinnedKey(userId), removePinnedByHost(readList(pinnedKey(userId)), host));
    co_return;
}

QCoro::Task<void> SharedPreferencesGlimletEntryStore::updateEntry(QString userId, GlimletEntry entry) {
    for (const QString& key : {recentKey(userId), pinnedKey(userId)}) {
        const QList<GlimletEntry> stored = readList(key);
        // A list without the host is not written, so an update neither adds the entry nor creates
        // a key that did not exist.
        const bool holdsHost = std::any_of(stored.begin(), stored.end(),
                                           [&entry](const GlimletEntry& element) { return element.host == entry.host; });
        if (holdsHost) writeList(key, replaceEntry(stored, entry));
    }
    co_return;
}

QCoro::Task<QStringList> SharedPreferencesGlimletEntryStore::loadDesktopAgentOrder(QString userId) {
    try {
        // No stored order is normal and becomes an empty list without a log line; an exception is
        // logged and ends in the empty list below.
        co_return m_preferences->getStringList(agentOrderKey(userId)).value_or(QStringList());
    } catch (...) {
        qWarning().noquote() << "[glimlet_prefs] loadDesktopAgentOrder failed:"
                             << describeException(std::current_exception());
    }
    co_return QStringList();
}

// Replaces the stored order as a whole. A failure is only logged, so GlimletDesktopOrder keeps
// showing the new order, and the next load returns whatever the preferences hold.
QCoro::Task<void> SharedPreferencesGlimletEntryStore::saveDesktopAgentOrder(QString userId, QStringList order) {
    try {
        m_preferences->setStringList(agentOrderKey(userId), order);
    } catch (...) {
        qWarning().noquote() << "[glimlet_prefs] saveDesktopAgentOrder failed:"
                             << describeException(std::current_exception());
    }
    co_return;
}

}  // namespace ostrel
