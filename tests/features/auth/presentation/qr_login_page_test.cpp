// The QR page against the stand-in service on fake time, its development route playing the phone:
// every phase as the user sees it, the refresh control, and closing the page mid-poll.
#include "app/core/network/api_exception.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/features/auth/presentation/qr_login_page.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "service/accounts/dev_accounts.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QTest>
#include <QUrlQuery>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Drives the real page through the container and reads it back through the controller's state, the
// hint label and the slot. A typical test opens the page, waits for a phase, posts what the phone
// would do, and waits for the phase that follows. The fixture owns the service environment and the
// container that the page works with, so a page has to be gone before the fixture is. One test
// sets the slot and hint by hand instead, and one destroys the page while its session is open.
class QrLoginPageTest : public ::testing::Test {
protected:
    QrLoginPageTest()
        : env([](service::ServiceSettings& settings) { settings.devQrSignIn = true; }),
          container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(env.scheduler)),
                     preferencesStoreProvider.overrideWithValue(env.preferences),
                     secureStoreProvider.overrideWithValue(env.store),
                     serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(env.service.baseUrl()))}) {
        ann = service::createDevUser(env.service.service(), QStringLiteral("Ann")).userId;
    }

    std::unique_ptr<QrLoginPage> openPage() {
        auto page = std::make_unique<QrLoginPage>(container, [this] { ++backs; });
        page->resize(420, 640);
        page->show();
        return page;
    }

    QrLoginPhase phaseOf(const QrLoginPage& page) const { return page.controller()->state().phase; }

    // Reads the code afresh on each call, so after a refresh it acts on the new session. An answer
    // without a code comes out as -1, which no expected value here equals, and a missing qrContent
    // gives an empty code rather than a bad dereference.
    int phone(const QrLoginPage& page, const char* action) {
        const QString code =
            QUrlQuery(QUrl(page.controller()->state().qrContent.value_or(QString()))).queryItemValue(QStringLiteral("code"));
        return int(env.service.post("/v1/dev/qr/" + code + "/" + action, Json{{"user_id", ann}}).code().value_or(-1));
    }

    /// Lets the cross-fades finish, then photographs the page.
    static void snapshot(QrLoginPage& page, const QString& name) {
        // A running fade is moved straight to its end, so the picture shows the final look and
        // does not depend on real time.
        for (QVariantAnimation* fade : {page.slot()->crossFade(), page.hint()->crossFade()})
            if (fade->state() == QAbstractAnimation::Running) fade->setCurrentTime(fade->duration());
        frames(1);
        saveSnapshot(page, name);
    }

    // Comes before container because the container's overrides are built from env; members are
    // also destroyed in reverse, so env outlives the container.
    RestTestEnv env;
    ProviderContainer container;
    QString ann;
    int backs = 0;
};

TEST_F(QrLoginPageTest, every_phase_shows_its_slot_and_hint) {
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        const QString suffix = QString::fromLatin1(look.suffix);
        auto page = openPage();
        EXPECT_EQ(phaseOf(*page), QrLoginPhase::loading);
        EXPECT_TRUE(page->hint()->text().isEmpty());
        snapshot(*page, QStringLiteral("qr_loading_") + suffix);

        ASSERT_TRUE(env.waitFor([&] { return phaseOf(*page) == QrLoginPhase::waiting; }));
        EXPECT_EQ(page->hint()->text(), appL10n().qrLoginHint());
        EXPECT_FALSE(page->slot()->showsRefresh());
        snapshot(*page, QStringLiteral("qr_waiting_") + suffix);

        ASSERT_EQ(phone(*page, "scan"), 0);
        ASSERT_TRUE(env.waitFor([&] { return phaseOf(*page) == QrLoginPhase::scanned; }));
        EXPECT_EQ(page->hint()->text(), appL10n().qrLoginScannedHint());
        snapshot(*page, QStringLiteral("qr_scanned_") + suffix);

        ASSERT_EQ(phone(*page, "reject"), 0);
        ASSERT_TRUE(env.waitFor([&] { return phaseOf(*page) == QrLoginPhase::rejected; }));
        EXPECT_EQ(page->hint()->text(), appL10n().qrLoginRejectedHint());
        EXPECT_TRUE(page->slot()->showsRefresh());
        snapshot(*page, QStringLiteral("qr_rejected_") + suffix);

        // Refresh: a new session, which then runs out.
        const QString rejected = *page->controller()->state().qrContent;
        QTest::mouseClick(page->slot(), Qt::LeftButton, {}, page->slot()->refreshRect().center().toPoint());
        ASSERT_TRUE(env.waitFor([&] { return phaseOf(*page) == QrLoginPhase::waiting; }));
        EXPECT_NE(*page->controller()->state().qrContent, rejected);
        // The refreshed session is still waiting at this point, and 121 s of fake time takes it
        // past its end without a phone action.
        env.scheduler->advance(121s);
        ASSERT_TRUE(env.waitFor([&] { return phaseOf(*page) == QrLoginPhase::expired; }));
        EXPECT_EQ(page->hint()->text(), appL10n().qrLoginExpiredHint());
        snapshot(*page, QStringLiteral("qr_expired_") + suffix);
    }
}

TEST_F(QrLoginPageTest, a_failed_sign_in_shows_its_error_copy_under_the_dimmed_code_with_the_refresh_control) {
    auto page = openPage();
    ASSERT_TRUE(env.waitFor([&] { return phaseOf(*page) == QrLoginPhase::waiting; }));
    // A live controller could move on and overwrite the state that is set by hand below.
    page->controller()->stop();
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        const QrLoginState failed = page->controller()->state().copyWith(
            QrLoginPhase::failed,
            {.error = std::make_exception_ptr(ApiException(27005, QStringLiteral("scanned by another account")))});
        // The state goes to the slot alone and not through the controller, so the hint has to be
        // filled separately on the next line.
        page->slot()->setState(failed);
        page->hint()->setText(qrLoginErrorCopy(appL10n(), failed.error));
        EXPECT_TRUE(page->slot()->showsRefresh());
        // The literal is English, so it is compared just in that look; the other looks are still
        // photographed.
        if (look.language == QLocale::English) {
            EXPECT_EQ(page->hint()->text(), "This QR code was scanned by a different account.");
        }
        snapshot(*page, QStringLiteral("qr_failed_") + QString::fromLatin1(look.suffix));
    }
}

TEST_F(QrLoginPageTest, closing_the_page_during_a_poll_leaves_the_sign_in_state_alone) {
    auto page = openPage();
    ASSERT_TRUE(env.waitFor([&] { return phaseOf(*page) == QrLoginPhase::waiting; }));
    // Copied out first, since the controller that holds it goes away with the page.
    const QString code =
        QUrlQuery(QUrl(*page->controller()->state().qrContent)).queryItemValue(QStringLiteral("code"));
    page.reset();
    env.service.post("/v1/dev/qr/" + code + "/scan", Json{{"user_id", ann}});
    env.service.post("/v1/dev/qr/" + code + "/confirm", Json{{"user_id", ann}});
    env.scheduler->advance(3s);
    // The wait is expected to run out: the phone has confirmed and fake time has moved on, yet
    // nothing is left to fetch the result and sign in.
    EXPECT_FALSE(env.waitFor([&] { return container.read(authProvider).state().isAuthenticated; }));
}

}  // namespace
}  // namespace ostrel::test
