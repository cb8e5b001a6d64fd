// Window dots, top bar and its actions, headers and the agent card pieces.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/window_dots.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/motion.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Drives the dots, bars, headers and cards as free-standing widgets: each test builds one, sends
// it pointer, key or size changes, and reads its state back at once. Hover comes from the helper
// below, which delivers enter and leave events directly, so no real pointer has to move.
// Animations are not waited for; a test reads the target value or sets the animation's time by
// hand. Theme settings live in a shared ThemeContext, so the test that changes the text scale has
// to put it back. The last test draws the pieces together and saves one picture per look.
void hoverChromeWidget(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(widget->rect().center()), QPointF(widget->rect().center()),
                          QPointF(widget->mapToGlobal(widget->rect().center())));
        // sendEvent delivers before it returns, so the caller can check the hover state on the
        // very next line.
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

/// Records what the back button asks of the navigator.
class RecordingNavigator final : public PageNavigator {
public:
    // co_return makes the body a coroutine that finishes with an empty answer, so nothing that
    // awaits a push is left hanging.
    QCoro::Task<QVariant> pushOnRoot(QWidget*, QWidget*) override { co_return QVariant(); }
    QCoro::Task<QVariant> pushOnNearest(QWidget*, QWidget*) override { co_return QVariant(); }
    // Answers yes for every widget, so a caller that asks first is not turned away before it pops.
    bool nearestCanPop(QWidget*) const override { return true; }
    // Keeps the widget the pop was asked from and drops the result value; a second pop overwrites
    // the first.
    void popNearest(QWidget* context, const QVariant&) override { poppedFrom = context; }
    void popRoot(QWidget*, const QVariant&) override {}
    // Null means no pop was asked for since the start or since a test last cleared it.
    QWidget* poppedFrom = nullptr;
};

TEST(WindowDotsTest, close_cross_shows_under_the_pointer_only) {
    int closes = 0;
    MacTrafficLightClose close([&] { ++closes; });
    ASSERT_TRUE(test::showActive(close));
    EXPECT_EQ(close.size(), QSize(24, 24));
    EXPECT_EQ(close.toolTip(), QStringLiteral("Close"));

    // The leave gives a known start in case the real pointer lies over the new window, and the tab
    // focus then shows that keyboard focus alone does not bring up the cross.
    hoverChromeWidget(&close, false);
    close.setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(close.showsGlyph());
    hoverChromeWidget(&close, true);
    EXPECT_TRUE(close.showsGlyph());
    // Checks where the tween is heading, not its present value, which may still be on its way from
    // 0 to 1.
    EXPECT_EQ(close.hoverTween().target().toReal(), 1.0);
    hoverChromeWidget(&close, false);
    EXPECT_FALSE(close.showsGlyph());

    // The mouse and the space key each have to close once, which makes 2.
    QTest::mouseClick(&close, Qt::LeftButton);
    QTest::keyClick(&close, Qt::Key_Space);
    EXPECT_EQ(closes, 2);
}

