#pragma once

// The dialog a forward shows before sending attachments: the user may drop files and type a
// caption (with @-mentions of one group's members). Forwarding asks through this interface; the
// chat pages implement it and the application entry installs it (forwardConfirmDialogProvider).
#include "app/core/network/ws/fragment/fragment.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

struct ForwardConfirmFile {
    QString path;
    QString name;
    qint64 size = 0;
    friend bool operator==(const ForwardConfirmFile&, const ForwardConfirmFile&) = default;
};

struct ForwardConfirmResult {
    /// The paths of the files the user kept, in the order offered.
    QStringList keptPaths;
    QList<Fragment> captionFragments;
    QList<MentionFragment> captionMentions;
};

class ForwardConfirmDialog {
public:
    virtual ~ForwardConfirmDialog() = default;
    /// None when the user cancelled. `mentionSession` names the group whose members the caption
    /// may mention.
    virtual QCoro::Task<std::optional<ForwardConfirmResult>> confirmForwardAttachments(
        QWidget* context, QList<ForwardConfirmFile> files, QString seedCaption, std::optional<QString> mentionSession) = 0;
};

}  // namespace ostrel
