#pragma once

#include <QMainWindow>

namespace ostrel::host {

/// The native window of a Glimlet. Escape closes it, as the close button does, unless an input
/// method is composing in the page: then Escape belongs to the composition.
class GlimletContainerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit GlimletContainerWindow(QWidget* parent = nullptr);
    ~GlimletContainerWindow() override;

    /// Whether an input method shows a composition in this window.
    bool isComposing() const { return m_composing; }

Q_SIGNALS:
    /// The window is closing (the close button, the close command or Escape).
    void closing();
    /// The window became the active one.
    void activated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_composing = false;
};

}  // namespace ostrel::host
