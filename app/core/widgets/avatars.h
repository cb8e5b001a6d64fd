#pragma once

// Every picture of a person, an agent or a group: the unified avatar, the group avatar, the
// self-note avatar and the upload veil. Where each member's face goes is the group composer's
// (groupAvatarLayoutRects).
#include "app/core/theme/minimal_avatar_colors.h"
#include "app/core/widgets/avatar_images.h"
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class PresenceIndicator;

/// A picture loaded through the picture cache for a widget: the last request's result, with the
/// widget repainted when it arrives.
class AvatarPictureSlot {
public:
    enum class Status { none, loading, ready, failed };

    /// Asks for `request` unless it is the one already asked for of the current image cache;
    /// repaints `owner` on arrival.
    void request(QWidget* owner, ProviderContainer& container, const ImageRequest& request);
    void clear();
    Status status() const { return m_status; }
    const QPixmap& pixmap() const { return m_pixmap; }

private:
    static QCoro::Task<void> load(AvatarPictureSlot* self, AliveToken alive, quint64 generation,
                                  std::shared_ptr<ImageCache> cache, ImageRequest request, QPointer<QWidget> owner);

    QString m_key;
    quint64 m_generation = 0;
    Status m_status = Status::none;
    QPixmap m_pixmap;
    /// The cache the picture was asked of; none asked while there was none (`m_cacheless`).
    std::weak_ptr<ImageCache> m_cache;
    bool m_cacheless = false;
    AliveFlag m_alive;
};

struct UnifiedAvatarOptions {
    QString name;
    bool isAgent = false;
    qreal size = 40;
    /// A presence dot for this user when non-empty (and not gone).
    QString presenceUserId;
    /// Service path or URL; empty = no picture.
    QString avatarUrl;
    /// Deleted or unknown account: greyscale and a badge.
    bool gone = false;
    /// Follows the minimal-avatar preference; false always draws the picture.
    bool allowMinimal = true;
    /// Key of the sampled tone (usually the user id).
    QString toneKey;
    /// In minimal mode, an accent ring around the monogram.
    bool accentRing = false;
};

/// A user's or an agent's avatar.
class UnifiedAvatar : public ConsumerWidget {
    Q_OBJECT

public:
    /// What is drawn inside the circle.
    enum class Content { monogram, picture, fallbackLetter, agentIcon };

    UnifiedAvatar(ProviderContainer& container, UnifiedAvatarOptions options, QWidget* parent = nullptr);

    /// The decode size in device pixels of an avatar of `logicalSize` at `devicePixelRatio`.
    static int decodeTargetPx(double logicalSize, double devicePixelRatio);
    /// The request that pre-loads `avatarUrl` into the picture cache (at most 512 pixels).
    static ImageRequest warmProvider(const QString& avatarUrl);

    /// The fallback character of a person: the first grapheme of the name as written, "?" for none.
    static QString fallbackLetter(const QString& name);

    const UnifiedAvatarOptions& options() const { return m_options; }
    bool minimal() const { return m_minimal; }
    Content content() const;
    /// The monogram's colours while minimal.
    MinimalAvatarPair monogramColours() const { return m_pair; }
    bool showsAccentRing() const { return m_minimal && m_options.accentRing && !m_options.gone; }
    bool showsPresence() const { return m_presence != nullptr; }
    QString accessibleText() const;
    QSize sizeHint() const override;

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void paintInner(QPainter& painter, const QRectF& box) const;
    void paintGoneBadge(QPainter& painter) const;

    UnifiedAvatarOptions m_options;
    bool m_minimal = false;
    MinimalAvatarPair m_pair;
    AvatarPictureSlot m_picture;
    QString m_sampledUrl;
    PresenceIndicator* m_presence = nullptr;
};

/// A group's picture: the uploaded one, else the image composed from its members, else a
/// placeholder, on a rounded square.
class GroupChatListAvatar : public ConsumerWidget {
    Q_OBJECT

public:
    GroupChatListAvatar(ProviderContainer& container, QString chatId, qreal size, bool noMinimal = false,
                        QWidget* parent = nullptr);

    /// Whether the placeholder glyph is drawn (nothing to show yet, or nothing at all).
    bool showsPlaceholder() const;
    QSize sizeHint() const override;

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_chatId;
    qreal m_size;
    bool m_noMinimal;
    AvatarPictureSlot m_picture;
    QString m_file;
    QPixmap m_composed;
};

/// The avatar of the chat with oneself: a note in a circle.
class SelfNoteAvatar : public ConsumerWidget {
    Q_OBJECT

public:
    SelfNoteAvatar(ProviderContainer& container, qreal size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
    bool m_minimal = false;
};

/// A veil with a spinner over an avatar whose new picture is uploading.
class AvatarUploadingOverlay : public QWidget {
    Q_OBJECT

public:
    /// No `borderRadius`: a circle.
    AvatarUploadingOverlay(qreal size, std::optional<qreal> borderRadius = std::nullopt, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
    std::optional<qreal> m_radius;
};

}  // namespace ostrel
