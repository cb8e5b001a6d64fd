#pragma once

// The modal progress dialog that long flows (forwarding) show while they prepare. Declared here so
// those flows need no widget; the dialog itself is one of the shared widgets, installed by the
// application entry.
#include <QObject>
#include <QString>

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

}  // namespace ostrel
