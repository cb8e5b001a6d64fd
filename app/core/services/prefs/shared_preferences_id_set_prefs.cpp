#include "app/core/services/prefs/shared_preferences_id_set_prefs.h"

#include "app/core/services/prefs/prefs_debug_line.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

namespace {

const QString kChatTag = QStringLiteral("chat_prefs");
const QString kBlockTag = QStringLiteral("user_block_prefs");
const QString kMomentTag = QStringLiteral("moment_prefs");

QSet<QString> loadIdSet(Preferences& preferences, const QString& key, const QString& tag) {
    try {
        if (!preferences.contains(key)) return {};
        const auto list = preferences.getStringList(key);
        if (!list) throw AppException(QStringLiteral("the stored value is not a list of strings"));
        return QSet<QString>(list->begin(), list->end());
    } catch (...) {
        printPrefsFailure(tag, QStringLiteral("load"), key, std::current_exception());
        return {};
    }
}

void saveIdSet(Preferences& preferences, const QString& key, const QSet<QString>& ids, const QString& tag) {
    try {
        preferences.setStringList(key, QStringList(ids.begin(), ids.end()));
    } catch (...) {
        printPrefsFailure(tag, QStringLiteral("save"), key, std::current_exception());
    }
}

// Coroutines take their arguments by value: the caller's references may be gone when they run.
QCoro::Task<QSet<QString>> loadTask(std::shared_ptr<Preferences> preferences, QString key, QString tag) {
    co_return loadIdSet(*preferences, key, tag);
}

QCoro::Task<void> saveTask(std::shared_ptr<Preferences> preferences, QString key, QSet<QString> ids, QString tag) {
    saveIdSet(*preferences, key, ids, tag);
    co_return;
}

}  // namespace

SharedPreferencesChatLocalPrefs::SharedPreferencesChatLocalPrefs(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QSet<QString>> SharedPreferencesChatLocalPrefs::loadPinned(const QString& userId) {
    return loadTask(m_preferences, pinnedPrefix + userId, kChatTag);
}
QCoro::Task<QSet<QString>> SharedPreferencesChatLocalPrefs::loadHidden(const QString& userId) {
    return loadTask(m_preferences, hiddenPrefix + userId, kChatTag);
}
QCoro::Task<QSet<QString>> SharedPreferencesChatLocalPrefs::loadMuted(const QString& userId) {
    return loadTask(m_preferences, mutedPrefix + userId, kChatTag);
}
QCoro::Task<QSet<QString>> SharedPreferencesChatLocalPrefs::loadDeleted(const QString& userId) {
    return loadTask(m_preferences, deletedPrefix + userId, kChatTag);
}
QCoro::Task<QSet<QString>> SharedPreferencesChatLocalPrefs::loadPurged(const QString& userId) {
    return loadTask(m_preferences, purgedPrefix + userId, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setPinned(const QString& userId, const QSet<QString>& ids) {
    return saveTask(m_preferences, pinnedPrefix + userId, ids, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setHidden(const QString& userId, const QSet<QString>& ids) {
    return saveTask(m_preferences, hiddenPrefix + userId, ids, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setMuted(const QString& userId, const QSet<QString>& ids) {
    return saveTask(m_preferences, mutedPrefix + userId, ids, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setDeleted(const QString& userId, const QSet<QString>& ids) {
    return saveTask(m_preferences, deletedPrefix + userId, ids, kChatTag);
}
QCoro::Task<void> SharedPreferencesChatLocalPrefs::setPurged(const QString& userId, const QSet<QString>& ids) {
    return saveTask(m_preferences, purgedPrefix + userId, ids, kChatTag);
}

SharedPreferencesUserBlockPrefs::SharedPreferencesUserBlockPrefs(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QSet<QString>> SharedPreferencesUserBlockPrefs::loadBlocked(const QString& userId) {
    return loadTask(m_preferences, blockedPrefix + userId, kBlockTag);
}
QCoro::Task<void> SharedPreferencesUserBlockPrefs::setBlocked(const QString& userId, const QSet<QString>& ids) {
    return saveTask(m_preferences, blockedPrefix + userId, ids, kBlockTag);
}

SharedPreferencesMomentAuthorPrefs::SharedPreferencesMomentAuthorPrefs(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QCoro::Task<QSet<QString>> SharedPreferencesMomentAuthorPrefs::loadIgnored(const QString& userId) {
    return loadTask(m_preferences, ignoredPrefix + userId, kMomentTag);
}
QCoro::Task<void> SharedPreferencesMomentAuthorPrefs::setIgnored(const QString& userId, const QSet<QString>& ids) {
    return saveTask(m_preferences, ignoredPrefix + userId, ids, kMomentTag);
}

}  // namespace ostrel
