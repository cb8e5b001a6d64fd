#pragma once

// The "Original" check of the attachment tray: send a picture as it is instead of compressed.
#include <QCheckBox>
#include <functional>
#include <optional>

namespace ostrel {

/// Shows `value` and reports a click as onChanged(!value); the owner sets the new value. A check
/// box to assistive technology.
class OriginalImageToggle : public QCheckBox {
    Q_OBJECT
public:
    OriginalImageToggle(bool value, std::function<void(bool)> onChanged, std::optional<qint64> byteSize = std::nullopt,
                        bool enabled = true, QWidget* parent = nullptr);

    void setValue(bool value);
    void setByteSize(std::optional<qint64> byteSize);
    bool value() const { return isChecked(); }
    /// "Original", or with the size while on.
    QString label() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshText();

    std::function<void(bool)> m_onChanged;
    std::optional<qint64> m_byteSize;
    bool m_hovered = false;
};

}  // namespace ostrel
