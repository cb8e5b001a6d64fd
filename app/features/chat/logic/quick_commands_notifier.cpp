#include "app/features/chat/logic/quick_commands_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/logging/logger.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/l10n/app_localizations.h"

#include <algorithm>

namespace ostrel {

namespace {

const Logger& log() {
    static const Logger logger(QStringLiteral("chat.quick_commands"));
    return logger;
}

}  // namespace

QuickCommandsNotifier::QuickCommandsNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId)
    : Notifier(std::move(ref)), m_preferences(std::move(preferences)), m_userId(std::move(userId)) {}

void QuickCommandsNotifier::ensureLoaded() {
    if (m_loaded) return;
    m_loaded = true;
    if (m_userId.isEmpty() || !m_preferences) return;
    migrateLegacy();
    const QString stored = m_preferences->getString(prefsKey()).value_or(QString());
    if (stored.isEmpty()) return;
    const std::optional<Json> parsed = parseJson(stored.toUtf8());
    if (!parsed) {
        // The mark is set already: a broken list is not read again while this store lives.
        log().w(QStringLiteral("stored quick commands are not JSON"));
        return;
    }
    setState(quickCommandsFromJson(*parsed));
}

void QuickCommandsNotifier::migrateLegacy() {
    if (m_preferences->contains(prefsKey()) || m_preferences->contains(seededKey())) return;
    const bool hasList = m_preferences->contains(listKeyBase);
    const bool hasSeeded = m_preferences->contains(seededKeyBase);
    if (!hasList && !hasSeeded) return;
    const QString legacy = m_preferences->getString(listKeyBase).value_or(QString());
    if (!legacy.isEmpty()) {
        QList<QuickCommand> commands = quickCommandsFromJson(parseJson(legacy.toUtf8()).value_or(Json()));
        for (QuickCommand& command : commands)
            if (command.name.startsWith(QLatin1Char('/'))) command.scope = QuickCommandScope::agents;
        m_preferences->setString(prefsKey(), dumpJsonString(quickCommandsToJson(commands)));
    }
    if (const std::optional<bool> seeded = m_preferences->getBool(seededKeyBase)) {
        m_preferences->setBool(seededKey(), *seeded);
    }
    m_preferences->remove(listKeyBase);
    m_preferences->remove(seededKeyBase);
}

void QuickCommandsNotifier::add(const std::optional<QString>& content, const std::optional<QString>& conversationKey,
                                const QString& name, QuickCommandScope scope) {
    ensureLoaded();
    QList<QuickCommand> next = state();
    next.push_back(QuickCommand::create(name, content, scope, conversationKey));
    publishAndSave(std::move(next));
}

void QuickCommandsNotifier::update(const QString& id, const std::optional<QString>& content,
                                   const std::optional<QString>& conversationKey, const QString& name,
                                   QuickCommandScope scope) {
    ensureLoaded();
    QList<QuickCommand> next = state();
    for (QuickCommand& command : next) {
        if (command.id != id) continue;
        command = QuickCommand{command.id, name, content, scope, conversationKey ? conversationKey : command.conv}
                      .normalized();
        break;
    }
    publishAndSave(std::move(next));
}

void QuickCommandsNotifier::remove(const QString& id) {
    ensureLoaded();
    QList<QuickCommand> next = state();
    next.removeIf([&id](const QuickCommand& command) { return command.id == id; });
    publishAndSave(std::move(next));
}

void QuickCommandsNotifier::reorder(int from, int to) {
    ensureLoaded();
    if (from < 0 || from >= state().size()) return;
    QList<QuickCommand> next = state();
    const QuickCommand moved = next.takeAt(from);
    next.insert(std::clamp(to, 0, int(next.size())), moved);
    publishAndSave(std::move(next));
}

void QuickCommandsNotifier::seedIfNeeded(const QList<std::pair<QString, std::optional<QString>>>& defaults) {
    ensureLoaded();
    if (m_userId.isEmpty() || !m_preferences) return;
    if (m_preferences->getBool(seededKey()).value_or(false)) return;
    m_preferences->setBool(seededKey(), true);
    if (!state().isEmpty()) return;
    QList<QuickCommand> seeded;
    for (const auto& [name, content] : defaults)
        seeded.push_back(QuickCommand::create(name, content, QuickCommandScope::agents, std::nullopt));
    publishAndSave(std::move(seeded));
}

void QuickCommandsNotifier::publishAndSave(QList<QuickCommand> next) {
    setState(next);
    if (m_userId.isEmpty() || !m_preferences) return;
    m_preferences->setString(prefsKey(), dumpJsonString(quickCommandsToJson(next)));
}

QList<std::pair<QString, std::optional<QString>>> defaultQuickCommands() {
    const AppLocalizations& texts = activeAppLocalizations();
    return {{QStringLiteral("/new"), std::nullopt},
            {QStringLiteral("/stop"), std::nullopt},
            {QStringLiteral("/restart"), std::nullopt},
            {QStringLiteral("/help"), std::nullopt},
            {texts.chatQuickCommandSeedGlimlet(), std::nullopt},
            {texts.chatQuickCommandSeedSummarize(), std::nullopt}};
}

const NotifierProvider<QuickCommandsNotifier> quickCommandsProvider{
    QStringLiteral("quickCommandsProvider"), [](Ref& ref) {
        return std::make_unique<QuickCommandsNotifier>(ref, *ref.watch(preferencesStoreProvider),
                                                       *ref.watch(currentUserIdProvider));
    }};

}  // namespace ostrel
