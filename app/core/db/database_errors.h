#pragma once

#include "app/framework/errors/app_exception.h"

namespace ostrel {

/// A statement, or the opening of the connection, failed. The text is SQLite's own message
/// ("file is not a database", "UNIQUE constraint failed: ...") followed by what was being done, so
/// callers can classify it by its words.
class DatabaseException : public AppException {
public:
    using AppException::AppException;
};

/// The database was closed (or is closing): the job was not run.
class DatabaseClosedException : public DatabaseException {
public:
    using DatabaseException::DatabaseException;
};

/// A caller passed an unusable argument: `name()` is the argument's name, `reason()` what is wrong
/// with it.
class InvalidArgumentException : public AppException {
public:
    InvalidArgumentException(QString name, QString reason)
        : AppException(QStringLiteral("Invalid argument (") + name + QStringLiteral("): ") + reason),
          m_name(std::move(name)),
          m_reason(std::move(reason)) {}
    const QString& name() const { return m_name; }
    const QString& reason() const { return m_reason; }

private:
    QString m_name;
    QString m_reason;
};

}  // namespace ostrel
