/*
 * Sorts a captured exception into worth retrying or final by rethrowing it and letting the catch
 * clauses choose by type.
 */
#include "app/core/network/retry_policy.h"

#include "app/core/network/api_exception.h"

namespace ostrel {

bool isTransientFailure(std::exception_ptr error) {
    try {
        // `error` must hold an exception: rethrowing a null exception_ptr is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const ApiException&) {
        return false;
    } catch (const TransportException& failure) {
        switch (failure.kind()) {
        case TransportFailureKind::connectionTimeout:
        case TransportFailureKind::sendTimeout:
        case TransportFailureKind::receiveTimeout:
        case TransportFailureKind::connectionError: return true;
        // A bad response without a status counts as 0 and so is final; 503 is retried, 404 is not.
        case TransportFailureKind::badResponse: return failure.httpStatus().value_or(0) >= 500;
        case TransportFailureKind::badCertificate:
        case TransportFailureKind::cancelled:
        case TransportFailureKind::unknown: return false;
        }
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace ostrel
