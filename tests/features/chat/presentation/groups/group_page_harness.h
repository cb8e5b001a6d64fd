/*
 * Builds one signed-in test world: an in-process service with three accounts, a provider container
 * whose overrides point at it, and a shown window to push pages over. A test opens a page with
 * showInSheet, drives it through click, answerInput or answerConfirm, and uses waitFor when the
 * result depends on a request. It then checks the snacks, the dialog text or the service's own
 * store. The container, client and scheduler share one RestTestEnv, so the members' declaration
 * order matters.
 */
#pragma once

// The group pages against the stand-in service: three people who are friends, a REST client signed
// in as one of them, the kit's real sheets, dialogs and menus in a shown window, and recorded snacks.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/services/platform/image_picker.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/root_page_navigator.h"
#include "service/accounts/dev_accounts.h"
#include "service/conversations/conversation_store.h"
#include "service/social/friendship_store.h"
#include "service/store/service_store.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/features/chat/presentation/groups/group_page_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {

/// The system picker's answer, set by the test; none until then (as a cancelled picker).
class ScriptedImagePicker final : public ImagePicker {
public:
    // The answer is copied, not consumed, so picking again gives the same image until the test
    // changes `next`.
    QCoro::Task<std::optional<PickedImage>> pickImage() override { co_return next; }
    std::optional<PickedImage> next;
};

class GroupPageHarness : public ::testing::Test {
protected:
    // Members are built before this body runs, so the container already exists here and signInAs
    // can use it. The accounts must come before the sign-in, which needs Alice's id.
    GroupPageHarness() {
        motion::setReducedMotion(true);
        service::Service& s = env.service.service();
        me = service::createDevUser(s, QStringLiteral("Alice")).userId;
        bob = service::createDevUser(s, QStringLiteral("Bob")).userId;
        carol = service::createDevUser(s, QStringLiteral("Carol")).userId;
        // Only Alice is linked here, once to Bob and once to Carol. Bob and Carol are not made
        // friends of each other.
        service::makeFriends(s, me, bob);
        service::makeFriends(s, me, carol);
        signInAs(me);
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(anchor);
        window->resize(900, 760);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(1);
    }
    // The window goes first, while the container and the service its pages may use are still
    // alive. The motion setting lives outside the fixture, so it is put back for tests that run
    // afterwards.
    ~GroupPageHarness() override {
        window.reset();
        motion::setReducedMotion(false);
    }

    // Identity has two halves: the token the REST client sends and the user id the container's
    // providers read. Both have to name the same user, so switch accounts through this method.
    void signInAs(const QString& userId) {
        env.run(env.tokens->setAccessToken(env.service.accessToken(userId)));
        setCurrentUserId(container, userId);
    }

    // Returns a fresh ConversationStore over the service's own store and clock, so a test can
    // arrange or check conversations without going through the client.
    service::ConversationStore store() {
        return service::ConversationStore(env.service.service().store(), env.service.service().clock());
    }

    /// Shows `page` in a real sheet over the window, titled `title`.
    void showInSheet(QWidget* page, const QString& title) {
        // The sheet's result arrives only when it closes, so the task is captured into
        // sheetOutcome instead of being awaited. Every call passes the same outcome object.
        detail::capture(pushAsModal(container, anchor, page, title), sheetOutcome);
        frames(2);
    }

    /// Lets fake time lapse with the loopback traffic until `condition` holds.
    bool waitFor(const std::function<bool()>& condition) {
        // A frame is run before each check, so a condition that looks at widgets sees them after
        // pending updates.
        return env.waitFor([&condition] {
            frames(1);
            return condition();
        });
    }

    OverlayRoute* topRoute() const { return OverlayStack::of(anchor) ? OverlayStack::of(anchor)->top() : nullptr; }
    // Null when nothing is open, and also when the top route holds something other than a
    // DialogFrame, such as a page in a sheet.
    DialogFrame* dialog() const { return topRoute() ? qobject_cast<DialogFrame*>(topRoute()->content()) : nullptr; }
    /// Types into the open input dialog and presses its confirm button.
    void answerInput(const QString& text) {
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(dialog());
        QLineEdit* field = dialog()->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        field->setText(text);
        // Confirm is taken to be the last action button, however many the dialog has.
        QTest::mouseClick(dialog()->actions()->buttons().last(), Qt::LeftButton);
        frames(2);
    }
    void answerConfirm(bool confirm) {
        ASSERT_TRUE(dialog());
        // Relies on button order: index 0 declines and index 1 confirms, so confirming needs at
        // least two actions.
        QTest::mouseClick(dialog()->actions()->buttons()[confirm ? 1 : 0], Qt::LeftButton);
        frames(2);
    }
    // Needs an open dialog. Labels are joined with a bar, so "Leave" and "Sure?" would read
    // "Leave|Sure?".
    QString dialogText() const {
        QStringList texts;
        for (QLabel* label : dialog()->findChildren<QLabel*>()) texts << label->text();
        return texts.join(QLatin1Char('|'));
    }
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& snack : snacks->snacks) texts << snack.message;
        return texts;
    }
    /// Clicks the middle of `widget`.
    static void click(QWidget* widget) {
        ASSERT_TRUE(widget);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        frames(2);
    }

    // Must stay above `container`, whose initializer reads the scheduler, client and preferences
    // from it.
    RestTestEnv env;
    QString me;
    QString bob;
    QString carol;
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    std::shared_ptr<ScriptedImagePicker> imagePicker = std::make_shared<ScriptedImagePicker>();
    // The lambda is called at once, during member initialization, so everything it reads has to be
    // declared above this line.
    ProviderContainer container{[this] {
        std::vector<Override> overrides = groupPageOverrides(env.scheduler, env.client, snacks);
        overrides.push_back(preferencesStoreProvider.overrideWithValue(env.preferences));
        // The fake is passed as its interface type but remains the same object, so the test can
        // still inspect it through `router`.
        overrides.push_back(appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)));
        overrides.push_back(imagePickerProvider.overrideWithValue(std::shared_ptr<ImagePicker>(imagePicker)));
        for (Override& friends : friendsOverrides()) overrides.push_back(std::move(friends));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = makeKitCanvas();
    // Owned by the window as its child, and used as the starting point for pushing sheets and
    // finding the overlay stack. It dangles once the window is reset.
    QLabel* anchor = new QLabel(QStringLiteral("Chats"), window.get());
    std::shared_ptr<detail::TaskOutcome<QVariant>> sheetOutcome = std::make_shared<detail::TaskOutcome<QVariant>>();
};

}  // namespace ostrel::test
