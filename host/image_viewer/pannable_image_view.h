#pragma once

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>

namespace ostrel::host {

class ZoomingScrollView;

/// The image inside the zooming scroll view. It is sized to the image's original pixels times the
/// magnification and draws whichever decode it has (a screen-sized first pass, later the full
/// image) over that area. Dragging pans so the image follows the pointer at every zoom; the arrow
/// keys page and Escape closes the window.
class PannableImageView : public QWidget {
    Q_OBJECT
public:
    explicit PannableImageView(QWidget* parent = nullptr);

    /// `original` is the size in original pixels; `image` may be smaller (a scaled decode).
    void setImage(const QImage& image, QSize original);
    void clear();
    bool hasImage() const { return !m_image.isNull(); }
    const QImage& image() const { return m_image; }
    QSize originalSize() const { return m_original; }

    QPointer<ZoomingScrollView> scrollViewRef;
    std::function<void(int delta)> onNavigate;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    QSize m_original;
    QPointF m_dragStartLocation;
    QPointF m_dragStartScrollOrigin;
    bool m_dragging = false;
};

}  // namespace ostrel::host
