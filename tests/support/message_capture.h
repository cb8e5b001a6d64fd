#pragma once

#include <QStringList>

namespace ostrel::test {

/// Collects every Qt log message (qDebug, qWarning, ...) written while it exists, instead of
/// printing it. One capture at a time.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    const QStringList& lines() const;
    /// All lines joined with newlines.
    QString text() const { return lines().join(QLatin1Char('\n')); }

private:
    void* m_previous;
};

}  // namespace ostrel::test
