#pragma once

// The file-type badge and the leading picture of file rows: a tinted glyph on a small tile, or a
// thumbnail when the file is a picture that can be shown.
#include "app/core/theme/brightness.h"
#include "app/framework/async/alive.h"

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

class QPainter;
class QRectF;

namespace ostrel {

class ProviderContainer;

/// Paints the badge of `slug` filling the square `box`.
void paintFileTypeIcon(QPainter& painter, const QRectF& box, const QString& slug, Brightness brightness);

class FileTypeIcon : public QWidget {
public:
    /// `typeHint` is a MIME type, consulted when the name's ending says nothing.
    FileTypeIcon(const QString& name, const std::optional<QString>& typeHint, double size, QWidget* parent = nullptr);

    QString slug() const { return m_slug; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_slug;
    double m_size;
};

/// A thumbnail of a local file or a picture address when either is given, else (and when the
/// picture cannot be shown) the file-type badge of the name.
class FileTypeLeading : public QWidget {
public:
    FileTypeLeading(ProviderContainer& container, const QString& name, const QString& localPath,
                    const QString& imageUrl, double size, QWidget* parent = nullptr);

    /// Whether a thumbnail is on screen rather than the badge.
    bool showsThumbnail() const { return !m_thumbnail.isNull(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void startLoading(ProviderContainer& container, const QString& localPath, const QString& imageUrl);
    void settle(const QPixmap& pixmap);

    QString m_slug;
    double m_size;
    QPixmap m_thumbnail;
    AliveFlag m_alive;
};

}  // namespace ostrel
