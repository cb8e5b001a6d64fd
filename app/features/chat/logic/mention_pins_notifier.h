#pragma once

// Members the user pinned to the top of a chat's mention picker, per signed-in user.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>

namespace ostrel {

class Preferences;

/// Conversation id → pinned user ids in pin order; a conversation without pins has no entry.
using MentionPins = QMap<QString, QStringList>;

class MentionPinsNotifier final : public Notifier<MentionPins> {
public:
    static inline const QString keyPrefix = QStringLiteral("chat_mention_pinned_v1");

    MentionPinsNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId);

    QString prefsKey() const { return keyPrefix + QLatin1Char('_') + m_userId; }

    /// Reads the stored pins once per notifier; pin and unpin call it themselves.
    void ensureLoaded();
    /// The state as it is now: reading does not load.
    QStringList pinsFor(const QString& chatId) const { return state().value(chatId); }
    bool isPinned(const QString& chatId, const QString& userId) const { return pinsFor(chatId).contains(userId); }

    void pin(const QString& chatId, const QString& userId);
    void unpin(const QString& chatId, const QString& userId);
    void toggle(const QString& chatId, const QString& userId);

private:
    void save(MentionPins next);

    std::shared_ptr<Preferences> m_preferences;
    QString m_userId;
    bool m_loaded = false;
};

/// Rebuilt, empty and not loaded, whenever the signed-in user changes.
extern const NotifierProvider<MentionPinsNotifier> mentionPinsProvider;

/// The pinned candidates first, in pin order (each present pinned id once), then the others in
/// their original order.
template <typename T>
QList<T> orderPinnedFirst(const QList<T>& candidates, const std::function<QString(const T&)>& userIdOf,
                          const QStringList& pinnedIds) {
    if (pinnedIds.isEmpty()) return candidates;
    QHash<QString, qsizetype> byId;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QString id = userIdOf(candidates[i]);
        if (!byId.contains(id)) byId.insert(id, i);
    }
    QList<T> ordered;
    QSet<qsizetype> taken;
    for (const QString& id : pinnedIds) {
        const auto it = byId.constFind(id);
        if (it == byId.constEnd() || taken.contains(*it)) continue;
        taken.insert(*it);
        ordered.push_back(candidates[*it]);
    }
    for (qsizetype i = 0; i < candidates.size(); ++i)
        if (!taken.contains(i)) ordered.push_back(candidates[i]);
    return ordered;
}

}  // namespace ostrel
