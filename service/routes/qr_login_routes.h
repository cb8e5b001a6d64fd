#pragma once

namespace ostrel::service {

class Service;

/// Sign-in by QR code, under "/v1/auth/qr/sessions" (no token needed; the poll token of a session
/// travels in the "X-QR-Poll-Token" header):
/// - POST "" {"platform", "app_version"}: a new session {"qr_id", "code", "poll_token",
///   "qr_content", "expires_in_seconds"}, valid two minutes;
/// - GET "/{qr_id}": {"status", "expires_in_seconds", "user"?}; with "wait=1" the answer is held
///   until the status differs from the one last answered, for at most 25 s;
/// - POST "/{qr_id}/redeem": the session {"user", "access_token", "refresh_token"} of the account
///   that confirmed, once.
/// Codes: 27001 unknown session, 27002 expired, 27003 already used, 27004 wrong poll token or a
/// step out of order, 27005 another account scanned the code.
///
/// The phone that scans and confirms is not part of this system. With the development setting
/// ServiceSettings::devQrSignIn, POST "/v1/dev/qr/{code}/{scan|confirm|reject}" {"user_id"} plays
/// it for the session of that code (the "code" of the session, also in its "qr_content"), as that
/// user.
void registerQrLoginRoutes(Service& service);

}  // namespace ostrel::service
