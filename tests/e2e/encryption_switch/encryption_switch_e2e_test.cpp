// The encryption switch of the settings, and the chat's encryption panel that turns it on, against
// the stand-in service: the app's own REST client, key stores, policy and realtime connection,
// only the socket tapped to read the handshakes.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/app_button.h"
#include "app/features/chat/presentation/encryption/chat_encryption_icon.h"
#include "app/features/chat/presentation/encryption/chat_encryption_panel.h"
#include "app/l10n/app_localizations.h"
#include "app/main/app_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/e2e/encryption_switch/switch_device.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QTest>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Turns encryption on and off for an installation, through the toggle itself or the button in the
// chat's panel, and checks that the switch on the service, the one on the device and the realtime
// connection agree. startA() connects device a and establishes the starting point, a single
// handshake without the capability. A successful toggle adds one handshake to that list, so the
// list shows both the reconnects and what they announced. The failure cases use no shared fixture
// but build a service and a device for each case.
class EncryptionSwitchE2E : public ::testing::Test {
protected:
    void startA(std::optional<std::chrono::milliseconds> keyUploadDelay = std::nullopt) {
        a.start(keyUploadDelay);
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected(); }));
        ASSERT_EQ(a.handshakes(), QList<bool>{false});
    }

    ServiceFixture fixture;
    SwitchDevice a{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
};

TEST_F(EncryptionSwitchE2E, turning_on_publishes_keys_switches_both_on_and_reconnects_announcing_e2ee) {
    startA();
    // Publishing waits for the registration. Without this step the toggle would end in
    // enableFailed, as the failure cases further down show.
    a.registerDevice();

    const E2eeToggleResult result = a.toggle(true);
    ASSERT_EQ(result.status, E2eeToggleStatus::enabled) << describeException(result.error).toStdString();
    // The toggle reports the first batch of 25 one-time prekeys. The refill to 100 comes
    // afterwards and is not part of this count.
    EXPECT_EQ(result.publishedCount, 25);
    EXPECT_TRUE(a.remoteSwitch());
    EXPECT_TRUE(a.localSwitch());
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected(); }));
    EXPECT_EQ(a.handshakes(), QList<bool>({false, true}));

    // The refill tops the stock up to 100 once, although the reconnect checks the stock as well.
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.onetimeStock() >= 100; }));
    // The wait above accepts 100 or more, so it would not notice a double refill. The extra two
    // seconds give a second one time to land, and the exact comparison then catches it.
    fixture.fakeScheduler().advance(2s);
    EXPECT_EQ(a.onetimeStock(), 100);

    SwitchDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    b.start();
    auto fetch = (*b.container->read(bundleFetcherProvider))->fetch(a.userId);
    const QList<PrekeyBundle> bundles = runAgainst(fixture, std::move(fetch));
    ASSERT_EQ(bundles.size(), 1);
    EXPECT_EQ(bundles.front().deviceId, a.deviceId);
    // The fetched key is compared with the one in a's own secure storage, so the service must be
    // handing out the identity that the device really holds.
    EXPECT_EQ(bundles.front().identityKey, a.identityPublicKey());
    EXPECT_TRUE(bundles.front().onetimePrekey.has_value());
}

TEST_F(EncryptionSwitchE2E, turning_off_switches_both_off_and_reconnects_without_e2ee) {
    startA();
    a.registerDevice();
    // Both switches start out off, so the checks below would prove nothing unless encryption had
    // been on first.
    ASSERT_EQ(a.toggle(true).status, E2eeToggleStatus::enabled);
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected(); }));

    const E2eeToggleResult result = a.toggle(false);
    ASSERT_EQ(result.status, E2eeToggleStatus::disabled) << describeException(result.error).toStdString();
    EXPECT_FALSE(a.remoteSwitch());
    EXPECT_FALSE(a.localSwitch());
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected(); }));
    EXPECT_EQ(a.handshakes(), QList<bool>({false, true, false}));
}

