#pragma once

#include <QToolButton>

namespace ostrel::host {

/// The 30 × 24 toolbar button of the image viewer (and the Glimlet toolbar): icon only, with a
/// rounded highlight under the pointer while enabled.
class HoverPillButton : public QToolButton {
    Q_OBJECT
public:
    explicit HoverPillButton(QWidget* parent = nullptr);
    void setDark(bool dark);
    bool highlighted() const { return m_highlighted; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_highlighted = false;
    bool m_dark = false;
};

}  // namespace ostrel::host
