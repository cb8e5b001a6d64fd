#pragma once

#include <QToolButton>

namespace ostrel::host {

/// The round 36 × 36 previous/next button over the image: a dark translucent disc that darkens
/// under the pointer, with a white chevron.
class NavCircleButton : public QToolButton {
    Q_OBJECT
public:
    explicit NavCircleButton(QWidget* parent = nullptr);
    bool hovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hovered = false;
};

}  // namespace ostrel::host
