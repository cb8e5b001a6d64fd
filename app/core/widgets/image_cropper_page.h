#pragma once

// The page on which the user frames a picture: the crop view over a black backdrop and a bottom
// bar with the rotate button, the zoom chip and (inside a sheet) Done. It closes with the cropped
// picture's bytes through popModalResult, or with nothing when dismissed.
#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace ostrel {

class AppBarActionIcon;
class AppButton;
class ImageCropView;
class ProviderContainer;

struct ImageCropperOptions {
    QByteArray bytes;
    /// Width / height of the crop area; absent: a free area the corner dots resize.
    std::optional<qreal> aspectRatio;
    /// "Adjust avatar" when absent.
    std::optional<QString> title;
    /// The crop area in picture pixels after each change.
    std::function<void(const QRectF&)> onCropViewEvent;
    /// After each completed rotation.
    std::function<void()> onRotated;
};

class ImageCropperPage final : public QWidget {
    Q_OBJECT

public:
    ImageCropperPage(ProviderContainer& container, ImageCropperOptions options, QWidget* parent = nullptr);

    /// Starts the crop; nothing while a crop or a rotation runs.
    void crop();
    /// Turns the picture by 90 degrees clockwise; nothing while a crop or a rotation runs.
    void rotate();

    const QByteArray& liveBytes() const { return m_liveBytes; }
    qreal scale() const { return m_scale; }
    bool busy() const { return m_busy; }
    bool rotating() const { return m_rotating; }
    ImageCropView* cropView() const { return m_view; }
    QAbstractButton* rotateButton() const;
    /// "Zoom n%"; null without a fixed ratio.
    QLabel* zoomChip() const { return m_zoomChip; }
    /// Inside a sheet the bar's Done, else the app bar's; the other is null.
    AppButton* doneButton() const { return m_doneButton; }
    AppBarActionIcon* doneAction() const { return m_doneAction; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class ImageCropperRotation;
    class BottomBar;

    void placeChrome();
    void onCropped(std::optional<QByteArray> result);
    void setScale(qreal scale);
    void finishRotation(QByteArray rotated);
    void sync();

    ProviderContainer& m_container;
    ImageCropperOptions m_options;
    QByteArray m_liveBytes;
    qreal m_scale = 1.0;
    bool m_busy = false;
    bool m_rotating = false;
    bool m_chromePlaced = false;
    ImageCropView* m_view = nullptr;
    BottomBar* m_bar = nullptr;
    QLabel* m_zoomChip = nullptr;
    AppButton* m_doneButton = nullptr;
    AppBarActionIcon* m_doneAction = nullptr;
};

}  // namespace ostrel