TEST(AppBarActionsTest, text_action_while_loading_ignores_taps_and_shows_the_spinner) {
    int taps = 0;
    AppBarTextAction action(QStringLiteral("Save"), [&] { ++taps; }, true);
    // No layout sizes the button here, so it takes its own size hint before it is shown and
    // clicked.
    action.resize(action.sizeHint());
    action.show();
    auto* spinner = action.findChild<QWidget*>();
    ASSERT_NE(spinner, nullptr);
    // isVisible is true only when the parent is shown too, so this check needs the show() above.
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_FALSE(action.isEnabled());
    QTest::mouseClick(&action, Qt::LeftButton);
    EXPECT_EQ(taps, 0);

    // The same spinner pointer is checked again: ending the load hides it and lets the next click
    // through, so the count goes from 0 to 1.
    action.setLoading(false);
    EXPECT_FALSE(spinner->isVisible());
    QTest::mouseClick(&action, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    // Without a callback the button is disabled even when nothing is loading.
    action.setOnPressed(nullptr);
    EXPECT_FALSE(action.isEnabled());
}

TEST(AppBarActionsTest, back_button_without_an_action_pops_the_nearest_navigator) {
    auto navigator = std::make_shared<RecordingNavigator>();
    // The override takes a pointer to the base type, hence the conversion; both pointers share one
    // navigator, so the test can read what the button asked of it.
    ProviderContainer container({pageNavigatorProvider.overrideWithValue(std::shared_ptr<PageNavigator>(navigator))});
    AppBackButton back(0xF571, nullptr, QStringLiteral("Back"), &container);
    back.show();
    QTest::mouseClick(&back, Qt::LeftButton);
    EXPECT_EQ(navigator->poppedFrom, &back);

    int own = 0;
    AppBackButton custom(0xF571, [&] { ++own; }, QStringLiteral("Back"), &container);
    custom.show();
    // Still holds the first button from the click above; cleared so that null at the end proves
    // the second button ran its own callback in place of the pop.
    navigator->poppedFrom = nullptr;
    QTest::mouseClick(&custom, Qt::LeftButton);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(navigator->poppedFrom, nullptr);
}

TEST(FrostedAppBarTest, title_scale_is_capped_and_the_bottom_adds_its_height) {
    // Set before the bar exists, so the bar is built at double scale and has to apply its own
    // limit of 1.3 to the title.
    ThemeContext::instance().setTextScaler(TextScaler::linear(2.0));
    auto* bottom = new QWidget;
    bottom->setFixedHeight(30);
    FrostedAppBar bar(QStringLiteral("Files"), {.bottom = bottom});
    // 44 for the bar plus 30 for the bottom widget; the doubled text scale adds nothing to the
    // height.
    EXPECT_EQ(bar.sizeHint().height(), 74);
    EXPECT_DOUBLE_EQ(bar.titleLabel()->font().pointSizeF(),
                     AppTextStyles::titleMedium().font(TextScaler::linear(1.3)).pointSizeF());
    // Does two jobs: it shows that a bar already built follows a new scale, and it resets the
    // shared setting for the tests that follow.
    ThemeContext::instance().setTextScaler(TextScaler::linear(1.0));
    EXPECT_DOUBLE_EQ(bar.titleLabel()->font().pointSizeF(), AppTextStyles::titleMedium().font().pointSizeF());
}

TEST(FrostedAppBarTest, centred_title_stays_clear_of_leading_and_actions) {
    auto* leading = new QWidget;
    auto* action = new QWidget;
    action->setFixedSize(50, 44);
    FrostedAppBar bar(QStringLiteral("A long title for a narrow bar"),
                      {.leading = leading, .actions = {action}, .centerTitle = true});
    bar.resize(600, 44);
    bar.show();
    const QRect title = bar.titleLabel()->geometry();
    // Half of 600, with one pixel of slack because the centre of a QRect is rounded to whole
    // pixels.
    EXPECT_NEAR(title.center().x(), 300, 1);
    // A shown widget handles its resize at once, so the new title geometry can be read on the next
    // line.
    bar.resize(220, 44);
    const QRect narrow = bar.titleLabel()->geometry();
    EXPECT_GE(narrow.left(), 56);
    // 220 less the 50 of the action and 16 more is 154, so the title has to fit between 56 and 154
    // even if that moves it off centre.
    EXPECT_LE(narrow.right(), 220 - 50 - 16);
}

TEST(DesktopCardsTest, card_shadows_and_trailing_fade_follow_hover) {
    EXPECT_EQ(desktopCardDecoration(std::nullopt, false).shadows.size(), 1);
    EXPECT_EQ(desktopCardDecoration(std::nullopt, true).shadows.size(), 3);
    EXPECT_EQ(desktopCardDecoration(std::nullopt, false).color, ThemeContext::instance().palette().surface);

    auto* trailing = new QLabel(QStringLiteral("⋯"));
    DesktopAgentCardHeader header(new QLabel(QStringLiteral("A")), QStringLiteral("Name"), QStringLiteral("sub"),
                                  trailing, false);
    ASSERT_NE(header.trailingFade(), nullptr);
    EXPECT_EQ(header.trailingFade()->opacity(), 0.0);
    header.setTrailingVisible(true);
    // Moves the animation to 150 ms by hand in place of waiting; the fade has reached full opacity
    // by then.
    header.trailingFade()->tween().animation().setCurrentTime(150);
    EXPECT_EQ(header.trailingFade()->opacity(), 1.0);
}

/// A card surface drawn with the kit's decoration, for the gallery.
class ChromeGalleryCard final : public QWidget {
public:
    explicit ChromeGalleryCard(bool hovered) : m_hovered(hovered) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The inset of 8 leaves room for the shadows, which would be cut off at the widget's edge.
        // With layout margins of 16, the content starts 8 inside the painted card.
        paintBoxDecoration(painter, QRectF(rect()).adjusted(8, 8, -8, -8), desktopCardDecoration(std::nullopt, m_hovered));
    }

private:
    bool m_hovered;
};

