#pragma once

#include <QMainWindow>

namespace ostrel::host {

/// The main window. Its central widget is the engine view into which libApp installs its root.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    QWidget* engineView() const { return m_engineView; }

private:
    QWidget* m_engineView;
};

}  // namespace ostrel::host
