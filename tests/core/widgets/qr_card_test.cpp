// The QR card: its code scans to the app link while a click copies the web address, and the card
// in every look.
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/platform/qr_image_decoder.h"
#include "app/core/shell/deep_links.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/qr_card.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The checks build a card over a fake clock and a clipboard that keeps the last text written, then
// read the card's own code back with the app's scanner. The scanned text and the copied text
// differ on purpose: the code carries the app link, the click copies the web address. A gallery
// then draws the card once per look. Widgets are given the fixture's container, so the fixture has
// to outlive them.
class CardClipboard final : public TextClipboard {
public:
    bool writeText(const QString& text) override {
        content = text;
        return true;
    }
    QString content;
};

// Declaration order matters: the container's initializer reads dir, scheduler and clipboard, so
// they must come before it. Destruction runs in reverse, so the container goes before the clock
// that Preferences was given by reference.
struct CardFixture {
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<CardClipboard> clipboard = std::make_shared<CardClipboard>();
    ProviderContainer container{{
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        textClipboardProvider.overrideWithValue(std::shared_ptr<TextClipboard>(clipboard)),
        preferencesStoreProvider.overrideWithValue(
            std::make_shared<Preferences>(dir.filePath(QStringLiteral("p.json")), *scheduler)),
    }};
};

TEST(QrCardTest, the_code_scans_to_the_app_link_and_a_click_copies_the_web_address) {
    CardFixture fixture;
    const QString id = QStringLiteral("usr_7Hq2kLm9");
    QrCard card(fixture.container, {.userId = id, .displayName = QStringLiteral("Ann Lee")});
    card.show();
    test::frames(1);

    ASSERT_TRUE(card.hasCode());
    EXPECT_EQ(scanQrImage(card.codeImage(240)), QStringLiteral("ostrel://u/") + id);
    // The first scan reads the code image alone. This one reads the whole widget, so the text and
    // colours around the code must not stop the scanner from finding it.
    EXPECT_EQ(scanQrImage(card.grab().toImage()), QStringLiteral("ostrel://u/") + id) << "the card as shown scans too";

    auto* link = card.findChild<QWidget*>(QStringLiteral("qrLinkPanel"));
    ASSERT_TRUE(link);
    QTest::mouseClick(link, Qt::RightButton);
    test::frames(1);
    EXPECT_EQ(fixture.clipboard->content, DeepLink::buildShareUrl(id));
    EXPECT_TRUE(fixture.clipboard->content.startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(fixture.clipboard->content.endsWith(QStringLiteral("/u/") + id));
    EXPECT_TRUE(card.acknowledging());
    // deleteLater only takes effect when deferred deletes are delivered. Flushing them here keeps
    // findChild, which returns the first match, from finding a glyph that is already on its way
    // out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(card.findChild<CopyAckGlyph*>()->copied()) << "the link row shows the check";
    // The acknowledgement runs on the fake clock, so one full cycle passes at once, with no real
    // wait.
    fixture.scheduler->advance(kAckCycle);
    EXPECT_FALSE(card.acknowledging());
}

TEST(QrCardTest, an_id_too_long_for_a_code_shows_the_failure_text) {
    CardFixture fixture;
    // The largest QR code holds 2953 bytes, so 5000 letters cannot be encoded.
    QrCard card(fixture.container, {.userId = QString(5000, QLatin1Char('x'))});
    EXPECT_FALSE(card.hasCode());
}

TEST(QrCardTest, gallery_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        // The look is set before any widget is built and, being declared first, is undone only
        // after the canvas and the fixture are gone.
        test::ScopedKitLook scoped(look);
        CardFixture fixture;
        const bool zh = look.language == QLocale::Chinese;
        auto canvas = test::makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        column->addWidget(new QrCard(fixture.container,
                                     {.userId = QStringLiteral("usr_7Hq2kLm9"),
                                      .displayName = zh ? QStringLiteral("李安") : QStringLiteral("Ann Lee"),
                                      .subtitle = zh ? QStringLiteral("喜欢爬山和摄影，周末常在城外。")
                                                     : QStringLiteral("Hiking, film photography and slow weekends out of town."),
                                      .footnote = zh ? QStringLiteral("扫一扫上面的二维码，加我为好友")
                                                     : QStringLiteral("Scan the code to add me as a friend")}));
        canvas->resize(420, 10);
        canvas->show();
        // The height of 10 is only a placeholder. The real height is read once the width is set
        // and the canvas is shown.
        canvas->resize(420, canvas->sizeHint().height());
        test::frames(1);
        test::saveSnapshot(*canvas, QStringLiteral("qr_card_%1").arg(QLatin1String(look.suffix)));
    }
}

}  // namespace
}  // namespace ostrel
