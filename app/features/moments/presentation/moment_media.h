#pragma once

// The attachments of a moment: its pictures (one large at its own aspect ratio, several as
// 100 px thumbnails) and its files, with the viewer on a click and Forward / Download on a
// secondary click. Pictures come through the picture cache, decoded off the UI thread at the size
// shown; a widget bound to another moment drops what it showed.
#include "app/features/moments/data/moment_item.h"
#include "app/framework/async/alive.h"

#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class ProviderContainer;
struct ImageRequest;

/// One picture of the cache for a widget: the last request's result; `onReady` runs on arrival.
class MomentPictureSlot {
public:
    enum class Status { none, loading, ready, failed };

    void request(QWidget* owner, ProviderContainer& container, const ImageRequest& request,
                 std::function<void()> onReady);
    void clear();
    Status status() const { return m_status; }
    const QPixmap& pixmap() const { return m_pixmap; }

private:
    QString m_key;
    quint64 m_generation = 0;
    Status m_status = Status::none;
    QPixmap m_pixmap;
    AliveFlag m_alive;
};

class MomentImageGrid final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kThumbnail = 100;
    static constexpr int kThumbnailGap = 4;
    static constexpr int kMaxSingleHeight = 480;

    MomentImageGrid(ProviderContainer& container, QStringList imageUrls, QWidget* parent = nullptr);

    /// The addresses made absolute, as loaded and opened.
    const QStringList& resolvedUrls() const { return m_urls; }
    /// Where the picture `index` is drawn, in this widget's coordinates.
    QRect tileRect(int index) const;
    /// Whether the one picture's proportions are known (from its first decode).
    bool singleSizeKnown() const { return !m_naturalSize.isEmpty(); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QSize singleSize(int width) const;
    int hitTile(QPoint position) const;
    void requestPictures();

    ProviderContainer& m_container;
    QStringList m_urls;
    std::vector<std::unique_ptr<MomentPictureSlot>> m_slots;
    QSize m_naturalSize;
    QPointF m_pressAt;
    int m_pressTile = -1;
};

class MomentFileList final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 40;
    static constexpr int kRowGap = 8;

    MomentFileList(ProviderContainer& container, QList<MomentFileRef> files, QWidget* parent = nullptr);

    const QList<MomentFileRef>& files() const { return m_files; }
    /// The row of file `index`.
    QWidget* row(int index) const { return m_rows.value(index); }

private:
    QList<MomentFileRef> m_files;
    QList<QWidget*> m_rows;
};

/// Forward and Download for a picture or file of a moment, at `globalPosition`.
void showMomentMediaMenu(ProviderContainer& container, QWidget* context, QPointF globalPosition, const QString& url,
                         const QString& fileName = {});

/// Fetches the picture or file into the downloads folder and says so in a snack.
void downloadMomentMedia(ProviderContainer& container, QWidget* context, const QString& url,
                         const QString& fileName = {});

}  // namespace ostrel
