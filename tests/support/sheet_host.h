#pragma once

// A shown kit window with one page that sheets open over, for page tests that open their page
// the way the app does.
#include "app/core/router/modal_navigation.h"
#include "app/framework/state/providers.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QSize>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel::test {

struct SheetHost {
    std::unique_ptr<QWidget> window;
    /// The page the sheets open over.
    QLabel* origin = nullptr;
    /// The sheet opened last, until it closes.
    std::unique_ptr<QCoro::Task<QVariant>> sheet;

    void showWindow(QSize size = {720, 680}) {
        window = makeKitCanvas();
        origin = new QLabel(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(origin);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
        frames(1);
    }

    /// Opens `page` in a sheet titled `title`, showing the window first if needed.
    void openSheet(ProviderContainer& container, QWidget* page, const QString& title) {
        if (!window) showWindow();
        sheet = std::make_unique<QCoro::Task<QVariant>>(pushAsModal(container, origin, page, title));
    }
};

}  // namespace ostrel::test
