/*
 * Recovers a stored exception's type by rethrowing it, with AppException caught before
 * std::exception so its QString is returned directly; null is answered first, since it cannot be
 * rethrown.
 */
#include "app/framework/errors/app_exception.h"

namespace ostrel {

QString describeException(std::exception_ptr error) {
    if (!error) return QStringLiteral("(no error)");
    try {
        std::rethrow_exception(error);
    } catch (const AppException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

}  // namespace ostrel
