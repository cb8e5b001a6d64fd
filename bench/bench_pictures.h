#pragma once

// What the picture benchmarks share: photograph-like JPEGs, the stand-in service to upload them
// to, and settling a list after it scrolled.
#include "app/framework/json/json.h"
#include "app/framework/widgets/virtual_list.h"
#include "bench/bench_stats.h"
#include "bench/spawned_service.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QImage>
#include <QLinearGradient>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QWidget>

namespace ostrel::bench {

/// A photograph-like JPEG: gradients and shapes, so it compresses as real pictures do.
inline QByteArray jpegOf(QSize size, int seed) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((seed * 37 + 140) % 360, 160, 90));
    painter.fillRect(image.rect(), sky);
    for (int i = 0; i < 24; ++i) {
        painter.setBrush(QColor::fromHsv((seed * 11 + i * 29) % 360, 180, 200, 160));
        painter.setPen(Qt::NoPen);
        const int r = size.width() / (6 + i % 5);
        painter.drawEllipse(QPoint((i * 7919 + seed * 104729) % size.width(), (i * 6151 + seed * 7) % size.height()), r, r);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

/// The stand-in service in its own process, signed in as `me`, taking uploads.
struct PictureService {
    ServiceProcess process;
    QString origin;
    QString token;
    QNetworkAccessManager network;

    bool start(QString& error, const QString& me = QStringLiteral("usr_a")) {
        if (!process.start(me, QStringLiteral("usr_b"), {}, error)) return false;
        origin = QString(process.wsUrl).replace(QStringLiteral("ws://"), QStringLiteral("http://")).remove(QStringLiteral("/ws"));
        token = process.token(me, QStringLiteral("dev_a"));
        return true;
    }

    /// The service path of the stored file, or "" on failure.
    QString upload(const QByteArray& bytes, const QString& name) {
        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpeg"));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(name));
        part.setBody(bytes);
        form->append(part);
        QNetworkRequest request(QUrl(origin + QStringLiteral("/media/upload")));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply* reply = network.post(request, form);
        form->setParent(reply);
        spinUntil([reply] { return reply->isFinished(); }, 30'000);
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        const std::optional<Json> answer = parseJson(body);
        if (!answer || !answer->is_object() || !answer->contains("data")) return {};
        return jsonString(answer->at("data"), "url");
    }
};

/// Waits (a second at most) for the list's next layout, then paints the window.
inline void settleList(VirtualList* list, QWidget& window) {
    bool laidOut = false;
    const QMetaObject::Connection connection = QObject::connect(list, &VirtualList::laidOut, [&laidOut] { laidOut = true; });
    QElapsedTimer bound;
    bound.start();
    while (!laidOut && bound.elapsed() < 1000) QCoreApplication::processEvents();
    QObject::disconnect(connection);
    QCoreApplication::processEvents();
    window.repaint();
}

}  // namespace ostrel::bench
