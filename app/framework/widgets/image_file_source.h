#pragma once

// Where the picture cache takes a picture's bytes from: a file on this computer holding what an
// address points to, fetched first when it is not there yet. The app's source is the signed-in
// user's file cache, so the cache itself knows nothing of the network.
#include <QMap>
#include <QString>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ImageFileSource {
public:
    virtual ~ImageFileSource() = default;
    /// The local path of the file at the absolute `url`, no larger than `maxBytes` (a larger one
    /// throws, as does a file that cannot be had). `headers` go with this one download to the
    /// address's own origin only.
    virtual QCoro::Task<QString> localFileFor(QString url, qint64 maxBytes, QMap<QString, QString> headers) = 0;
};

}  // namespace ostrel
