/*
 * Translates a failed Qt reply into the transport failure kinds that the rest of the program
 * handles. The error enum is mapped first, then the HTTP status may refine the result, and the
 * reply's text and body are carried along in the exception.
 */
#include "app/core/network/network_failure.h"

namespace ostrel {

TransportFailureKind transportFailureKindFor(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::TimeoutError:
    case E::ProxyTimeoutError: return TransportFailureKind::connectionTimeout;
    case E::SslHandshakeFailedError: return TransportFailureKind::badCertificate;
    case E::OperationCanceledError: return TransportFailureKind::cancelled;
    case E::ConnectionRefusedError:
    case E::RemoteHostClosedError:
    case E::HostNotFoundError:
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
    case E::UnknownNetworkError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::UnknownProxyError:
    case E::ProtocolFailure: return TransportFailureKind::connectionError;
    // These errors mean that a server or proxy did answer, with a refusal or an error status, so a
    // proxy asking for credentials belongs here while an unreachable proxy is a connection error.
    case E::ProxyAuthenticationRequiredError:
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentNotFoundError:
    case E::AuthenticationRequiredError:
    case E::ContentReSendError:
    case E::ContentConflictError:
    case E::ContentGoneError:
    case E::UnknownContentError:
    case E::ProtocolInvalidOperationError:
    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::UnknownServerError: return TransportFailureKind::badResponse;
    // Errors with no case, such as TooManyRedirectsError, end here, and so does NoError.
    default: return TransportFailureKind::unknown;
    }
}

TransportException transportExceptionFor(QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<int> httpStatus;
    // Without an answer the attribute is invalid, and the status stays absent instead of becoming
    // 0.
    if (status.isValid()) httpStatus = status.toInt();
    TransportFailureKind kind = transportFailureKindFor(reply.error());
    // An HTTP error status is a bad response whatever Qt's error says about it.
    if (httpStatus && *httpStatus >= 400 && kind == TransportFailureKind::unknown) kind = TransportFailureKind::badResponse;
    return TransportException(kind, reply.errorString(), httpStatus, reply.readAll());
}

}  // namespace ostrel
