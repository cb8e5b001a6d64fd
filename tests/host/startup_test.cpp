/*
 * Runs the app's entry point against a real main window and checks that the root widget fills the
 * engine view and can be saved as a snapshot.
 */
#include "app/framework/channels/method_channel.h"
#include "app/main/app_entry.h"
#include "host/main_window.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(HostStartup, EntryInstallsTheRootIntoTheEngineView) {
    test::TempRoots roots;
    MethodChannelBus bus;
    host::MainWindow window;
    runApp(window.engineView(), &bus);
    window.show();
    test::frames(2);

    // The lookup goes by object name, so the root has to keep "appRoot".
    auto* root = window.engineView()->findChild<QWidget*>("appRoot");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->geometry().size(), window.engineView()->size());
    EXPECT_FALSE(test::saveSnapshot(window, "host_startup").isEmpty());
}

}  // namespace
}  // namespace ostrel
