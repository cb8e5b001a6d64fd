#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace ostrel {

/// Base of every exception the application throws on purpose. Carries a message meant for logs;
/// texts shown to people are chosen from the exception's type and fields, never from `what()`.
class AppException : public std::exception {
public:
    explicit AppException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

/// A wait that ran past its bound.
class TimeoutException : public AppException {
public:
    using AppException::AppException;
};

/// The text of any exception, for log lines.
QString describeException(std::exception_ptr error);

}  // namespace ostrel
