#pragma once

#include "app/framework/errors/app_exception.h"

#include <QDebug>
#include <QString>
#include <exception>

namespace ostrel::chat_list_detail {

/// One debug-console line: the step's own text followed by the error's.
inline void logFailure(const QString& text, std::exception_ptr error) {
    qDebug().noquote() << text + describeException(error);
}

}  // namespace ostrel::chat_list_detail
