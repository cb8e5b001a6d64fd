#pragma once

namespace ostrel::service {

class Service;

/// The encryption key routes (token needed; "me" routes act for the request's device):
/// - PUT "/v1/devices/me/keys" {"identity_key": {"public_key", "ed25519_public_key"},
///   "signed_prekey": {"key_id", "public_key", "signature"}, "onetime_prekeys": [...]}: publishes
///   (or replaces) the device's keys and adds the one-time prekeys; answers {"device_id",
///   "onetime_prekey_count"};
/// - POST "/v1/devices/me/keys/onetime" {"onetime_prekeys": [{"key_id", "public_key"}]}: adds
///   prekeys, answering {"count"}; GET ".../onetime/count": {"count"};
/// - GET "/v1/users/{id}/keys/bundle": {"devices": [bundle...]}, one per registered device with
///   published keys, each taking (and removing) that device's oldest one-time prekey;
/// - GET/PUT "/v1/users/me/e2ee": {"enabled"}.
/// Keys are standard Base64: 32-byte public keys and a 64-byte signature; anything else is 400.
void registerKeyRoutes(Service& service);

}  // namespace ostrel::service
