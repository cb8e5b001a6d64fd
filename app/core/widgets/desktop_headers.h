#pragma once

// The headers of desktop columns and feeds, and the flat top bar of pages.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;

namespace ostrel {

/// A 44-high header on the surface colour: the title (large title style) on the left, the actions
/// as they are on the right.
class DesktopColumnHeader final : public QWidget {
    Q_OBJECT

public:
    DesktopColumnHeader(const QString& title, const QList<QWidget*>& actions, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QLabel* titleLabel() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
};

/// A feed page's header: the title centred in bold, an optional trailing widget centred
/// vertically 20 from the right edge, and a hairline below.
class DesktopFeedHeader final : public QWidget {
    Q_OBJECT

public:
    explicit DesktopFeedHeader(const QString& title, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_title;
    QPointer<QWidget> m_trailing;
};

/// The top bar of pages: 44 high, flat on the page background, the leading widget (56 wide
/// unless told), the title (its text scale capped at 1.3, so a large font setting cannot
/// overflow the bar), the actions on the right, and an optional bottom widget under it all.
class FrostedAppBar final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QWidget* leading = nullptr;
        QList<QWidget*> actions;
        bool centerTitle = false;
        std::optional<int> leadingWidth;
        QWidget* bottom = nullptr;
    };

    /// The bar takes ownership of every widget given.
    FrostedAppBar(const QString& title, Options options, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    void setTitle(const QString& title);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int kToolbarHeight = 44;
    static constexpr qreal kTitleScaleLimit = 1.3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutToolbar();

    QLabel* m_title;
    QPointer<QWidget> m_leading;
    QList<QPointer<QWidget>> m_actions;
    bool m_centerTitle;
    int m_leadingWidth;
    QPointer<QWidget> m_bottom;
};

}  // namespace ostrel
