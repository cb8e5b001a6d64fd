/*
 * Stores the chat, block and ignored-author id sets as string lists in the preferences. A public
 * method joins its prefix and the user id into a key and starts one of four small coroutines,
 * which call loadStoredIdList or saveStoredIdList. Those two helpers hold the failure handling:
 * they catch, print and carry on. Chat ids stay lists throughout because their order counts, while
 * blocked users and ignored authors are turned into sets on loading and back into lists on saving.
 */
#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"

#include "app/core/services/prefs/prefs_debug_line.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

namespace {

// The tags tell the stores apart in the debug line; the key printed with them tells which set
// failed.
const QString kChatTag = QStringLiteral("chat_prefs");
const QString kBlockTag = QStringLiteral("user_block_prefs");
const QString kMomentTag = QStringLiteral("moment_prefs");

/// The stored ids in their stored order, each once (where it first appears).
QStringList loadStoredIdList(Preferences& preferences, const QString& key, const QString& tag) {
    try {
        // Separates a set never saved, which is normal and not printed, from a value of the wrong
        // type, which throws below.
        if (!preferences.contains(key)) return {};
        auto list = preferences.getStringList(key);
        if (!list) throw AppException(QStringLiteral("the stored value is not a list of strings"));
        // Stored c3, c1, c3 comes back as c3, c1. Only loading does this; a save passes the list
        // on as it is given.
        list->removeDuplicates();
        return *list;
    } catch (...) {
        printPrefsFailure(tag, QStringLiteral("load"), key, std::current_exception());
        return {};
    }
}

// Replaces the whole list under the key. An empty list is written like any other, and the key is
// not removed.
void saveStoredIdList(Preferences& preferences, const QString& key, const QStringList& ids, const QString& tag) {
    try {
        preferences.setStringList(key, ids);
    } catch (...) {
        // Not rethrown, so awaiting the save ends normally even when nothing was stored.
        printPrefsFailure(tag, QStringLiteral("save"), key, std::current_exception());
    }
}

// Coroutines take their arguments by value: the caller's references may be gone when they run.
QCoro::Task<QStringList> loadIdListTask(std::shared_ptr<Preferences> preferences, QString key, QString tag) {
    // The coroutine's own shared pointer keeps the preferences alive until it ends, even if the
    // store object goes first.
    co_return loadStoredIdList(*preferences, key, tag);
}

QCoro::Task<void> saveIdListTask(std::shared_ptr<Preferences> preferences, QString key, QStringList ids, QString tag) {
    saveStoredIdList(*preferences, key, ids, tag);
    co_return;
}

QCoro::Task<QSet<QString>> loadIdSetTask(std::shared_ptr<Preferences> preferences, QString key, QString tag) {
    const QStringList ids = loadStoredIdList(*preferences, key, tag);
    // The stored order is lost here, which is why the chat sets use loadIdListTask.
    co_return QSet<QString>(ids.begin(), ids.end());
}

QCoro::Task<void> saveIdSetTask(std::shared_ptr<Preferences> preferences, QString key, QSet<QString> ids, QString tag) {
    // The list takes the set's hash order, so the same ids may be stored in a different order from
    // one save to the next. Nothing may rely on the order under these keys.
    saveStoredIdList(*preferences, key, QStringList(ids.begin(), ids.end()), tag);
    co_return;
}

}  // namespace

SharedPreferencesChatLocalPrefs::SharedPreferencesChatLocalPrefs(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

// For user "u1" the key is "chat_pinned_ids:u1"; the other chat sets differ only in the prefix.
QCoro::Task<QStringList> SharedPreferencesChatLocalPrefs::loadPinned(const QString& userId) {
    return loadIdListTask(m_preferences, pinnedPrefix + userId, kChatTag);
}
QCoro::Task<QStringList> SharedPreferencesChatLocalPrefs::loadHidden(const QString& userId) {
    return loadIdListTask(m_preferences, hiddenPrefix + userId, kChatTag);
}
QCoro::Task<QStringList> SharedPreferencesChatLocalPrefs::loadMuted(const QString& userId) {
    return loadIdListTask(m_preferences, mutedPrefix + userId, kChatTag);
}
QCoro::Task<QStringList> SharedPreferencesChatLocalPrefs::loadDeleted(const QString& userId) {
    return loadIdListTask(m_preferences, deletedPrefix + userId, kChatTag);
}
QCoro::Task<QStringList> SharedPreferencesChatLocalPrefs::loadPurged(const QString& userId) {
    return loadIdListTask(m_preferences, purgedPrefix + userId, kChatTag);
}
// Takes the full list in the order to keep. To add or drop one id, the caller passes the whole
// changed list.
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setPinned(const QString& userId, const QStringList& ids) {
    return saveIdListTask(m_preferences, pinnedPrefix + userId, ids, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setHidden(const QString& userId, const QStringList& ids) {
    return saveIdListTask(m_preferences, hiddenPrefix + userId, ids, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setMuted(const QString& userId, const QStringList& ids) {
    return saveIdListTask(m_preferences, mutedPrefix + userId, ids, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setDeleted(const QString& userId, const QStringList& ids) {
    // No cap is applied here: the list is stored at the length given, so limiting it is up to the
    // caller.
    return saveIdListTask(m_preferences, deletedPrefix + userId, ids, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setPurged(const QString& userId, const QStringList& ids) {
    return saveIdListTask(m_preferences, purgedPrefix + userId, ids, kChatTag);
}

SharedPreferencesUserBlockPrefs::SharedPreferencesUserBlockPrefs(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

// Missing, unreadable and empty lists all come back as the empty set, so the result does not show
// whether anything was ever saved.
QCoro::Task<QSet<QString>> SharedPreferencesUserBlockPrefs::loadBlocked(const QString& userId) {
    return loadIdSetTask(m_preferences, blockedPrefix + userId, kBlockTag);
}
QCoro::Task<void> SharedPreferencesUserBlockPrefs::setBlocked(const QString& userId, const QSet<QString>& ids) {
    return saveIdSetTask(m_preferences, blockedPrefix + userId, ids, kBlockTag);
}

SharedPreferencesMomentAuthorPrefs::SharedPreferencesMomentAuthorPrefs(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QSet<QString>> SharedPreferencesMomentAuthorPrefs::loadIgnored(const QString& userId) {
    return loadIdSetTask(m_preferences, ignoredPrefix + userId, kMomentTag);
}
// Replaces the user's whole ignored set; an author left out of ids is no longer ignored at the
// next load.
QCoro::Task<void> SharedPreferencesMomentAuthorPrefs::setIgnored(const QString& userId, const QSet<QString>& ids) {
    return saveIdSetTask(m_preferences, ignoredPrefix + userId, ids, kMomentTag);
}

}  // namespace ostrel
