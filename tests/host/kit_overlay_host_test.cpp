// The widget kit's services as the application installs them, in the host's real window: a snack
// and a modal sheet show over the running app.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/snack_host.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/main/app_entry.h"
#include "app/main/kestrin_app.h"
#include "host/main_window.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(HostKitOverlay, the_running_app_shows_a_snack_and_a_sheet_in_its_window) {
    test::TempRoots roots;
    MethodChannelBus bus;
    host::MainWindow window;
    // The application is built inside the window's engine view, which is why its root is then
    // looked up there by object name.
    runApp(window.engineView(), &bus);
    window.show();
    test::frames(2);
    auto* root = window.engineView()->findChild<KestrinApp*>("appRoot");
    ASSERT_NE(root, nullptr);
    ProviderContainer& container = root->container();

    const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider);
    ASSERT_TRUE(snacks) << "the application installs the snack service";
    snacks->showAppSnack(root, QStringLiteral("Saved"), AppSnackType::success);
    SnackHost* host = SnackHost::forContext(root);
    // The host is found from the application's root yet must belong to the real top-level window,
    // down to its bottom edge.
    EXPECT_EQ(host->window(), &window);
    EXPECT_EQ(host->message(), QStringLiteral("Saved"));
    EXPECT_EQ(host->geometry().bottom(), window.rect().bottom());

    // The task stays pending while the sheet is open and ends with the value it is popped with, so
    // it is kept and awaited last.
    auto opening = pushAsModal(container, root, new QLabel(QStringLiteral("Group info")), QStringLiteral("Group info"));
    test::frames(2);
    OverlayStack* stack = OverlayStack::of(root);
    ASSERT_TRUE(stack->top());
    EXPECT_EQ(stack->geometry(), window.rect()) << "the overlay covers the whole window";
    ASSERT_TRUE(stack->top()->transition()) << "the sheet fades in";
    // The animation is set to 40 ms and later 150 ms by hand, so the snapshots do not depend on
    // how fast the machine runs.
    stack->top()->transition()->setCurrentTime(40);
    EXPECT_FALSE(test::saveSnapshot(window, "host_sheet_fading_in").isEmpty());
    stack->top()->transition()->setCurrentTime(150);
    EXPECT_FALSE(test::saveSnapshot(window, "host_snack_and_sheet").isEmpty());
    // The pop starts from the label inside the sheet, as a control within it would, and its value
    // must come out of the pending task.
    popModalResult(container, stack->top()->content()->findChild<QLabel*>(), QStringLiteral("done"));
    EXPECT_EQ(runTask(std::move(opening)).toString(), QStringLiteral("done"));
}

}  // namespace
}  // namespace ostrel