TEST(DesktopChromeGalleryTest, gallery_chrome_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        // Holds for one round of the loop and comes first, so that the texts and widgets below are
        // made under this look.
        test::ScopedKitLook scoped(look);
        const AppLocalizations& texts = activeAppLocalizations();
        auto canvas = test::makeKitCanvas();
        canvas->setFixedWidth(420);
        auto* column = new QVBoxLayout(canvas.get());
        column->setSpacing(12);

        auto* dots = new QWidget;
        auto* dotRow = new QHBoxLayout(dots);
        auto* hoveredClose = new MacTrafficLightClose(nullptr);
        auto* hoveredBack = new MacBackDot(nullptr);
        // The casts give the braced list one element type, as the two dot classes differ. Each
        // plain dot stands before its hovered twin.
        for (QWidget* dot : {static_cast<QWidget*>(new MacTrafficLightClose(nullptr)), static_cast<QWidget*>(hoveredClose),
                             static_cast<QWidget*>(new MacBackDot(nullptr)), static_cast<QWidget*>(hoveredBack)})
            dotRow->addWidget(dot);
        dotRow->addStretch(1);
        column->addWidget(dots);

        column->addWidget(new DesktopColumnHeader(
            texts.commonShare(), {new AppBarActionIcon(0xF013D, [] {}, {.tooltip = texts.commonMore()}),
                                  new AppBarActionIcon(0xF013D, [] {}, {.loading = true})}));
        column->addWidget(new DesktopFeedHeader(texts.commonForward(), new QuietLink(0xF013D, texts.commonEdit(), [] {})));
        column->addWidget(new FrostedAppBar(
            texts.commonSave(), {.leading = new AppBackButton(0xF571, [] {}, texts.commonBack()),
                                 .actions = {new AppBarTextAction(texts.commonDone(), [] {}),
                                             new AppBarTextAction(texts.commonSave(), nullptr)},
                                 .centerTitle = true}));
        auto* cards = new QWidget;
        auto* cardRow = new QHBoxLayout(cards);
        // One flag drives both the card's shadows and the header's trailing link, so the two hover
        // effects appear together.
        for (bool hovered : {false, true}) {
            auto* card = new ChromeGalleryCard(hovered);
            card->layout()->addWidget(new DesktopAgentCardHeader(
                new QLabel(QStringLiteral("◆")), texts.commonScanQrInImage(), texts.commonCopyFilePreparing(),
                new QuietLink(0xF013D, texts.commonMore(), [] {}), hovered));
            cardRow->addWidget(card);
        }
        column->addWidget(cards);
        test::showAtNaturalSize(*canvas);
        // Sent after the canvas is shown and laid out, because the event position is taken from
        // the dot's final size.
        hoverChromeWidget(hoveredClose, true);
        hoverChromeWidget(hoveredBack, true);
        // Moved on by hand so that the picture catches the back dot in its hover look and not at
        // the start of the fade.
        hoveredBack->hoverTween().animation().setCurrentTime(150);
        EXPECT_FALSE(
            test::saveSnapshot(*canvas, QStringLiteral("desktop_chrome_%1").arg(QLatin1String(look.suffix))).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
