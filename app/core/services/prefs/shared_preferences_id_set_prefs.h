/*
 * Declares the preference-backed versions of three storage interfaces: ordered chat id lists,
 * blocked users and ignored moment authors. They work alike: a load reads one key, a setter
 * replaces the whole value under one key, and no call has to come before another. Each object
 * holds only a shared pointer to the preferences.
 */
#pragma once

// The per-user id sets on the application's preference store: each set is a string list under
// its prefix followed directly by the user's id, so two accounts on one device never see each
// other's choices. The stores keep no state of their own.
#include "app/core/services/prefs/chat_local_prefs.h"
#include "app/core/services/prefs/moment_author_prefs.h"

#include <memory>

namespace ostrel {

// Enough for the shared pointers below; the full type is needed only where the preferences are
// called.
class Preferences;

class SharedPreferencesChatLocalPrefs final : public ChatLocalPrefs {
public:
    // These prefixes are part of the stored keys: after a change to one, lists saved under the old
    // key are no longer found. They must also differ from each other, or two sets of one user
    // would share a key.
    static inline const QString deletedPrefix = QStringLiteral("chat_deleted_ids:");
    static inline const QString purgedPrefix = QStringLiteral("chat_purged_ids:");
    static inline const QString hiddenPrefix = QStringLiteral("chat_hidden_ids:");
    static inline const QString mutedPrefix = QStringLiteral("chat_muted_ids:");
    static inline const QString pinnedPrefix = QStringLiteral("chat_pinned_ids:");

    explicit SharedPreferencesChatLocalPrefs(std::shared_ptr<Preferences> preferences);

    QCoro::Task<QStringList> loadPinned(const QString& userId) override;
    QCoro::Task<QStringList> loadHidden(const QString& userId) override;
    QCoro::Task<QStringList> loadMuted(const QString& userId) override;
    QCoro::Task<QStringList> loadDeleted(const QString& userId) override;
    QCoro::Task<QStringList> loadPurged(const QString& userId) override;
    QCoro::Task<void> setPinned(const QString& userId, const QStringList& ids) override;
    QCoro::Task<void> setHidden(const QString& userId, const QStringList& ids) override;
    QCoro::Task<void> setMuted(const QString& userId, const QStringList& ids) override;
    QCoro::Task<void> setDeleted(const QString& userId, const QStringList& ids) override;
    QCoro::Task<void> setPurged(const QString& userId, const QStringList& ids) override;

private:
    // The tasks take their own copy of this pointer, so one may outlive the store that started it.
    std::shared_ptr<Preferences> m_preferences;
};

class SharedPreferencesUserBlockPrefs final : public UserBlockPrefs {
public:
    // Also part of a stored key, so it has to stay as it is for saved block lists to load.
    static inline const QString blockedPrefix = QStringLiteral("blocked_user_ids:");

    explicit SharedPreferencesUserBlockPrefs(std::shared_ptr<Preferences> preferences);

    QCoro::Task<QSet<QString>> loadBlocked(const QString& userId) override;
    QCoro::Task<void> setBlocked(const QString& userId, const QSet<QString>& ids) override;

private:
    std::shared_ptr<Preferences> m_preferences;
};

class SharedPreferencesMomentAuthorPrefs final : public MomentAuthorPrefs {
public:
    static inline const QString ignoredPrefix = QStringLiteral("moment_ignored_ids:");

    explicit SharedPreferencesMomentAuthorPrefs(std::shared_ptr<Preferences> preferences);

    QCoro::Task<QSet<QString>> loadIgnored(const QString& userId) override;
    // Takes the complete set, not a change to it.
    QCoro::Task<void> setIgnored(const QString& userId, const QSet<QString>& ids) override;

private:
    std::shared_ptr<Preferences> m_preferences;
};

}  // namespace ostrel
