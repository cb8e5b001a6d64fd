#include "app/features/chat/logic/slash_command_notifiers.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

SlashRecentsNotifier::SlashRecentsNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId)
    : Notifier(std::move(ref)), m_preferences(std::move(preferences)), m_userId(std::move(userId)) {}

void SlashRecentsNotifier::ensureLoaded() {
    if (m_loaded) return;
    m_loaded = true;
    if (m_userId.isEmpty() || !m_preferences) return;
    const QString stored = m_preferences->getString(prefsKey()).value_or(QString());
    const std::optional<Json> parsed = parseJson(stored.toUtf8());
    if (stored.isEmpty() || !parsed || !parsed->is_array()) return;
    QList<SlashRecent> recents;
    for (const Json& entry : *parsed)
        if (auto recent = SlashRecent::fromJson(entry)) recents.push_back(std::move(*recent));
    setState(std::move(recents));
}

void SlashRecentsNotifier::record(const QString& cmd, qint64 atMs) {
    if (m_userId.isEmpty() || cmd.isEmpty() || !m_preferences) return;
    ensureLoaded();
    QList<SlashRecent> next{SlashRecent{cmd, atMs}};
    for (const SlashRecent& recent : state())
        if (recent.cmd != cmd) next.push_back(recent);
    if (next.size() > maxRecents) next.resize(maxRecents);
    setState(next);
    Json array = Json::array();
    for (const SlashRecent& recent : next) array.push_back(recent.toJson());
    m_preferences->setString(prefsKey(), dumpJsonString(array));
}

SlashPinsNotifier::SlashPinsNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId)
    : Notifier(std::move(ref)), m_preferences(std::move(preferences)), m_userId(std::move(userId)) {}

void SlashPinsNotifier::ensureLoaded() {
    if (m_loaded) return;
    m_loaded = true;
    if (m_userId.isEmpty() || !m_preferences) return;
    if (auto stored = m_preferences->getStringList(prefsKey())) setState(std::move(*stored));
}

void SlashPinsNotifier::pin(const QString& cmd) {
    if (cmd.isEmpty() || m_userId.isEmpty() || !m_preferences) return;
    ensureLoaded();
    if (state().contains(cmd)) return;
    QStringList next = state();
    next.push_back(cmd);
    publishAndSave(std::move(next));
}

void SlashPinsNotifier::unpin(const QString& cmd) {
    if (m_userId.isEmpty() || !m_preferences) return;
    ensureLoaded();
    if (!state().contains(cmd)) return;
    QStringList next = state();
    next.removeAll(cmd);
    publishAndSave(std::move(next));
}

void SlashPinsNotifier::toggle(const QString& cmd) {
    ensureLoaded();
    if (state().contains(cmd)) {
        unpin(cmd);
    } else {
        pin(cmd);
    }
}

void SlashPinsNotifier::publishAndSave(QStringList next) {
    setState(next);
    m_preferences->setStringList(prefsKey(), next);
}

const NotifierProvider<SlashRecentsNotifier> slashRecentsProvider{
    QStringLiteral("slashRecentsProvider"), [](Ref& ref) {
        return std::make_unique<SlashRecentsNotifier>(ref, *ref.watch(preferencesStoreProvider),
                                                      *ref.watch(currentUserIdProvider));
    }};

const NotifierProvider<SlashPinsNotifier> slashPinsProvider{
    QStringLiteral("slashPinsProvider"), [](Ref& ref) {
        return std::make_unique<SlashPinsNotifier>(ref, *ref.watch(preferencesStoreProvider),
                                                   *ref.watch(currentUserIdProvider));
    }};

}  // namespace ostrel
