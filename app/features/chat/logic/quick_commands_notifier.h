#pragma once

// The signed-in user's quick commands, kept in the preferences on this device only.
#include "app/features/chat/logic/quick_command.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QList>
#include <memory>
#include <utility>

namespace ostrel {

class Preferences;

class QuickCommandsNotifier final : public Notifier<QList<QuickCommand>> {
public:
    static inline const QString listKeyBase = QStringLiteral("chat_quick_commands_v1");
    static inline const QString seededKeyBase = QStringLiteral("chat_quick_commands_seeded_v1");

    QuickCommandsNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId);

    QString prefsKey() const { return listKeyBase + QLatin1Char('_') + m_userId; }
    QString seededKey() const { return seededKeyBase + QLatin1Char('_') + m_userId; }

    /// Reads the list once per store (moving an older installation's device-wide list over first).
    void ensureLoaded();
    void add(const std::optional<QString>& content, const std::optional<QString>& conversationKey, const QString& name,
             QuickCommandScope scope = QuickCommandScope::all);
    /// Changes the command with `id` in place; without a new key it keeps its old one.
    void update(const QString& id, const std::optional<QString>& content, const std::optional<QString>& conversationKey,
                const QString& name, QuickCommandScope scope);
    void remove(const QString& id);
    /// Moves the command at `from` to `to` (clamped), positions in the full list.
    void reorder(int from, int to);
    /// Offers the defaults (name, content) once per user, and only to a user without commands.
    void seedIfNeeded(const QList<std::pair<QString, std::optional<QString>>>& defaults);

private:
    void migrateLegacy();
    void publishAndSave(QList<QuickCommand> next);

    std::shared_ptr<Preferences> m_preferences;
    QString m_userId;
    bool m_loaded = false;
};

/// The six defaults the chat room and the quick-command popover seed with, in the active language.
QList<std::pair<QString, std::optional<QString>>> defaultQuickCommands();

/// Rebuilt, empty and not loaded, whenever the signed-in user changes.
extern const NotifierProvider<QuickCommandsNotifier> quickCommandsProvider;

}  // namespace ostrel
