#pragma once

#include "app/framework/channels/method_channel.h"

#include <QImage>
#include <QObject>
#include <optional>

namespace ostrel::host {

/// The payload of the first QR code in `image` that carries text; nullopt when there is none.
/// Safe to run on any thread.
std::optional<QString> detectQrPayload(const QImage& image);

/// The host side of the "qr" channel: `decodeQrFromImage` {path} reads the image file off the GUI
/// thread and answers the first QR payload found, or null.
class QrDecoderHandler : public QObject {
    Q_OBJECT
public:
    explicit QrDecoderHandler(MethodChannelBus& bus, QObject* parent = nullptr);
    ~QrDecoderHandler() override;

    QCoro::Task<QVariant> handle(MethodCall call);

private:
    MethodChannel m_channel;
};

}  // namespace ostrel::host
