#pragma once

#include <QString>
#include <exception>

namespace ostrel {

/// A tagged writer of warnings and errors to the debug console: no level filter, no time stamp,
/// no file. Each call writes "[tag] W message" (or "E" for errors), then "  err: " + the error's
/// text when an error is given, then "  " + the stack text when one is given.
class Logger {
public:
    explicit Logger(QString tag) : m_tag(std::move(tag)) {}

    const QString& tag() const { return m_tag; }

    /// A null `stack` means no stack trace; a null `error` pointer means no error.
    void w(const QString& message, std::exception_ptr error = nullptr, const QString& stack = QString()) const;
    void e(const QString& message, std::exception_ptr error = nullptr, const QString& stack = QString()) const;
    /// The same with the error already in text form; a null text means no error.
    void w(const QString& message, const QString& error, const QString& stack = QString()) const;
    void e(const QString& message, const QString& error, const QString& stack = QString()) const;

private:
    void write(char level, const QString& message, const QString& error, const QString& stack) const;

    QString m_tag;
};

}  // namespace ostrel
