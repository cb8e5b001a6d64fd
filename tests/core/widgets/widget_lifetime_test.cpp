// What may reach a row once it goes: a row destroyed under a resting pointer, from inside its own
// click, or while its animations run calls nothing on a half-destroyed widget, whichever way it
// goes (its sheet closing, a list dropping or recycling it). Before the kit held its hover and
// pointer helpers as members, the leave that QWidget's destructor sends to the widget last under
// the mouse reached subclasses already destroyed: an assertion in debug builds, a use after free
// in release ones. This file is also built with AddressSanitizer from the kit's own sources
// (test_asan_widget_lifetime), which sees the frees the debug checks cannot.
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/hoverable.h"
#include "app/core/widgets/ink_response.h"
#include "app/core/widgets/tap_tolerant_region.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/virtual_list.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::clickAsUser;
using test::frames;

/// Qt's animation clock, moved by hand: animations run only when the test steps them.
class SteppedAnimationDriver final : public QAnimationDriver {
public:
    void step(qint64 ms) {
        m_elapsed += ms;
        advance();
    }
    qint64 elapsed() const override { return m_elapsed; }

private:
    qint64 m_elapsed = 0;
};

/// A row the way the kit builds them: the gesture surface around a label, `ink` the part that
/// takes the tap (which the surface kinds wrap in their own helpers).
struct RowKind {
    const char* name;
    std::function<QWidget*(Scheduler&, QLabel* label, std::function<void()> onTap)> make;
};

const RowKind kRowKinds[] = {
    {"desktop row", [](Scheduler& s, QLabel* label, std::function<void()> onTap) -> QWidget* {
         return new DesktopRowInk(s, {.onTap = std::move(onTap)}, label);
     }},
    {"ink surface", [](Scheduler& s, QLabel* label, std::function<void()> onTap) -> QWidget* {
         return new InkResponse(s, {.onTap = std::move(onTap), .onLongPress = [] {}}, label);
     }},
    {"lifted tile", [](Scheduler& s, QLabel* label, std::function<void()> onTap) -> QWidget* {
         return new TileHoverLift(new InkResponse(s, {.onTap = std::move(onTap)}, label));
     }},
    {"held row", [](Scheduler& s, QLabel* label, std::function<void()> onTap) -> QWidget* {
         return new LongPressHold(s, new DesktopRowInk(s, {.onTap = std::move(onTap)}, label));
     }},
    {"tap-tolerant region", [](Scheduler&, QLabel* label, std::function<void()> onTap) -> QWidget* {
         return new TapTolerantRegion(label, std::move(onTap));
     }},
};

class WidgetLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThemeContext::instance().setTheme(AppTheme::light());
        driver.install();
        window = std::make_unique<QWidget>();
        window->resize(480, 360);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(1);
    }
    void TearDown() override {
        window.reset();
        driver.uninstall();
        motion::setReducedMotion(false);
    }

    /// Lets the animations run `ms` of their time in steps of a frame, with the loop turning and
    /// the deletions they leave for it done, as the app's main loop does them between frames.
    void animate(int ms) {
        for (int at = 0; at < ms; at += 16) {
            driver.step(16);
            frames(1);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    FakeScheduler scheduler;
    SteppedAnimationDriver driver;
    std::unique_ptr<QWidget> window;
};

TEST_F(WidgetLifetimeTest, a_row_whose_click_closes_its_sheet_goes_with_the_sheet) {
    enum class Close { route, routeWithMotion, deleteSheet };
    struct Way {
        const char* name;
        Close close;
    };
    const Way ways[] = {
        {"the sheet closes", Close::route},
        {"the sheet fades out first", Close::routeWithMotion},
        // A list replacing its rows, a page dropping its body: the row is gone before the click
        // handler returns.
        {"the sheet is deleted in the handler", Close::deleteSheet},
    };
    for (const Way& way : ways) {
        for (const RowKind& kind : kRowKinds) {
            const std::string name = std::string(way.name) + " / " + kind.name;
            motion::setReducedMotion(way.close != Close::routeWithMotion);
            auto* route = new OverlayRoute();
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            QPointer<OverlayRoute> guard = route;
            QStringList tapped;
            auto* label = new QLabel(QStringLiteral("report.pdf"));
            label->setMinimumSize(200, 40);
            // The handler reads what it holds after the sheet went, as a handler that closes and
            // then reports does.
            const QString file = QStringLiteral("report.pdf");
            column->addWidget(kind.make(scheduler, label, [&, file, close = way.close] {
                if (close == Close::deleteSheet) delete guard.data();
                else guard->close();
                tapped << file;
            }));
            route->setContent(content);
            QCoro::Task<QVariant> pushing = OverlayStack::of(window.get())->push(route);
            frames(2);
            animate(200);

            clickAsUser(label);
            animate(way.close == Close::routeWithMotion ? 400 : 0);
            frames(3);
            EXPECT_TRUE(guard.isNull()) << name;
            EXPECT_EQ(tapped, QStringList{file}) << name;
            EXPECT_TRUE(pushing.isReady()) << name;
        }
    }
}

/// Rows of the kit with an animation of their own, running from the moment they are bound.
class AnimatedRows final : public VirtualListModel {
public:
    AnimatedRows(Scheduler& scheduler, int count) : m_scheduler(scheduler), m_count(count) {}
    int count() const override { return m_count; }
    QString key(int index) const override { return QStringLiteral("row-%1").arg(index); }
    int kind(int index) const override { return index % 3; }
    QWidget* createRow(int kind, QWidget* parent) override {
        auto* label = new QLabel;
        label->setObjectName(QStringLiteral("rowLabel"));
        label->setFixedHeight(48);
        QWidget* surface = nullptr;
        if (kind == 0) surface = new DesktopRowInk(m_scheduler, {.onTap = [] {}}, label);
        else if (kind == 1) surface = new TileHoverLift(new InkResponse(m_scheduler, {.onTap = [] {}}, label));
        else surface = new LongPressHold(m_scheduler, new InkResponse(m_scheduler, {.onTap = [] {}}, label));
        auto* row = new QWidget(parent);
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(surface);
        // A fade that keeps going in and out while the row lives, as pulses and skeletons do.
        auto* fade = new motion::OpacityMotion(label, 1.0, 400ms);
        fade->tween().animation().setLoopCount(-1);
        fade->fadeTo(0.4);
        return row;
    }
    void bindRow(QWidget* row, int index) override {
        row->findChild<QLabel*>(QStringLiteral("rowLabel"))->setText(key(index));
        motion::animatePosition(row->findChild<QLabel*>(QStringLiteral("rowLabel")), QPoint(0, 0), 300ms);
    }

private:
    Scheduler& m_scheduler;
    int m_count;
};

TEST_F(WidgetLifetimeTest, rows_dropped_or_recycled_with_animations_running_leave_nothing_behind) {
    struct Case {
        const char* name;
        std::function<void(VirtualList&)> drop;
    };
    const Case cases[] = {
        // Rows leave the screen and go to the spares, and the spares beyond the few kept go.
        {"scrolled far away", [](VirtualList& list) { list.jumpTo(list.maxExtent()); }},
        // Every row goes, the one under the pointer first among them.
        {"the model replaced", [](VirtualList& list) { list.setModel(nullptr); }},
        {"the list itself deleted", [](VirtualList& list) { delete &list; }},
    };
    for (const Case& c : cases) {
        AnimatedRows rows(scheduler, 400);
        auto* list = new VirtualList(window.get());
        list->setGeometry(window->rect());
        list->show();
        QPointer<VirtualList> guard = list;
        list->setModel(&rows);
        frames(3);
        animate(100);
        // The pointer comes to rest on a row (its hover animating) and presses it.
        QWidget* rested = list->rowWidget(rows.key(2));
        ASSERT_NE(rested, nullptr) << c.name;
        clickAsUser(rested->findChild<QLabel*>(QStringLiteral("rowLabel")));
        animate(50);

        c.drop(*list);
        frames(3);
        animate(500);
        if (guard) {
            EXPECT_EQ(guard->rowWidget(rows.key(2)), nullptr) << c.name;
            list->setModel(nullptr);
            delete list;
        }
        frames(2);
        animate(100);
        EXPECT_TRUE(window->findChildren<QLabel*>(QStringLiteral("rowLabel")).isEmpty()) << c.name;
    }
}

}  // namespace
}  // namespace ostrel
