/*
 * Builds a visible text field, binds it to a mention controller, and lets a test drive it with
 * simulated keys. Data members initialise in declaration order, so the folder, scheduler and
 * preferences exist before the container that overrides its providers with them. The constructor
 * body then sets the signed-in user, lays out the field, binds it and gives it focus. `type` and
 * `press` send keys to the field and run four frames before the test looks.
 */
#pragma once

// A shown window with a composer field bound to its text model, on a container with preferences
// in a temporary folder, fake time, the widget kit's services, a group "g1" of four members
// (one of them the signed-in user) and their profiles.
#include "app/core/models/user.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/chat/presentation/composer_text_binding.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/main/app_overrides.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QHash>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

namespace ostrel::test {

inline ConversationDetails groupOfFour() {
    ConversationDetails details;
    details.id = QStringLiteral("g1");
    details.type = QStringLiteral("group");
    for (const char* id : {"me", "u1", "u2", "u3"}) details.participants.append({QString::fromUtf8(id)});
    // Index 3 is "u3", as the ids are appended in the order me, u1, u2, u3. Its nickname differs
    // from the profile name "Cara", so a test can tell which one is used.
    details.participants[3].groupNickname = QStringLiteral("Cara the Agent");
    return details;
}

struct ComposerWindow {
    // Must stay above `preferences`, whose initialiser asks this folder for a file path.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    QHash<QString, SessionPeer> peers{
        {"u1", {"u1", "Ann", "", "human"}}, {"u2", {"u2", "Bob", "", "human"}}, {"u3", {"u3", "Cara", "", "agent"}}};
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(conversationDetailsProvider.overrideWith(
            [](Ref, QString) -> QCoro::Task<ConversationDetails> { co_return groupOfFour(); }));
        // An id without an entry in `peers`, such as "me", yields a default-constructed profile.
        overrides.push_back(userPeerProvider.overrideWith([this](Ref, QString id) -> QCoro::Task<SessionPeer> {
            co_return peers.value(id);
        }));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // A child of the window, which deletes it and the field inside it; both pointers dangle once
    // `window` is reset.
    QWidget* composerBox = new QWidget(window.get());
    QPlainTextEdit* field = new QPlainTextEdit(composerBox);
    MentionTextEditingController text;
    ComposerTextBinding* binding = nullptr;

    explicit ComposerWindow(QSize size = {720, 480}) {
        motion::setReducedMotion(true);
        setCurrentUserId(container, QStringLiteral("me"));
        auto* layout = new QVBoxLayout(window.get());
        layout->addStretch(1);
        layout->addWidget(composerBox);
        auto* box = new QVBoxLayout(composerBox);
        box->addWidget(field);
        field->setFixedHeight(80);
        binding = ComposerTextBinding::bind(field, text, *scheduler);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
        field->setFocus();
        frames(1);
    }
    ~ComposerWindow() {
        // Without this reset `text`, declared after the window, would be destroyed while the field
        // bound to it still existed.
        window.reset();
        motion::setReducedMotion(false);
    }

    void type(const QString& keys) {
        QTest::keyClicks(field, keys);
        frames(4);
    }
    void press(Qt::Key key) {
        QTest::keyClick(field, key);
        frames(4);
    }
};

}  // namespace ostrel::test
