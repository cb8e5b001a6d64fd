#pragma once

#include "app/framework/channels/method_channel.h"

#include <QObject>
#include <functional>

namespace ostrel::host {

/// Shows `path` selected in the desktop's file manager (org.freedesktop.FileManager1 over the
/// session bus); when no file manager answers, opens the folder holding it.
void revealInFileManager(const QString& path);

/// The host side of the "finder" channel: `revealInFinder` {path}.
class FinderHandler : public QObject {
    Q_OBJECT
public:
    using Reveal = std::function<void(const QString& path)>;
    /// `reveal` defaults to revealInFileManager.
    explicit FinderHandler(MethodChannelBus& bus, Reveal reveal = {}, QObject* parent = nullptr);
    ~FinderHandler() override;

    QCoro::Task<QVariant> handle(MethodCall call);

private:
    MethodChannel m_channel;
    Reveal m_reveal;
};

}  // namespace ostrel::host
