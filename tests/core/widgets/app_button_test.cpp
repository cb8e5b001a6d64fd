// The app's text button: width by size, the disabled and loading looks, the cross-fade between
// them, clicks and keyboard activation, the ghost-column measure, and a gallery of every look.
#include "app/core/widgets/app_button.h"
#include "app/framework/widgets/motion.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// A 400-wide column holding one button, laid out.
struct ButtonColumn {
    QWidget page;
    // Adding it to the layout makes the page its parent, so the page deletes it; tests must not.
    AppButton* button;
    explicit ButtonColumn(AppButton* made) : button(made) {
        auto* layout = new QVBoxLayout(&page);
        // With no margins, a button that fills is exactly 400 wide.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(button);
        // The stretch takes the spare height, so the button is not pulled taller.
        layout->addStretch(1);
        page.resize(400, 200);
        page.show();
        // Applies the geometry now, so sizes can be read without running the event loop.
        layout->activate();
    }
};

TEST(AppButtonTest, width_follows_size_unless_full_width_is_given) {
    struct Case {
        const char* name;
        AppButtonSize size;
        // Left empty, the size decides: large fills, while medium hugs its label. A given value
        // overrides that either way.
        std::optional<bool> fullWidth;
        bool fills;
    };
    const Case cases[] = {
        {"large fills by default", AppButtonSize::large, std::nullopt, true},
        {"large told not to fill hugs", AppButtonSize::large, false, false},
        {"medium hugs by default", AppButtonSize::medium, std::nullopt, false},
        {"small told to fill fills", AppButtonSize::small, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ButtonColumn column(AppButton::primary(QStringLiteral("Send"), [] {}, {.fullWidth = c.fullWidth, .size = c.size}));
        if (c.fills) {
            EXPECT_EQ(column.button->width(), 400);
        } else {
            EXPECT_EQ(column.button->width(), column.button->sizeHint().width());
            // Half the column is a generous bound that still catches a button which was stretched.
            EXPECT_LT(column.button->width(), 200);
        }
    }
}

TEST(AppButtonTest, heights_are_the_size_minimums) {
    const std::pair<AppButtonSize, int> cases[] = {
        {AppButtonSize::large, 52}, {AppButtonSize::medium, 44}, {AppButtonSize::small, 36}};
    for (const auto& [size, height] : cases) {
        AppButton button(QStringLiteral("Go"), [] {}, AppButtonKind::neutral, size);
        EXPECT_EQ(button.sizeHint().height(), height);
    }
}

TEST(AppButtonTest, loading_disables_the_button_and_spins_in_the_foreground_colour) {
    int presses = 0;
    ButtonColumn column(AppButton::primary(QStringLiteral("Save"), [&] { ++presses; }, {.loading = true}));
    AppButton& button = *column.button;
    // The button has an action, so loading alone is what makes it inactive.
    EXPECT_TRUE(button.isInactive());
    EXPECT_FALSE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 0);
    // Disabled filled buttons fade their fill, never their label or spinner.
    const AppButton::Look look = button.look();
    EXPECT_EQ(look.foreground, ThemeContext::instance().palette().onAccent);
    // The tolerance absorbs the rounding of stored alpha.
    EXPECT_NEAR(look.background.alphaF(), 0.5, 0.01);

    button.setLoading(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    // Proves that the earlier click was dropped rather than kept for later, and that the action
    // survived the loading state.
    EXPECT_EQ(presses, 1);
}

TEST(AppButtonTest, disabled_outlined_and_text_kinds_fade_label_and_border) {
    const AppPalette palette = ThemeContext::instance().palette();
    struct Case {
        AppButtonKind kind;
        QColor foreground;
        QColor border;
    };
    const Case cases[] = {
        {AppButtonKind::secondary, palette.accent, palette.accent},
        {AppButtonKind::neutral, palette.textPrimary, palette.border},
        {AppButtonKind::ghost, palette.accent, Qt::transparent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // A null action is what disables a button; there is no separate flag.
        AppButton button(QStringLiteral("Later"), nullptr, c.kind);
        const AppButton::Look look = button.look();
        // rgb() ignores alpha, so hue and fading are checked separately: the colour must be
        // unchanged and only its opacity lowered to 0.4.
        EXPECT_EQ(look.foreground.rgb(), c.foreground.rgb());
        EXPECT_NEAR(look.foreground.alphaF(), 0.4, 0.01);
        // The ghost kind has no visible border, so there is nothing to check for it.
        if (c.border.alpha() > 0) {
            EXPECT_EQ(look.border.rgb(), c.border.rgb());
            EXPECT_NEAR(look.border.alphaF(), 0.3, 0.01);
            EXPECT_EQ(look.borderWidth, 1);
        }
        EXPECT_FALSE(button.isEnabled());
    }
}

TEST(AppButtonTest, filled_overlay_is_white_on_dark_fills_and_the_foreground_on_light_ones) {
    const AppPalette palette = ThemeContext::instance().palette();
    AppButton primary(QStringLiteral("A"), [] {}, AppButtonKind::primary);
    EXPECT_EQ(primary.look().overlay, palette.onAccent);
    AppButton tonal(QStringLiteral("A"), [] {}, AppButtonKind::tonal);
    // A tonal button tints with its text colour, whereas the primary one above uses the colour
    // meant for content on the accent.
    EXPECT_EQ(tonal.look().overlay, palette.textSecondary);
}

TEST(AppButtonTest, switching_loading_cross_fades_over_150_ms) {
    ButtonColumn column(AppButton::secondary(QStringLiteral("Upload"), [] {}));
    AppButton& button = *column.button;
    // The first appearance is not a change and must not fade.
    EXPECT_EQ(button.crossFade(), nullptr);
    const int widthBefore = button.width();
    button.setLoading(true);
    QVariantAnimation* fade = button.crossFade();
    // Stops here on null, since the next lines drive the animation through this pointer.
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 150);
    // Setting the time by hand steps the fade without waiting: 75 of 150 ms is exactly halfway,
    // where both faces are partly visible.
    fade->setCurrentTime(75);
    test::saveSnapshot(column.page, QStringLiteral("app_button_cross_fade_midway"));
    fade->setCurrentTime(150);
    // Reaching the end drops the fade, so the local pointer must not be used from here on.
    EXPECT_EQ(button.crossFade(), nullptr);
    // The spinner takes the label's place without resizing the button.
    column.page.layout()->activate();
    EXPECT_EQ(button.width(), widthBefore);

    // A change that leaves the face alone (a new action on an enabled button) does not fade.
    button.setLoading(false);
    // Leaving the loading state starts another fade. It is run to its end so that the next check
    // sees only what setOnPressed() does.
    button.crossFade()->setCurrentTime(150);
    button.setOnPressed([] {});
    EXPECT_EQ(button.crossFade(), nullptr);
}

TEST(AppButtonTest, clicks_and_space_run_the_action_and_the_button_names_itself) {
    int presses = 0;
    ButtonColumn column(AppButton::ghost(QStringLiteral("Open folder"), [&] { ++presses; }));
    AppButton& button = *column.button;
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&button, Qt::LeftButton);
    button.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&button, Qt::Key_Space);
    // One press from the mouse and one from the Space key.
    EXPECT_EQ(presses, 2);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Open folder"));

    // An "&" in a label is text, not a keyboard mnemonic.
    AppButton terms(QStringLiteral("Terms & Conditions"), [] {}, AppButtonKind::ghost);
    EXPECT_EQ(terms.text(), QStringLiteral("Terms & Conditions"));
    EXPECT_TRUE(terms.shortcut().isEmpty());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&terms)->text(QAccessible::Name), QStringLiteral("Terms & Conditions"));

    // Taking the action away must disable the button and also bring back the ordinary cursor; the
    // click below must not reach the old action.
    button.setOnPressed(nullptr);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 2);
}

