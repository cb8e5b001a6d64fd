#pragma once

// The page for a location that matches no route: "Page not found" and a way back to the chats.
#include <QWidget>

class QLabel;
class QPushButton;

namespace ostrel {

class ProviderContainer;

class RouteErrorPage : public QWidget {
    Q_OBJECT

public:
    explicit RouteErrorPage(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void applyTheme();

    ProviderContainer& m_container;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_backHome = nullptr;
};

}  // namespace ostrel
