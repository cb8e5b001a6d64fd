#pragma once

// A shown, active window with the kit's services installed in a container on fake time, for the
// tests of dialogs, snacks, sheets and menus. Motion is off, so routes leave at once.
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/main/app_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

namespace ostrel::test {

struct OverlayWindow {
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = makeKitCanvas();
    QLabel* page = new QLabel(QStringLiteral("Chats"), window.get());

    explicit OverlayWindow(QSize size = {800, 600}) {
        motion::setReducedMotion(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(page);
        page->setAlignment(Qt::AlignCenter);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
        page->setFocus();
        frames(1);
    }
    ~OverlayWindow() {
        window.reset();
        motion::setReducedMotion(false);
    }

    OverlayStack& stack() { return *OverlayStack::of(page); }
    /// The route on top, or null.
    OverlayRoute* top() { return stack().top(); }
    /// Sends a key to whatever has the focus, as the keyboard does.
    static void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
};

}  // namespace ostrel::test
