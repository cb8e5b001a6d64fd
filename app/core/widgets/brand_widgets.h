#pragma once

// The product's own icon and name, brand marks of other services, themed illustrations, the agent
// badge, the presence of an account, and the sample bubble that shows what encrypted messages
// look like.
#include <QColor>
#include <QImage>
#include <QWidget>

#include <array>

class QLabel;

namespace ostrel {

class ProviderContainer;
class ProviderSubscription;

/// The product icon, clipped to a rounded square (corner radius 0.225 × size) over three soft
/// shadows.
class AppBrandIcon : public QWidget {
    Q_OBJECT

public:
    explicit AppBrandIcon(qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};

/// The brand icon (76), the product name in the large title style and a tertiary subtitle.
class AppIdentityBlock : public QWidget {
    Q_OBJECT

public:
    explicit AppIdentityBlock(const QString& subtitle, QWidget* parent = nullptr);

private:
    void applyTheme();

    QLabel* m_name;
    QLabel* m_subtitle;
};

/// The colour matrix that turns a bitmap into single-colour ink: every pixel takes the ink colour
/// with alpha 255 minus its luminance (rows R, G, B, A; columns R, G, B, A, offset in 0-255).
std::array<std::array<double, 5>, 4> inkKeyMatrix(const QColor& ink);
/// `source` through inkKeyMatrix(ink): black strokes on white become opaque ink on transparency.
QImage inkKeyed(const QImage& source, const QColor& ink);

/// A single-colour logo of another service: SVG assets (".svg", case-sensitive) tinted with the
/// ink, every other asset ink-keyed.
class BrandMark : public QWidget {
    Q_OBJECT

public:
    BrandMark(const QString& asset, qreal size, const QColor& ink, QWidget* parent = nullptr);
    bool isTinted() const { return m_asset.endsWith(QStringLiteral(".svg")); }
    /// The mark as drawn, `size` × `size` at `devicePixelRatio`.
    QImage render(qreal devicePixelRatio = 1.0) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_asset;
    qreal m_size;
    QColor m_ink;
};

/// `svg` with "currentColor" as `accent` and every colour that is exactly the opaque neutral the
/// illustrations are authored with (KitColors::illustrationNeutral) replaced by `neutral`; colours with an alpha of their own stay as authored.
QByteArray themeIllustrationSvg(const QByteArray& svg, const QColor& neutral, const QColor& accent);

/// An SVG illustration at a given width (height from its aspect ratio), recoloured for the theme.
class ThemedSvgIllustration : public QWidget {
    Q_OBJECT

public:
    ThemedSvgIllustration(const QString& asset, qreal width, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reload();

    QString m_asset;
    qreal m_width;
    QByteArray m_source;
    QImage m_rendered;
    QColor m_renderedNeutral;
    QSizeF m_aspect;
};

/// The local agents page's hero drawing, 208 wide.
class LocalAgentsHeroIllustration final : public ThemedSvgIllustration {
    Q_OBJECT

public:
    explicit LocalAgentsHeroIllustration(QWidget* parent = nullptr);
};

/// A small accent label on an accent tint, marking an agent.
class AgentBadge : public QWidget {
    Q_OBJECT

public:
    explicit AgentBadge(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
};

/// An account's presence: a dot (accent when online, tertiary otherwise, optionally ringed for
/// avatars), or a short "Online" / "Last seen" label.
class PresenceIndicator : public QWidget {
    Q_OBJECT

public:
    PresenceIndicator(ProviderContainer& container, const QString& userId, bool dotOnly, qreal size = 8,
                      bool ring = false, QWidget* parent = nullptr);
    ~PresenceIndicator() override;

    /// The label shown in label form; empty when nothing is shown.
    QString labelText() const { return m_label; }
    QColor dotColour() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ProviderContainer& m_container;
    QString m_userId;
    bool m_dotOnly;
    qreal m_size;
    bool m_ring;
    bool m_online = false;
    QString m_label;
    std::unique_ptr<ProviderSubscription> m_subscription;
};

/// A miniature own encrypted message bubble with a lock and the sample word.
class EncryptedSampleBubble : public QWidget {
    Q_OBJECT

public:
    explicit EncryptedSampleBubble(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
