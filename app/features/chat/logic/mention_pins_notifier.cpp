/*
 * Holds the signed-in user's pinned members per chat as notifier state and mirrors it to
 * preferences as one JSON object. Changes load the stored pins first, edit a copy of the map, then
 * publish and store the whole of it. The preference key contains the user id, so accounts on one
 * device keep separate pins.
 */
#include "app/features/chat/logic/mention_pins_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/features/chat/logic/stored_json_object.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

MentionPinsNotifier::MentionPinsNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId)
    : Notifier(std::move(ref)), m_preferences(std::move(preferences)), m_userId(std::move(userId)) {}

void MentionPinsNotifier::ensureLoaded() {
    if (m_loaded) return;
    // Set before reading, so missing or unreadable data is not parsed again on each call.
    m_loaded = true;
    if (m_userId.isEmpty() || !m_preferences) return;
    const std::optional<Json> parsed = storedJsonObject(*m_preferences, prefsKey());
    if (!parsed) return;
    MentionPins pins;
    for (const auto& [chatId, value] : parsed->items()) {
        // Damaged entries are skipped one by one: a value that is no array drops that chat, a
        // non-string element only itself.
        if (!value.is_array()) continue;
        QStringList ids;
        for (const Json& element : value)
            if (element.is_string()) ids.push_back(element.get<QString>());
        pins.insert(QString::fromStdString(chatId), ids);
    }
    setState(std::move(pins));
}

void MentionPinsNotifier::pin(const QString& chatId, const QString& userId) {
    if (m_userId.isEmpty() || chatId.isEmpty() || userId.isEmpty()) return;
    // Must come before the check and the copy: `save` overwrites the stored object, so an edit on
    // a state not yet loaded would erase the other chats' pins.
    ensureLoaded();
    if (isPinned(chatId, userId)) return;
    MentionPins next = state();
    next[chatId].push_back(userId);
    save(std::move(next));
}

void MentionPinsNotifier::unpin(const QString& chatId, const QString& userId) {
    if (m_userId.isEmpty() || chatId.isEmpty() || userId.isEmpty()) return;
    ensureLoaded();
    if (!isPinned(chatId, userId)) return;
    MentionPins next = state();
    next[chatId].removeAll(userId);
    // Keeps the rule that a chat without pins has no entry, in the state and in the stored JSON.
    if (next[chatId].isEmpty()) next.remove(chatId);
    save(std::move(next));
}

void MentionPinsNotifier::toggle(const QString& chatId, const QString& userId) {
    if (isPinned(chatId, userId)) {
        unpin(chatId, userId);
    } else {
        pin(chatId, userId);
    }
}

void MentionPinsNotifier::save(MentionPins next) {
    setState(next);
    Json object = Json::object();
    for (auto it = next.cbegin(); it != next.cend(); ++it) object[it.key().toStdString()] = it.value();
    m_preferences->setString(prefsKey(), dumpJsonString(object));
}

const NotifierProvider<MentionPinsNotifier> mentionPinsProvider{
    QStringLiteral("mentionPinsProvider"), [](Ref& ref) {
        return std::make_unique<MentionPinsNotifier>(ref, *ref.watch(preferencesStoreProvider),
                                                     *ref.watch(currentUserIdProvider));
    }};

}  // namespace ostrel
