#pragma once

// The first page of every start: the wordmark and a spinner while the stored session is restored,
// then the chats or the welcome page.
#include <QWidget>

class QLabel;

namespace ostrel {

class ProviderContainer;

class SplashPage : public QWidget {
    Q_OBJECT

public:
    explicit SplashPage(ProviderContainer& container, QWidget* parent = nullptr);

private:
    void applyTheme();

    ProviderContainer& m_container;
    QLabel* m_wordmark = nullptr;
    QWidget* m_spinner = nullptr;
};

}  // namespace ostrel
