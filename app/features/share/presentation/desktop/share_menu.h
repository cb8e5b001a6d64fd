#pragma once

// The desktop's share menu, in place of a system share sheet this desktop does not have: "Copy"
// (the text, or the file as a file manager copies it, with the picture for images), "Send by
// email" when a mail composer can be started, and "Show in folder" for files.
#include "app/core/widgets/context_menu.h"
#include "app/features/share/logic/outgoing_share.h"

#include <QStringList>
#include <memory>

namespace ostrel {

class MethodChannelBus;

/// What the menu's entries do on this desktop; tests bring a recording one.
class ShareDesktop {
public:
    virtual ~ShareDesktop() = default;
    virtual void copyText(const QString& text) = 0;
    /// The file as a URI list, and its picture too when it is an image.
    virtual void copyFile(const QString& path, const QString& mime) = 0;
    /// The mail composer's program, "" when none is installed.
    virtual QString emailProgram() = 0;
    virtual void startEmail(const QString& program, const QStringList& arguments) = 0;
    virtual void showInFolder(const QString& path) = 0;
};

/// The clipboard, "xdg-email" from the PATH and the file manager behind the "finder" channel.
std::shared_ptr<ShareDesktop> makeSystemShareDesktop(MethodChannelBus* bus);

/// A text when `filePath` is empty, else a local file.
struct ShareTarget {
    QString text;
    QString filePath;
    QString mime;
};

QList<ContextMenuItem> shareMenuItems(const ShareTarget& target, const std::shared_ptr<ShareDesktop>& desktop);

class MenuOutgoingShare final : public OutgoingShare {
public:
    MenuOutgoingShare(ProviderContainer* container, std::shared_ptr<ShareDesktop> desktop);

    QCoro::Task<void> shareOutgoingText(PageContext page, QString text, std::optional<QRect> sharePositionOrigin) override;
    QCoro::Task<void> shareOutgoingMessage(PageContext page, QString text, std::optional<MediaFragment> media,
                                           std::optional<QRect> sharePositionOrigin) override;
    QCoro::Task<void> shareOutgoingFile(PageContext page, QString fileName, QString mime, QString url,
                                        std::optional<QString> localPath, std::optional<QRect> sharePositionOrigin) override;

private:
    QCoro::Task<void> present(PageContext page, ShareTarget target, std::optional<QRect> origin);
    void snack(const PageContext& page, const QString& text, int type);

    ProviderContainer* m_container;
    std::shared_ptr<ShareDesktop> m_desktop;
};

}  // namespace ostrel
