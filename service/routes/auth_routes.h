#pragma once

namespace ostrel::service {

class Service;

/// Sign-in by a one-time code and the session routes, under "/v1/auth" (no token needed):
/// - POST sms/send {"phone"} and email/send {"email"}: a six-digit code, printed on the console
///   (or the development setting's fixed code), valid 5 minutes; one per address a minute, else
///   code 10011 with "retry_after_seconds"; 10010 / 10020 for a malformed phone number / address;
/// - POST sms/verify {"phone", "code"} and email/verify {"email", "code"}: the session
///   {"user", "access_token", "refresh_token"} (the account is made on first sign-in); 10012 for a
///   wrong code, 10013 once it expired or was guessed wrong 5 times;
/// - POST refresh {"refresh_token"}: new tokens, the old refresh token revoked; HTTP 401 with
///   code 10004 when the token is not a live one of ours;
/// - POST logout {"refresh_token"}: revokes it;
/// - GET sms/countries: the regions codes can be sent to.
/// And, for a signed-in user adding an address to the account, under "/v1/users/me/email":
/// - POST send {"email"}: a code as for sign-in (same console line, setting and minute between
///   codes); 10020 for a malformed address, 10023 when another account has it, 10025 when this
///   account already has one;
/// - POST bind {"email", "code"}: {"email"} once bound; 10012, 10013, 10023, 10025 as above.
void registerAuthRoutes(Service& service);

}  // namespace ostrel::service
