/*
 * Checks the guard that lets a registered page recover when creating a WebView fails with one
 * particular cast error. Pages are represented by shared callbacks that append their name to a
 * list. A matching failure text takes the page added last off the guard and queues its callback,
 * which runs once the event loop turns; the tests call drainEvents for that.
 */
#include "app/core/services/web/webview_creation_guard.h"
#include "app/framework/async/event_loop.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

const QString kCastFailure = QStringLiteral(
    "PlatformException: java.lang.ClassCastException: WebSettingsWrapper cannot be cast to ContentSettingsAdapter");

class WebViewCreationGuardTest : public ::testing::Test {
protected:
    // One instance serves the whole process, so a page left registered here would still be there
    // in the next test.
    WebViewCreationGuard& guard = WebViewCreationGuard::instance();
    QStringList ran;
    WebViewCreationGuard::RecoveryAction first = action(QStringLiteral("first"));
    WebViewCreationGuard::RecoveryAction second = action(QStringLiteral("second"));

    WebViewCreationGuard::RecoveryAction action(const QString& name) {
        // A std::function cannot be compared, so the shared pointer is what identifies a page. The
        // same pointer has to be passed to add and unregister.
        return std::make_shared<const std::function<void()>>([this, name] { ran.append(name); });
    }
    // Drains the loop while the fixture still exists, since a queued callback would write to ran
    // through the captured this.
    void TearDown() override {
        guard.unregister(first);
        guard.unregister(second);
        drainEvents();
    }
};

TEST_F(WebViewCreationGuardTest, only_the_cast_failure_text_matches) {
    EXPECT_TRUE(isWebViewSettingsCastFailure(kCastFailure));
    // One of the two class names alone is not enough, as this line and the next show.
    EXPECT_FALSE(isWebViewSettingsCastFailure(QStringLiteral("WebSettingsWrapper cannot be cast to Something")));
    EXPECT_FALSE(isWebViewSettingsCastFailure(QStringLiteral("ContentSettingsAdapter missing")));
}

TEST_F(WebViewCreationGuardTest, nothing_to_recover_without_a_registered_page) {
    EXPECT_FALSE(guard.maybeRecover(kCastFailure));
}

TEST_F(WebViewCreationGuardTest, the_latest_page_recovers_on_the_next_turn_and_the_first_stays) {
    guard.add(first);
    guard.add(second);
    // A failure with other text must not use up a page either: both are still there for the
    // recoveries below.
    EXPECT_FALSE(guard.maybeRecover(QStringLiteral("some other failure")));

    EXPECT_TRUE(guard.maybeRecover(kCastFailure));
    EXPECT_TRUE(ran.isEmpty());  // never inside maybeRecover
    drainEvents();
    EXPECT_EQ(ran, QStringList{QStringLiteral("second")});

    // The first page is still registered and is the next to recover.
    EXPECT_TRUE(guard.maybeRecover(kCastFailure));
    drainEvents();
    EXPECT_EQ(ran, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    // Each recovery removed its page, so after two of them nothing is left to run.
    EXPECT_FALSE(guard.maybeRecover(kCastFailure));
}

TEST_F(WebViewCreationGuardTest, an_unregistered_page_is_not_recovered) {
    guard.add(first);
    guard.unregister(second);  // not there: nothing happens
    guard.unregister(first);
    EXPECT_FALSE(guard.maybeRecover(kCastFailure));
    drainEvents();
    EXPECT_TRUE(ran.isEmpty());
}

}  // namespace
}  // namespace ostrel
