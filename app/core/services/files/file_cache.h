#pragma once

#include "app/framework/widgets/image_file_source.h"

#include <QMap>
#include <QString>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The app's cache of remote files: the local copy of a file, downloaded once when missing. The
/// picture cache takes its bytes from it.
class FileCache : public ImageFileSource {
public:
    virtual ~FileCache() = default;
    /// The local path of the file at the absolute `url`; throws when it cannot be had.
    virtual QCoro::Task<QString> localFileFor(QString url) = 0;
    /// The same for a file that may be no larger than `maxBytes` (pictures have a lower bound than
    /// attachments); a larger one throws. By default checked once the copy is there.
    virtual QCoro::Task<QString> localFileFor(QString url, qint64 maxBytes);
    /// The same with extra request headers (a cookie, say) for the address's own origin. They
    /// belong to this one download: never part of the copy's name, the file or a log line, and
    /// never sent on after a redirect to another origin. A cache that cannot send headers fetches
    /// without them.
    QCoro::Task<QString> localFileFor(QString url, qint64 maxBytes, QMap<QString, QString> headers) override;
};

}  // namespace ostrel
