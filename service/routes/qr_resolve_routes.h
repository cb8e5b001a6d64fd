#pragma once

namespace ostrel::service {

class QrLoginSessions;
class Service;

/// POST "/v1/qr/resolve" {"content"}: what a scanned QR text means to the signed-in user.
/// - a user link ("ostrel://u/<id>") or share address ("https://<host>/u/<id>") of an existing
///   account other than the caller: {"type": "action", "action": "open_user_profile" for a friend,
///   else "open_add_contact", "payload": {"user_id"}};
/// - a desktop sign-in code still waiting ("ostrel://qr-login?code=<code>"): {"type": "action",
///   "action": "confirm_desktop_login", "payload": {"qr_id", "platform", "app_version"}};
/// - anything else: {"type": "text", "raw": content}.
void registerQrResolveRoutes(Service& service, QrLoginSessions& sessions);

}  // namespace ostrel::service
