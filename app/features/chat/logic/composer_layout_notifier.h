#pragma once

// The signed-in user's composer layout.
#include "app/features/chat/logic/composer_layout.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <memory>

namespace ostrel {

class Preferences;

class ComposerLayoutNotifier final : public Notifier<ComposerLayout> {
public:
    static inline const QString keyBase = QStringLiteral("chat_composer_layout_v1");

    ComposerLayoutNotifier(Ref ref, std::shared_ptr<Preferences> preferences, QString userId);
    QString prefsKey() const { return keyBase + QLatin1Char('_') + m_userId; }

    /// Reads the stored layout once; an unreadable one leaves the default.
    void ensureLoaded();
    /// Publishes `layout` and stores it (only while someone is signed in).
    void apply(const ComposerLayout& layout);

private:
    std::shared_ptr<Preferences> m_preferences;
    QString m_userId;
    bool m_loaded = false;
};

/// Rebuilt with the default layout, not loaded, whenever the signed-in user changes.
extern const NotifierProvider<ComposerLayoutNotifier> composerLayoutProvider;

}  // namespace ostrel
