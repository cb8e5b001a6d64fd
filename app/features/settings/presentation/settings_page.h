#pragma once

// The "/settings" tab: on the desktop the settings live in their own window, so the tab shows only
// the window's background colour.
#include <QWidget>

namespace ostrel {

class SettingsPage final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsPage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
