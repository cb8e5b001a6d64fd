#pragma once

#include "app/framework/channels/method_channel.h"

#include <QObject>
#include <functional>

namespace ostrel::host {

/// The host side of the "downloads_dir" channel. Linux grants a program access to every folder the
/// user can reach, so there is no security-scoped bookmark: the bookmark App keeps is the folder's
/// path in a small tagged form (Base64), and re-opening it checks the folder still exists.
class DownloadsDirHandler : public QObject {
    Q_OBJECT
public:
    /// Asks the user for a folder; an empty answer means cancelled.
    using PickFolder = std::function<QString()>;

    /// Without `pick`, the desktop's folder dialog, awaited without blocking the UI thread.
    explicit DownloadsDirHandler(MethodChannelBus& bus, PickFolder pick = {}, QObject* parent = nullptr);
    ~DownloadsDirHandler() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    static QString bookmarkFor(const QString& path);

private:
    QVariant startAccess(const MethodCall& call) const;

    MethodChannel m_channel;
    PickFolder m_pick;
};

}  // namespace ostrel::host