// Delivers the enter event directly to the button, at a point just inside its corner, so hover
// does not depend on where the real pointer is.
void enterButton(QWidget* button) {
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(button->mapToGlobal(QPoint(4, 4))));
    QCoreApplication::sendEvent(button, &enter);
}

TEST(AppButtonTest, hover_press_and_keyboard_focus_overlays) {
    // With motion reduced, overlays need no animation time, so overlayLevel() can be read right
    // after each event. The setting is not tied to this test's scope and is switched back at the
    // end.
    motion::setReducedMotion(true);
    struct Case {
        const char* name;
        bool enabled;
        bool hover;
        bool tabFocus;
        bool press;
        qreal level;
    };
    // One state wins; levels are neither added nor compared by strength. Hover at 0.08 beats
    // keyboard focus at 0.10, and a press at 0.12 beats both.
    const Case cases[] = {
        {"idle", true, false, false, false, 0},
        {"hovered", true, true, false, false, 0.08},
        {"keyboard focus", true, false, true, false, 0.10},
        {"hover wins over focus", true, true, true, false, 0.08},
        {"pressed wins over all", true, true, true, true, 0.12},
        {"disabled shows none", false, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        // The explicit Callback gives both branches of the conditional a common type, which a bare
        // lambda and nullptr lack. The window owns the button.
        auto* button = new AppButton(QStringLiteral("Go"), c.enabled ? AppButton::Callback([] {}) : nullptr,
                                     AppButtonKind::secondary, AppButtonSize::medium, &window);
        ASSERT_TRUE(test::showActive(window));
        // Offscreen the pointer starts over the window; each case decides the hover itself.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(button, &leave);
        // The window's first focus goes to the button without a keyboard reason.
        button->clearFocus();
        // The reason matters: only focus gained by keyboard is expected to show an overlay.
        if (c.tabFocus) button->setFocus(Qt::TabFocusReason);
        if (c.hover) enterButton(button);
        if (c.press) QTest::mousePress(button, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(button->overlayLevel(), c.level);
        // The focus ring is a thicker border, 2 instead of 1, and stays even while hover or a
        // press decides the overlay.
        if (c.tabFocus && c.enabled) EXPECT_EQ(button->look().borderWidth, 2);
        // Releases the button so that no press is left open when the window is destroyed.
        if (c.press) QTest::mouseRelease(button, Qt::LeftButton);
    }
    motion::setReducedMotion(false);
}

TEST(AppButtonTest, ghost_label_width_is_the_widest_label_plus_44) {
    const QString longLabel = QStringLiteral("Export the whole conversation");
    // This must be the same font that the button uses for its label, or the widths would not
    // agree.
    const QFontMetricsF metrics(ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 500})));
    // The short label comes first, so taking the first entry or adding all widths would both fail.
    EXPECT_DOUBLE_EQ(AppButton::measureGhostLabelWidth({QStringLiteral("A"), longLabel}),
                     metrics.horizontalAdvance(longLabel) + 44);
    // The measure fits the label of a real medium ghost button.
    AppButton ghost(longLabel, [] {}, AppButtonKind::ghost);
    EXPECT_GE(AppButton::measureGhostLabelWidth({longLabel}), ghost.sizeHint().width());
}

