#pragma once

// Handing a text, a chat message or a file to the desktop. There is no system share sheet here:
// the installed OutgoingShare offers its own menu (copy, send by email, show in folder).
#include "app/core/network/ws/fragment/fragment.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <QRect>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

/// Every operation reports its own failures on `page` and never throws.
class OutgoingShare {
public:
    virtual ~OutgoingShare() = default;
    virtual QCoro::Task<void> shareOutgoingText(PageContext page, QString text, std::optional<QRect> sharePositionOrigin) = 0;
    /// A message as its text and its first media fragment: the media file when there is one (its
    /// text is then left out), else the text.
    virtual QCoro::Task<void> shareOutgoingMessage(PageContext page, QString text, std::optional<MediaFragment> media,
                                                   std::optional<QRect> sharePositionOrigin) = 0;
    /// The local file when it exists, else a fresh copy of `url` in the private temporary folder.
    virtual QCoro::Task<void> shareOutgoingFile(PageContext page, QString fileName, QString mime, QString url,
                                                std::optional<QString> localPath, std::optional<QRect> sharePositionOrigin) = 0;
};

/// Null until the application entry installs the desktop's share menu.
extern const Provider<std::shared_ptr<OutgoingShare>> outgoingShareProvider;

QCoro::Task<void> shareOutgoingMessage(ProviderContainer* container, PageContext page, QString text,
                                       std::optional<MediaFragment> media,
                                       std::optional<QRect> sharePositionOrigin = std::nullopt);

/// "share_" + microseconds + "_" + the name with everything but A-Z, a-z, 0-9, ".", "_" and "-"
/// made "_"; the name "share" when it is empty.
QString shareFileName(qint64 micros, const QString& name);

}  // namespace ostrel
