#pragma once

// The buttons of a page's top bar: icon actions, text actions and the back button.
#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <functional>
#include <optional>

namespace ostrel {

class CircularProgressIndicator;
class ProviderContainer;

/// A round-ink icon button: under the pointer, pressed or keyboard-focused it lays its
/// foreground at 8 %, 12 % or 10 % over a circle (none when quiet). Subclasses paint the face.
class KitIconButton : public QAbstractButton {
    Q_OBJECT

public:
    void setQuiet(bool quiet);
    bool isQuiet() const { return m_quiet; }
    /// The face colour: the given one, else the primary text colour of the theme in force.
    QColor faceColor() const;
    void setFaceColor(std::optional<QColor> color);

protected:
    KitIconButton(std::function<void()> onPressed, const QString& tooltip, QWidget* parent);
    /// Where the button reacts and draws; the whole widget unless a subclass adds margins.
    virtual QRectF faceRect() const { return rect(); }
    virtual void paintFace(QPainter& painter, const QRectF& face) = 0;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    std::function<void()> m_onPressed;

private:
    bool m_quiet = false;
    bool m_focusVisible = false;
    std::optional<QColor> m_color;
};

/// A 44 × 44 icon action with 6 of space on its right: a spinner while loading, else the given
/// child widget, else the icon at 26.
class AppBarActionIcon final : public KitIconButton {
    Q_OBJECT

public:
    struct Options {
        QString tooltip;
        bool loading = false;
        /// Replaces the icon; the button takes ownership.
        QWidget* child = nullptr;
        bool quiet = false;
        std::optional<QColor> color;
    };

    AppBarActionIcon(int iconCodePoint, std::function<void()> onPressed, Options options, QWidget* parent = nullptr);

    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    /// Puts `child` in place of the icon (the button takes it, and drops an earlier one); null
    /// brings the icon back.
    void setChild(QWidget* child);
    QWidget* child() const { return m_child; }
    QSize sizeHint() const override { return {50, 44}; }

protected:
    QRectF faceRect() const override { return {0, 0, 44, 44}; }
    void paintFace(QPainter& painter, const QRectF& face) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_icon;
    bool m_loading;
    QPointer<QWidget> m_child;
    CircularProgressIndicator* m_spinner;
};

/// A text action of the top bar: the label in the accent colour, tertiary while disabled; while
/// loading a small spinner stands in for it and taps do nothing.
class AppBarTextAction final : public QAbstractButton {
    Q_OBJECT

public:
    AppBarTextAction(const QString& label, std::function<void()> onPressed, bool loading = false,
                     QWidget* parent = nullptr);

    void setLoading(bool loading);
    void setOnPressed(std::function<void()> onPressed);
    bool isLoading() const { return m_loading; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();

    std::function<void()> m_onPressed;
    bool m_loading;
    CircularProgressIndicator* m_spinner;
};

/// The back arrow of pages: the icon at 20. Without an action it pops the nearest navigator
/// (the sheet's inside a desktop modal sheet, else the window's), which leaves the page.
class AppBackButton final : public KitIconButton {
    Q_OBJECT

public:
    AppBackButton(int iconCodePoint, std::function<void()> onPressed, const QString& tooltip,
                  ProviderContainer* container = nullptr, std::optional<QColor> color = std::nullopt,
                  QWidget* parent = nullptr);

    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintFace(QPainter& painter, const QRectF& face) override;

private:
    int m_icon;
};

}  // namespace ostrel
