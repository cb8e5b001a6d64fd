#pragma once

// The cropper's canvas: a picture on black with a crop area over it, the picture outside the
// area shaded. With a fixed aspect ratio the area stays put and the picture moves under it (drag,
// wheel or pinch to zoom, never leaving a gap in the area); without one the picture is fitted
// whole and four corner dots resize the area. Decoding and cropping run in background workers.
#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

template <typename T>
class QFutureWatcher;

namespace ostrel {

class CircularProgressIndicator;

class ImageCropView final : public QWidget {
    Q_OBJECT

public:
    struct Callbacks {
        /// The zoom, 1.0 when the picture just covers the area, after each change.
        std::function<void(qreal)> onScale;
        /// The crop area in picture pixels after each change.
        std::function<void(const QRectF&)> onCropArea;
        /// The encoded cropped picture, or absent when the crop failed.
        std::function<void(std::optional<QByteArray>)> onCropped;
    };

    static constexpr qreal kMaxZoom = 8.0;
    static constexpr int kAreaMargin = 24;
    static constexpr qreal kAreaRadius = 4.0;
    static constexpr int kCornerDotSize = 20;

    ImageCropView(std::optional<qreal> aspectRatio, Callbacks callbacks, QWidget* parent = nullptr);
    ~ImageCropView() override;

    /// Starts over with `bytes`: decoded in the background (a spinner meanwhile), a fresh crop
    /// area and zoom 1.0. A picture that cannot be decoded shows nothing and cannot be cropped.
    void setImage(const QByteArray& bytes);
    /// Crops the area in the background; the result arrives through onCropped.
    void crop();

    bool preparing() const;
    bool hasImage() const { return !m_image.isNull(); }
    qreal zoom() const { return m_zoom; }
    /// The crop area in view coordinates, and in picture pixels.
    QRectF area() const { return m_area; }
    QRectF areaInImage() const;
    /// The picture pixels a crop takes: the area rounded to whole pixels inside the picture, so a
    /// square area gives a square picture.
    QRect cropSource() const;
    /// Where the picture is drawn in view coordinates.
    QRectF imageRect() const;

    /// Zooms by `factor` around `anchor` (view coordinates), as the wheel and pinch do.
    void zoomBy(qreal factor, QPointF anchor);
    /// Moves the picture by `delta`, as a drag does.
    void panBy(QPointF delta);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

    void layoutArea();
    void clampOffset();
    qreal pixelScale() const;
    std::optional<Corner> cornerAt(QPointF point) const;
    void dragCorner(Corner corner, QPointF point);
    void reportArea();
    void paintCornerDot(QPainter& painter, Corner corner) const;

    std::optional<qreal> m_aspectRatio;
    Callbacks m_callbacks;
    QImage m_image;
    QRectF m_area;
    /// The picture's top-left corner in view coordinates.
    QPointF m_offset;
    qreal m_zoom = 1.0;
    /// Fixed ratio: the picture scale at zoom 1.0; free: the fitted scale.
    qreal m_baseScale = 1.0;
    bool m_needsLayout = true;
    std::optional<QPointF> m_dragFrom;
    std::optional<Corner> m_dragCorner;
    QFutureWatcher<QImage>* m_decoding = nullptr;
    QFutureWatcher<std::optional<QByteArray>>* m_cropping = nullptr;
    CircularProgressIndicator* m_spinner;
};

}  // namespace ostrel
