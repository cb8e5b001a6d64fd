#pragma once

// Content shared into the app from other programs. The desktop has no share intake, so the only
// receiver never delivers anything; the application root still reads it at start.
#include "app/framework/state/provider.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// What another program shared: text and file paths.
struct SharedContent {
    QString text;
    QStringList filePaths;
};

class ShareReceiver : public QObject {
    Q_OBJECT
public:
    /// The share that started the app, or none.
    virtual QCoro::Task<std::optional<SharedContent>> consumeInitial() = 0;

Q_SIGNALS:
    /// A share that arrives while the app runs.
    void shared(const SharedContent& content);
};

class StubShareReceiver final : public ShareReceiver {
    Q_OBJECT
public:
    QCoro::Task<std::optional<SharedContent>> consumeInitial() override;
};

extern const Provider<std::shared_ptr<ShareReceiver>> shareReceiverProvider;

}  // namespace ostrel