TEST(AppButtonTest, gallery_of_kinds_sizes_and_states) {
    const std::pair<AppButtonKind, const char*> kinds[] = {
        {AppButtonKind::primary, "primary"}, {AppButtonKind::secondary, "secondary"},
        {AppButtonKind::danger, "danger"},   {AppButtonKind::ghost, "ghost"},
        {AppButtonKind::neutral, "neutral"}, {AppButtonKind::tonal, "tonal"},
        {AppButtonKind::ghostNeutral, "ghostNeutral"}, {AppButtonKind::dangerTinted, "dangerTinted"},
    };
    for (const test::KitLook& look : test::kKitLooks) {
        // The look has to be active before texts are fetched and buttons built, because both
        // depend on it.
        test::ScopedKitLook scoped(look);
        const AppLocalizations& texts = activeAppLocalizations();
        auto canvas = test::makeKitCanvas();
        auto* grid = new QGridLayout(canvas.get());
        grid->setSpacing(12);
        // Collected now and driven later, because the events are sent only once the canvas is
        // shown and laid out.
        QList<AppButton*> hovered;
        QList<AppButton*> pressed;
        int row = 0;
        for (const auto& [kind, name] : kinds) {
            auto* title = new QLabel(QString::fromLatin1(name));
            grid->addWidget(title, row, 0);
            // Column 0 holds the kind's name, 1 to 3 the sizes, 4 disabled, 5 loading, 6 a leading
            // icon, 7 hovered and 8 pressed.
            int column = 1;
            for (AppButtonSize size : {AppButtonSize::large, AppButtonSize::medium, AppButtonSize::small}) {
                auto* button = new AppButton(texts.commonSave(), [] {}, kind, size);
                // Large buttons fill by default and would stretch across their cell, hiding their
                // natural width.
                button->setFullWidth(false);
                grid->addWidget(button, row, column++);
            }
            grid->addWidget(new AppButton(texts.commonDelete(), nullptr, kind), row, column++);
            auto* loading = new AppButton(texts.commonRetry(), [] {}, kind);
            loading->setLoading(true);
            grid->addWidget(loading, row, column++);
            auto* withLeading = new AppButton(texts.commonShare(), [] {}, kind);
            withLeading->setLeading(test::kitSampleIcon());
            grid->addWidget(withLeading, row, column++);
            hovered.append(new AppButton(texts.commonEdit(), [] {}, kind));
            grid->addWidget(hovered.last(), row, column++);
            pressed.append(new AppButton(texts.commonDone(), [] {}, kind));
            grid->addWidget(pressed.last(), row, column++);
            ++row;
        }
        test::showAtNaturalSize(*canvas);
        // Makes the hover and press overlays appear at full strength at once, so the snapshot does
        // not catch them partway.
        motion::setReducedMotion(true);
        for (AppButton* button : hovered) enterButton(button);
        for (AppButton* button : pressed) QTest::mousePress(button, Qt::LeftButton);
        motion::setReducedMotion(false);
        // An empty result means that no snapshot was saved, which fails the test.
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("app_button_gallery_%1").arg(QLatin1String(look.suffix)))
                         .isEmpty());
        // Released only after the snapshot, since the pressed look lasts just as long as the
        // button is held.
        for (AppButton* button : pressed) QTest::mouseRelease(button, Qt::LeftButton);
    }
}

}  // namespace
}  // namespace ostrel
