#pragma once

// The page on which the user picks, replaces or removes one conversation's background picture and
// switches colour matching, over a live preview. Inside a desktop modal sheet it shows the panel
// controls (the sheet carries the title); elsewhere a bar with a back button and the touch layout.
#include "app/features/chat/data/wallpaper_entry.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class ChatSurfacePreview;

/// The system dialog for one file: starts in `startFolder`, offers `extensions`; an empty result
/// is a cancel.
using WallpaperFilePicker =
    std::function<QString(QWidget* parent, const QString& startFolder, const QStringList& extensions)>;

class ChatWallpaperPage final : public ConsumerWidget {
    Q_OBJECT

public:
    /// What the file dialog offers.
    static const QStringList& pickableExtensions();

    ChatWallpaperPage(ProviderContainer& container, QString chatId, WallpaperFilePicker picker = {},
                      QWidget* parent = nullptr);

    bool busy() const { return m_busy; }
    ChatSurfacePreview* preview() const { return m_preview; }
    /// Whether the controls are the desktop sheet's panel (else the touch layout).
    bool showsDesktopControls() const { return m_desktopControls; }

    /// "Choose from photos" / "Choose again": dialog, size check, read and store; nothing while
    /// busy. A failure shows an error snack and leaves the previous picture in force.
    QCoro::Task<void> pick();

protected:
    void render() override;
    void showEvent(QShowEvent* event) override;

private:
    void setBusy(bool busy);
    void rebuildControls();
    QWidget* buildDesktopControls();
    QWidget* buildMobileControls();
    void startPick();

    QString m_chatId;
    WallpaperFilePicker m_picker;
    std::optional<WallpaperEntry> m_entry;
    bool m_rendered = false;
    bool m_busy = false;
    bool m_desktopControls = false;
    bool m_chromePlaced = false;
    QVBoxLayout* m_column = nullptr;
    ChatSurfacePreview* m_preview = nullptr;
    QWidget* m_controls = nullptr;
};

}  // namespace ostrel
