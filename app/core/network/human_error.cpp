/*
 * Turns a failure into one sentence for the person, trying the most specific source first. An
 * exception_ptr is rethrown to recover its object, and the overload taking std::exception sorts it
 * by dynamic type. A service error goes through the code table, then its own message, then a
 * sentence with its code; a transport failure is worded by its kind; what remains ends at the
 * generic sentence. Nothing is remembered between calls: the catalogue is passed in or looked up
 * per call.
 */
#include "app/core/network/human_error.h"

#include "app/core/models/json_fields.h"
#include "app/core/network/api_exception.h"
#include "app/core/services/files/file_services.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

std::optional<qint64> retryAfterSeconds(const ApiException& error) {
    if (!error.data()) return std::nullopt;
    const Json* value = jsonfields::present(**error.data(), "retry_after_seconds");
    if (!value) return std::nullopt;
    const auto seconds = jsonfields::truncatedNumber(*value);
    // The check follows the truncation, so a wait of 0.5 becomes 0 and counts as absent, while
    // 59.9 gives 59. A caller that gets a value can rely on at least 1.
    if (!seconds || *seconds <= 0) return std::nullopt;
    return seconds;
}

// HTTP statuses and service codes share one switch, so 401 and 10003 give the same sentence. A
// listed code wins over the message the service sent, because humanError asks here first; a code
// without a case yields nullopt, which lets humanError fall back to that message.
std::optional<QString> localizedApiError(const AppLocalizations& l10n, const ApiException& error) {
    switch (error.code()) {
    case 1: return l10n.errorGeneric();
    case 400:
    case 19002:
    case 19004:
    case 19011:
    case 19015:
    case 19016:
    case 19020: return l10n.errorBadRequest();
    case 401:
    case 10003:
    case 10004: return l10n.errorSessionExpired();
    case 403:
    case 12005:
    case 19013: return l10n.errorForbidden();
    case 404: return l10n.errorNotFound();
    case 409: return l10n.errorConflict();
    case 10010: return l10n.authSmsInvalidPhone();
    // Here the sentence depends on the error's data as well as its code: a retry_after_seconds of
    // 30 is passed into the text, and without a usable value the plain sentence is used.
    case 10011: {
        const auto wait = retryAfterSeconds(error);
        return wait ? l10n.authSmsTooFrequentRetry(*wait) : l10n.authSmsTooFrequent();
    }
    case 10012: return l10n.authSmsWrongCode();
    case 10013: return l10n.authSmsCodeExpired();
    case 10014: return l10n.authSmsRegionUnsupported();
    case 10015: return l10n.authSmsChannelMaintenance();
    case 10020: return l10n.authEmailInvalid();
    case 10021: return l10n.authEmailChannelMaintenance();
    case 10023: return l10n.authEmailTaken();
    case 10025: return l10n.authEmailAlreadyBound();
    case 10030: return l10n.agentImageErrorUnavailable();
    case 10031: return l10n.agentImageErrorNotFound();
    case 12001: return l10n.contactsErrorSelfFriend();
    case 12002: return l10n.contactsUserNotFound();
    case 12003: return l10n.contactsErrorAlreadyFriends();
    case 12004: return l10n.contactsErrorRequestNotFound();
    case 12006: return l10n.contactsErrorRequestNotPending();
    case 12007: return l10n.contactsErrorNotFriends();
    case 12008: return l10n.contactsErrorGreetingTooLong();
    case 12009: return l10n.contactsErrorRemarkTooLong();
    case 15001: return l10n.errorFileTypeNotAllowed();
    case 15002: return l10n.errorFileTooLarge();
    case 19001: return l10n.chatErrorConversationNotFound();
    case 19003: return l10n.chatErrorInvalidGroupName();
    case 19005: return l10n.chatGroupMemberLimitReached();
    case 19006: return l10n.chatErrorMembersNotFriends();
    case 19007: return l10n.errorRequestFailed();
    case 19008: return l10n.chatErrorNotGroupOwner();
    case 19009: return l10n.chatErrorCannotRemoveSelf();
    case 19010: return l10n.chatErrorInvalidGroupDescription();
    case 19012: return l10n.chatErrorPeerNotFriend();
    case 19017: return l10n.chatErrorGroupNicknameTooLong();
    case 19018: return l10n.chatErrorNotOwnerOrAdmin();
    case 19019: return l10n.chatErrorInvalidAnnouncement();
    default: return std::nullopt;
    }
}

QString humanError(const std::exception& error, const AppLocalizations& l10n) {
    if (const auto* api = dynamic_cast<const ApiException*>(&error)) {
        // A code outside the table shows the service's message, and if that is empty, the number
        // itself, so the person still has something to report.
        if (auto text = localizedApiError(l10n, *api)) return *text;
        if (!api->message().isEmpty()) return api->message();
        return l10n.errorWithCode(api->code());
    }
    if (const auto* transport = dynamic_cast<const TransportException*>(&error)) {
        // There is no default: a value outside these kinds would run on to the check below and end
        // at the generic sentence.
        switch (transport->kind()) {
        case TransportFailureKind::connectionTimeout:
        case TransportFailureKind::sendTimeout:
        case TransportFailureKind::receiveTimeout: return l10n.errorNetworkTimeout();
        case TransportFailureKind::badCertificate: return l10n.errorBadCertificate();
        case TransportFailureKind::cancelled: return l10n.errorRequestCancelled();
        case TransportFailureKind::connectionError: return l10n.errorNetworkConnection();
        case TransportFailureKind::badResponse:
        case TransportFailureKind::unknown: return l10n.errorRequestFailed();
        }
    }
    // A file from outside refused whole (bad entry names, a bomb, damage, an unsafe chat id or
    // attachment name): the person should learn the file was the problem, not that they may retry.
    if (dynamic_cast<const ZipRefusedException*>(&error)) return l10n.errorArchiveRefused();
    return l10n.errorGeneric();
}

QString humanError(std::exception_ptr error, const AppLocalizations& l10n) {
    // Rethrowing a null exception_ptr is undefined behaviour, so null has to be answered before
    // the try.
    if (!error) return l10n.errorGeneric();
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The catch by reference keeps the exception's dynamic type, which the casts in the other
        // overload need. Caught by value it would be sliced to std::exception and read as generic.
        return humanError(e, l10n);
    } catch (...) {
        return l10n.errorGeneric();
    }
}

QString humanError(std::exception_ptr error) { return humanError(error, activeAppLocalizations()); }

}  // namespace ostrel
