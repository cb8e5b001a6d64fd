#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QWidget;

namespace ostrel {

/// A text the caller keeps changing while a blocking loader shows it.
class LoaderMessage : public QObject {
    Q_OBJECT
public:
    explicit LoaderMessage(QString text = {}, QObject* parent = nullptr) : QObject(parent), m_text(std::move(text)) {}
    const QString& text() const { return m_text; }
    void setText(const QString& text) {
        if (text == m_text) return;
        m_text = text;
        Q_EMIT changed();
    }
    Q_SIGNAL void changed();

private:
    QString m_text;
};

/// A modal progress dialog the user cannot dismiss.
class BlockingLoaderService {
public:
    virtual ~BlockingLoaderService() = default;
    /// Opens the dialog on the root navigator of `context`'s window; returns at once.
    virtual void showBlockingLoader(QWidget* context, LoaderMessage* message = nullptr) = 0;
    /// Closes the dialog opened by showBlockingLoader.
    virtual void hideBlockingLoader(QWidget* context) = 0;
};

/// Loaders on the window's overlay. hideBlockingLoader closes the most recent loader this service
/// opened that is still open, wherever it stands: a dialog opened above it stays.
std::shared_ptr<BlockingLoaderService> makeBlockingLoaderService();

}  // namespace ostrel
