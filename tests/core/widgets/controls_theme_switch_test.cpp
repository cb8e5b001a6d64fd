// Every control of the kit redraws in the new colours when the brightness changes, without being
// rebuilt: a page open across the switch must not keep the old look anywhere.
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_cards.h"
#include "app/core/widgets/desktop_headers.h"
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/core/widgets/resize_handles.h"
#include "app/core/widgets/search_fields.h"
#include "app/core/widgets/status_marks.h"
#include "app/core/widgets/window_dots.h"
#include "tests/core/widgets/kit_looks.h"

#include <QImage>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace ostrel {
namespace {

// Checks that live controls follow a change of the shared theme. A table of factories supplies the
// controls; a widget is made under the light theme, drawn, drawn again after a switch to dark, and
// once more after the return to light. The widget instance stays the same throughout, so a
// difference between the images comes from its own reaction to the switch. The theme must be light
// before the factory runs, and it is light again after each case.
TEST(ControlsThemeSwitchTest, a_brightness_switch_redraws_every_control) {
    struct Case {
        const char* name;
        // A factory and not a finished widget, because construction has to wait until the light
        // theme is set. `std::function` also turns the different pointer types into `QWidget*`.
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"tonal button", [] { return new AppButton(QStringLiteral("Save"), [] {}, AppButtonKind::tonal); }},
        {"neutral button", [] { return new AppButton(QStringLiteral("Save"), [] {}, AppButtonKind::neutral); }},
        {"search field", [] { return new DesktopSearchField(QStringLiteral("Search"), 0xF013D); }},
        {"app bar search field", [] { return new AppBarSearchField(QStringLiteral("Search"), nullptr); }},
        {"column header", [] { return new DesktopColumnHeader(QStringLiteral("Chats"), {}); }},
        {"feed header", [] { return new DesktopFeedHeader(QStringLiteral("Feed")); }},
        {"top bar", [] { return new FrostedAppBar(QStringLiteral("Files"), {}); }},
        {"bar action", [] { return new AppBarActionIcon(0xF013D, [] {}, {.tooltip = QStringLiteral("Search")}); }},
        {"back dot", [] { return new MacBackDot([] {}); }},
        {"quiet link", [] { return new QuietLink(0xF013D, QStringLiteral("More"), [] {}); }},
        {"skeleton", [] { return new SkeletonBox(120.0, 14, 6); }},
        {"transfer bar", [] { return new FileTransferProgressBar(0.5); }},
        {"error state", [] { return new ErrorState([] {}); }},
        {"result hero", [] { return ResultHero::success(QStringLiteral("Saved")); }},
        {"education beat", [] { return new EducationBeat(0xF013D, QStringLiteral("Find"), QStringLiteral("Search it")); }},
        {"grip", [] { return new ReorderGrip(false, 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
        std::unique_ptr<QWidget> widget(c.make());
        // Takes the size hint but at least 160 by 40, so a control with a tiny or invalid hint
        // still has an area to draw. The size then stays fixed, which keeps the images comparable.
        widget->resize(widget->sizeHint().expandedTo(QSize(160, 40)));
        widget->show();
        const QImage light = widget->grab().toImage();
        ThemeContext::instance().setTheme(AppTheme::desktopDarkTheme());
        const QImage dark = widget->grab().toImage();
        ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
        // The way back catches a colour kept from the dark theme: the image must equal the first
        // one pixel for pixel.
        const QImage back = widget->grab().toImage();
        EXPECT_NE(light, dark);
        EXPECT_EQ(light, back);
    }
}

}  // namespace
}  // namespace ostrel
