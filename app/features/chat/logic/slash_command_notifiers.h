#pragma once

// The signed-in user's recently sent slash commands and pinned slash commands.
#include "app/features/chat/logic/slash_candidates.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QStringList>
#include <memory>

namespace ostrel {

class Preferences;

class SlashRecentsNotifier final : public Notifier<QList<SlashRecent>> {
public:
    static inline const QString keyBase = QStringLiteral("chat_slash_recents_v1");
    static constexpr int maxRecents = 20;

    SlashRecentsNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId);
    QString prefsKey() const { return keyBase + QLatin1Char('_') + m_userId; }

    void ensureLoaded();
    /// Puts `cmd` first (dropping its older entry) and keeps the newest 20.
    void record(const QString& cmd, qint64 atMs);

private:
    std::shared_ptr<Preferences> m_preferences;
    QString m_userId;
    bool m_loaded = false;
};

class SlashPinsNotifier final : public Notifier<QStringList> {
public:
    static inline const QString keyBase = QStringLiteral("chat_slash_pinned_v1");

    SlashPinsNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId);
    QString prefsKey() const { return keyBase + QLatin1Char('_') + m_userId; }

    void ensureLoaded();
    void pin(const QString& cmd);
    void unpin(const QString& cmd);
    void toggle(const QString& cmd);

private:
    void publishAndSave(QStringList next);

    std::shared_ptr<Preferences> m_preferences;
    QString m_userId;
    bool m_loaded = false;
};

/// Both rebuilt, empty and not loaded, whenever the signed-in user changes.
extern const NotifierProvider<SlashRecentsNotifier> slashRecentsProvider;
extern const NotifierProvider<SlashPinsNotifier> slashPinsProvider;

}  // namespace ostrel
