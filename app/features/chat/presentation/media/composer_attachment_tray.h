#pragma once

// The strip of staged attachments inside the composer: one tile per file, each removable while
// hovered, and the "Original" check when pictures are among them.
#include "app/core/providers/composer_draft_providers.h"

#include <QHash>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QToolButton;

namespace ostrel {

class OriginalImageToggle;

class ComposerAttachmentTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kExtent = 56;
    /// The remove button reaches this far past the top-right corner.
    static constexpr int kOverhang = 8;

    ComposerAttachmentTile(PickedFileHandle file, std::optional<qint64> size, std::function<void()> onRemove,
                           QWidget* parent = nullptr);

    QToolButton* removeButton() const { return m_remove; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    PickedFileHandle m_file;
    QPixmap m_picture;
    QToolButton* m_remove;
};

class ComposerAttachmentTray : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 64;

    ComposerAttachmentTray(QList<PickedFileHandle> files, std::function<void(const PickedFileHandle&)> onRemove,
                           bool uncompressedImages, std::function<void(bool)> setUncompressedImages,
                           QWidget* parent = nullptr);

    /// The composer's staged files changed: sizes are looked up for the new ones.
    void setFiles(QList<PickedFileHandle> files);
    void setUncompressedImages(bool value);

    QList<ComposerAttachmentTile*> tiles() const { return m_tiles; }
    /// Present while a picture is staged.
    OriginalImageToggle* imageToggle() const { return m_toggle; }

private:
    void statSizes();
    void rebuild();
    /// The staged pictures' total, once every one of them is known.
    std::optional<qint64> imageBytes() const;

    QList<PickedFileHandle> m_files;
    QHash<QString, qint64> m_sizes;
    std::function<void(const PickedFileHandle&)> m_onRemove;
    bool m_uncompressed;
    std::function<void(bool)> m_setUncompressed;
    QHBoxLayout* m_strip = nullptr;
    QHBoxLayout* m_row = nullptr;
    QList<ComposerAttachmentTile*> m_tiles;
    OriginalImageToggle* m_toggle = nullptr;
};

}  // namespace ostrel
