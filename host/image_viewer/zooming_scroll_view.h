#pragma once

#include <QScrollArea>
#include <functional>

namespace ostrel::host {

class PannableImageView;

/// The viewer's scroll view. A wheel without pixel deltas zooms by 1.05^(notches) about the
/// pointer; a touchpad's pixel deltas scroll; a pinch zooms. An image smaller than the visible
/// area stays centred on that axis. Magnification counts original image pixels.
class ZoomingScrollView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr double kMinMagnification = 0.05;
    static constexpr double kMaxMagnification = 8.0;

    explicit ZoomingScrollView(QWidget* parent = nullptr);

    void setImageView(PannableImageView* view);
    PannableImageView* imageView() const { return m_view; }
    double magnification() const { return m_magnification; }
    /// Clamped; the point `anchor` (viewport coordinates) keeps what it shows.
    void setMagnification(double magnification, QPointF anchor);
    void setMagnification(double magnification);
    /// The largest magnification ≤ 1.0 that shows the whole image.
    double fittedMagnification() const;
    void fitToWindow();
    /// The visible area's top-left in image (original pixel) coordinates.
    QPointF visibleOrigin() const;
    void scrollToOrigin(QPointF imageOrigin);

    /// Called when the magnification first passes the fitted one (the viewer then decodes fully).
    std::function<void(double)> onMagnified;

protected:
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void layoutImage();
    PannableImageView* m_view = nullptr;
    double m_magnification = 1.0;
};

}  // namespace ostrel::host
