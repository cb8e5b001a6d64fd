/*
 * Holds the composer layout of one user and mirrors it to a preference whose key includes the user
 * id. It starts with the default, so ensureLoaded has to run before the stored arrangement shows;
 * apply publishes a new layout and then writes it.
 */
#include "app/features/chat/logic/composer_layout_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/features/chat/logic/stored_json_object.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

ComposerLayoutNotifier::ComposerLayoutNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId)
    : Notifier(std::move(ref)), m_preferences(std::move(preferences)), m_userId(std::move(userId)) {}

void ComposerLayoutNotifier::ensureLoaded() {
    if (m_loaded) return;
    // Set before the checks, so a missing user, store or record is not tried again by this
    // instance.
    m_loaded = true;
    if (m_userId.isEmpty() || !m_preferences) return;
    const std::optional<Json> parsed = storedJsonObject(*m_preferences, prefsKey());
    if (!parsed) return;
    setState(ComposerLayout::fromJson(*parsed));
}

void ComposerLayoutNotifier::apply(const ComposerLayout& layout) {
    setState(layout);
    if (m_userId.isEmpty() || !m_preferences) return;
    m_preferences->setString(prefsKey(), dumpJsonString(layout.toJson()));
}

const NotifierProvider<ComposerLayoutNotifier> composerLayoutProvider{
    QStringLiteral("composerLayoutProvider"), [](Ref& ref) {
        // Both values are watched, so a change of either builds a new notifier, which needs its
        // own ensureLoaded call.
        return std::make_unique<ComposerLayoutNotifier>(ref, *ref.watch(preferencesStoreProvider),
                                                        *ref.watch(currentUserIdProvider));
    }};

}  // namespace ostrel