TEST_F(EncryptionSwitchE2E, the_panel_button_turns_encryption_on_closes_its_sheet_and_the_header_glyph_follows) {
    SwitchDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return b.connected(); }));
    b.registerDevice();
    // The peer goes first, so that a's icon starts in the state where only the other side has
    // encryption on.
    ASSERT_EQ(b.toggle(true).status, E2eeToggleStatus::enabled);

    auto snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::vector<Override> kit;
    // The kit brings its own snack service. It is left out here, recognised by the address of its
    // provider, so that the fake is the only override for that provider.
    for (Override& o : widgetKitOverrides())
        if (o.target() != &appSnackServiceProvider) kit.push_back(std::move(o));
    kit.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
    // startA() takes no overrides, and they have to be there when start() builds the container, so
    // the device is started directly.
    a.start(std::nullopt, std::move(kit));
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected(); }));
    a.registerDevice();

    std::unique_ptr<QWidget> window = makeKitCanvas();
    window->resize(720, 680);
    window->show();
    auto* icon = new ChatEncryptionIcon(*a.container, QStringLiteral("cnv_ab"), QStringLiteral("usr_b"), false, false,
                                        window.get());
    icon->show();
    // The peer's state comes from the service, so the icon needs some time before it shows this
    // key and can be clicked.
    ASSERT_TRUE(waitUntil(fixture, [&] { return icon->shownKey() == QLatin1String("e2ee-peerOnSelfOff"); }));
    QTest::mouseClick(icon->stateButton(), Qt::LeftButton, {}, icon->stateButton()->rect().center());
    ASSERT_TRUE(waitUntil(fixture, [&] { return window->findChild<ChatEncryptionPanel*>() != nullptr; }));
    ChatEncryptionPanel* panel = window->findChild<ChatEncryptionPanel*>();
    ASSERT_NE(panel->enableButton(), nullptr);

    QTest::mouseClick(panel->enableButton(), Qt::LeftButton);
    // The sheet closes itself once the toggle is through. From here on the panel pointer must not
    // be used.
    ASSERT_TRUE(waitUntil(fixture, [&] { return window->findChild<ChatEncryptionPanel*>() == nullptr; }));
    EXPECT_TRUE(a.remoteSwitch());
    EXPECT_TRUE(a.localSwitch());
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks[0].message, lookupAppLocalizations(u"en").chatEncryptionEnabledToast());
    // The same icon object changes its glyph, without being rebuilt or told by the test.
    EXPECT_TRUE(waitUntil(fixture, [&] { return icon->shownKey() == QLatin1String("e2ee-encrypted"); }));
    // The icon was built on a's container, so the window goes while that container still exists.
    window.reset();
}

TEST(EncryptionSwitchFailureE2E, a_publication_that_does_not_finish_leaves_both_switches_off) {
    struct Case {
        const char* name;
        bool registered;
        std::optional<std::chrono::milliseconds> keyUploadDelay;
        E2eeToggleStatus status;
        qint64 minMs;
        qint64 maxMs;
    };
    // The two limits tell the causes apart: the switch gives up after 15 seconds, the publisher's
    // wait for a registration after 10. Each range leaves half a second of slack and excludes its
    // upper end, so 15499 ms passes and 15500 ms does not.
    const Case cases[] = {
        // The upload hangs past the limit and lands later, when the switch has long given up.
        {"upload hangs", true, 30s, E2eeToggleStatus::enableTimeout, 15000, 15500},
        // The device never registers: the publisher's own wait fails first, which is no time-out of the switch.
        {"device never registered", false, std::nullopt, E2eeToggleStatus::enableFailed, 10000, 10500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a registered device and its keys behind, which would spoil the
        // second one, so each case gets a fresh service.
        ServiceFixture service;
        SwitchDevice d{service, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
        d.start(c.keyUploadDelay);
        ASSERT_TRUE(waitUntil(service, [&] { return d.connected(); }));
        if (c.registered) d.registerDevice();

        // Measured on the service's scheduler, the same clock that holds the upload back, and not
        // in wall time.
        const qint64 started = service.scheduler().nowMs();
        const E2eeToggleResult result = d.toggle(true);
        const qint64 took = service.scheduler().nowMs() - started;
        EXPECT_EQ(result.status, c.status) << describeException(result.error).toStdString();
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, c.maxMs);
        EXPECT_FALSE(d.remoteSwitch());
        EXPECT_FALSE(d.localSwitch());
        EXPECT_EQ(d.handshakes(), QList<bool>{false}) << "no reconnect after a failed enable";

        // Whatever was still under way finishes without turning anything back on.
        for (int second = 0; second < 20; ++second) service.fakeScheduler().advance(1s);
        // The condition never holds, so this call just keeps things running up to its limit, and
        // its result does not matter.
        waitUntil(service, [] { return false; }, 1s);
        // The toggle ended after about 15 seconds and 20 more have passed, which is beyond the 30
        // second delay. The keys must therefore be on the service by now, as another user sees
        // them.
        if (c.keyUploadDelay) {
            const HttpResult bundle = service.get(QStringLiteral("/v1/users/usr_a/keys/bundle"),
                                                  ServiceFixture::bearer(service.accessToken(QStringLiteral("usr_b"))));
            const Json data = bundle.data();
            const Json* devices = jsonArray(data, "devices");
            EXPECT_TRUE(devices && devices->size() == 1) << "the held-back upload did land";
        }
        // Checked a second time because the late upload may leave keys on the service but must not
        // turn either switch on.
        EXPECT_FALSE(d.remoteSwitch());
        EXPECT_FALSE(d.localSwitch());
    }
}

}  // namespace
}  // namespace ostrel::test
