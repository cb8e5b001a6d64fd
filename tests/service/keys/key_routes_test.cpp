/*
 * Checks over HTTP how the service stores the public encryption keys of devices and hands them
 * out. The tests mostly register a device, publish its keys, and read them back through the device
 * list or as another user through the key bundle. A bundle fetch is not a plain read: it takes a
 * one-time prekey from each device that has one left, so the number and order of fetches matter.
 * Key pairs are generated on each run, so results are compared with what was sent, not with fixed
 * values.
 */
#include "app/core/crypto/crypto_primitives.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/prekey_bundle.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

QString b64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

// One service per test, plus helpers that send requests as a user and device and build key
// material the way a client would.
struct KeyRig {
    ServiceFixture fixture;

    // The token and X-Device-Id name the same device here. Tests that need the two to differ build
    // their headers themselves.
    ServiceFixture::Headers as(const QString& user, const QString& device) {
        auto headers = ServiceFixture::bearer(fixture.accessToken(user, device));
        headers.append({QByteArrayLiteral("X-Device-Id"), device.toUtf8()});
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        return headers;
    }
    // Acts as dev-1 of the user unless told otherwise, whether or not that device was registered.
    // A null body is sent as no bytes.
    HttpResult call(const QByteArray& method, const QString& path, const Json& body, const QString& user,
                    const QString& device = QStringLiteral("dev-1")) {
        return fixture.request(method, path, body.is_null() ? QByteArray() : dumpJson(body), as(user, device));
    }
    // ASSERT_EQ needs a function returning void and leaves only this helper; the failure is
    // recorded, but the calling test goes on.
    void registerDevice(const QString& user, const QString& device) {
        ASSERT_EQ(call("POST", QStringLiteral("/v1/devices"), Json{{"device_id", device}, {"platform", "linux"}}, user, device).code(), 0);
    }
    // Ids run upwards from first, so onetime(10, 3) gives 10, 11 and 12. Only the public halves
    // are kept, as nothing here decrypts.
    static Json onetime(qint64 first, int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(Json{{"key_id", first + i}, {"algorithm", "x25519"}, {"public_key", b64(X25519::generateKeyPair().publicKey)}});
        return list;
    }
    /// A valid publication, signed like a client signs it.
    static Json keys(int onetimeCount) {
        // The signature covers the raw bytes of the prekey, not their Base64 text, and its signer
        // must be the pair published as ed25519_public_key, or the bundle would not verify. The
        // X25519 identity key is a separate pair.
        const Ed25519KeyPair signer = Ed25519::generateKeyPair();
        const X25519KeyPair spk = X25519::generateKeyPair();
        return Json{{"identity_key", {{"public_key", b64(X25519::generateKeyPair().publicKey)}, {"ed25519_public_key", b64(signer.publicKey)}}},
                    {"signed_prekey", {{"key_id", 1}, {"public_key", b64(spk.publicKey)}, {"signature", b64(Ed25519::sign(spk.publicKey, signer.privateKey))}}},
                    {"onetime_prekeys", onetime(1, onetimeCount)}};
    }
};

TEST(KeyRoutes, the_device_list_shows_which_identity_each_device_published) {
    KeyRig rig;
    const QString user = QStringLiteral("usr_a");
    rig.registerDevice(user, QStringLiteral("dev-1"));
    rig.registerDevice(user, QStringLiteral("dev-2"));
    const Json keys = KeyRig::keys(1);
    // Only dev-1 publishes; dev-2 stays registered without keys, to show the other half of the
    // list.
    ASSERT_EQ(rig.call("PUT", QStringLiteral("/v1/devices/me/keys"), keys, user, QStringLiteral("dev-1")).code(), 0);

    const Json devices = rig.call("GET", QStringLiteral("/v1/devices/me"), Json(), user, QStringLiteral("dev-1")).data()["devices"];
    ASSERT_EQ(devices.size(), 2u);
    // Computed from the decoded keys with the app's own function, so service and app have to
    // derive the same fingerprint.
    const QString expected = identityFingerprint(
        QByteArray::fromBase64(keys["identity_key"]["public_key"].get<QString>().toLatin1()),
        QByteArray::fromBase64(keys["identity_key"]["ed25519_public_key"].get<QString>().toLatin1()));
    for (const Json& device : devices) {
        // dev-1 is both the device that published and the one that asks, so one flag gives the
        // expected value of is_current and registered.
        const bool published = device["device_id"] == "dev-1";
        EXPECT_EQ(device["is_current"], published);
        EXPECT_EQ(device["e2ee"]["registered"], published);
        if (published)
            EXPECT_EQ(device["e2ee"]["ik_fingerprint"].get<QString>(), expected);
        else
            EXPECT_FALSE(device["e2ee"].contains("ik_fingerprint"));
    }
}

// Two devices with two one-time prekeys each are fetched three times. Fetches 0 and 1 hand out one
// key per device, four different ones in all; fetch 2 still returns both devices, but without a
// one-time key.
TEST(KeyRoutes, bundles_verify_and_hand_out_each_one_time_prekey_once) {
    KeyRig rig;
    for (const char* device : {"dev-1", "dev-2"}) {
        rig.registerDevice(QStringLiteral("usr_b"), QString::fromLatin1(device));
        const HttpResult published = rig.call("PUT", QStringLiteral("/v1/devices/me/keys"), KeyRig::keys(2), QStringLiteral("usr_b"), QString::fromLatin1(device));
        ASSERT_EQ(published.code(), 0) << published.body.toStdString();
        EXPECT_EQ(jsonIntOr(published.data(), "onetime_prekey_count", -1), 2);
    }
    // A device that is no longer registered is not handed out.
    rig.registerDevice(QStringLiteral("usr_b"), QStringLiteral("dev-gone"));
    // It publishes before it is removed, so its absence from the bundles comes from the removal
    // and not from a lack of keys.
    ASSERT_EQ(rig.call("PUT", QStringLiteral("/v1/devices/me/keys"), KeyRig::keys(1), QStringLiteral("usr_b"), QStringLiteral("dev-gone")).code(), 0);
    ASSERT_EQ(rig.call("DELETE", QStringLiteral("/v1/devices/dev-gone"), Json(), QStringLiteral("usr_b"), QStringLiteral("dev-gone")).code(), 0);

    // Holds hashes of the public keys and is shared by both devices. Key ids would not do, since
    // each device numbers its own from 1.
    QSet<qint64> seen;
    for (int fetch = 0; fetch < 3; ++fetch) {
        const HttpResult reply = rig.call("GET", QStringLiteral("/v1/users/usr_b/keys/bundle"), Json(), QStringLiteral("usr_a"));
        ASSERT_EQ(reply.code(), 0);
        const Json devices = reply.data()["devices"];
        ASSERT_EQ(devices.size(), 2u) << fetch;
        for (const Json& device : devices) {
            // Read with the app's own parser, so the reply has to fit what a client understands.
            const PrekeyBundle bundle = PrekeyBundle::parse(device);
            EXPECT_TRUE(bundle.isTrusted()) << fetch;
            if (fetch < 2) {
                ASSERT_TRUE(bundle.onetimePrekey) << fetch;
                EXPECT_FALSE(seen.contains(qHash(bundle.onetimePrekey->publicKey)));
                seen.insert(qHash(bundle.onetimePrekey->publicKey));
            } else {
                EXPECT_FALSE(bundle.onetimePrekey) << "the stock is used up";
            }
        }
    }
    // Asks for dev-1, the default device, whose two keys went out with the first two fetches.
    EXPECT_EQ(rig.call("GET", QStringLiteral("/v1/devices/me/keys/onetime/count"), Json(), QStringLiteral("usr_b")).data()["count"], 0);
    // The new ids 10 to 12 do not meet the earlier 1 and 2, and the answer gives the stock after
    // the refill.
    const HttpResult refill = rig.call("POST", QStringLiteral("/v1/devices/me/keys/onetime"), Json{{"onetime_prekeys", KeyRig::onetime(10, 3)}}, QStringLiteral("usr_b"));
    EXPECT_EQ(refill.data()["count"], 3);
    // A user without keys gives an empty list.
    EXPECT_TRUE(rig.call("GET", QStringLiteral("/v1/users/usr_nobody/keys/bundle"), Json(), QStringLiteral("usr_a")).data()["devices"].empty());
}

TEST(KeyRoutes, malformed_publications_are_refused) {
    KeyRig rig;
    rig.registerDevice(QStringLiteral("usr_b"), QStringLiteral("dev-1"));
    // Starts from a valid publication and spoils one thing, so a refusal can only come from that
    // change.
    const auto broken = [](const std::function<void(Json&)>& change) {
        Json body = KeyRig::keys(1);
        change(body);
        return body;
    };
    // In turn: no signing key, no signature, a signature of 10 bytes where Ed25519 has 64, a key
    // that is not Base64, and a one-time key without an id.
    const QList<Json> cases = {
        broken([](Json& j) { j["identity_key"].erase("ed25519_public_key"); }),
        broken([](Json& j) { j["signed_prekey"].erase("signature"); }),
        broken([](Json& j) { j["signed_prekey"]["signature"] = b64(QByteArray(10, 'x')); }),
        broken([](Json& j) { j["identity_key"]["public_key"] = "not base64!"; }),
        broken([](Json& j) { j["onetime_prekeys"][0].erase("key_id"); }),
    };
    for (const Json& body : cases) {
        const HttpResult reply = rig.call("PUT", QStringLiteral("/v1/devices/me/keys"), body, QStringLiteral("usr_b"));
        EXPECT_EQ(reply.status, 400) << dumpJsonString(body).toStdString();
    }
    // None of the refused publications may have stored a part of itself; usr_b still has nothing
    // to hand out.
    EXPECT_TRUE(rig.call("GET", QStringLiteral("/v1/users/usr_b/keys/bundle"), Json(), QStringLiteral("usr_a")).data()["devices"].empty());
}

TEST(KeyRoutes, a_session_changes_only_the_keys_of_its_own_device) {
    KeyRig rig;
    for (const char* device : {"dev-1", "dev-2"}) {
        rig.registerDevice(QStringLiteral("usr_b"), QString::fromLatin1(device));
        ASSERT_EQ(rig.call("PUT", QStringLiteral("/v1/devices/me/keys"), KeyRig::keys(1), QStringLiteral("usr_b"),
                           QString::fromLatin1(device))
                      .code(),
                  0);
    }
    // Finds one device of usr_b as usr_a sees it. The loop copies each entry, so erasing changes
    // only the copy. The result is null when the device is not listed, which would make two
    // missing entries look equal; the assertion on the first result rules that out.
    const auto bundleOf = [&rig](const char* device) {
        const Json devices =
            rig.call("GET", QStringLiteral("/v1/users/usr_b/keys/bundle"), Json(), QStringLiteral("usr_a")).data()["devices"];
        // Without the one-time key, which each fetch hands out.
        for (Json entry : devices) {
            entry.erase("onetime_prekey");
            if (jsonString(entry, "device_id") == QLatin1String(device)) return entry;
        }
        return Json();
    };
    const Json before = bundleOf("dev-2");
    ASSERT_FALSE(before.is_null());

    // The token of dev-1 names another device in X-Device-Id.
    struct Case {
        const char* method;
        const char* path;
        Json body;
        QByteArray deviceHeader;
        int status;
    };
    // A well-formed id of another device gives 401, while one that is no valid id at all gives
    // 400. In the last case the body names dev-2 as well, so registering cannot be used to act for
    // it.
    const Case cases[] = {
        {"PUT", "/v1/devices/me/keys", KeyRig::keys(3), "dev-2", 401},
        {"POST", "/v1/devices/me/keys/onetime", Json{{"onetime_prekeys", KeyRig::onetime(50, 2)}}, "dev-2", 401},
        {"GET", "/v1/devices/me/keys/onetime/count", Json(), "dev-2", 401},
        {"PUT", "/v1/devices/me/keys", KeyRig::keys(3), "../../evil", 400},
        {"POST", "/v1/devices", Json{{"device_id", "dev-2"}, {"platform", "linux"}}, "dev-2", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " as " + c.deviceHeader.toStdString());
        // Built by hand, because the rig's own headers would put the same device in the token and
        // in X-Device-Id.
        auto headers = ServiceFixture::bearer(rig.fixture.accessToken(QStringLiteral("usr_b"), QStringLiteral("dev-1")));
        headers.append({QByteArrayLiteral("X-Device-Id"), c.deviceHeader});
        headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        const HttpResult reply = rig.fixture.request(c.method, QString::fromLatin1(c.path),
                                                     c.body.is_null() ? QByteArray() : dumpJson(c.body), headers);
        EXPECT_EQ(reply.status, c.status) << reply.body.toStdString();
    }
    // Each PUT above carried newly generated keys, so had one been stored for dev-2, its identity
    // and signed prekey would differ now.
    EXPECT_EQ(bundleOf("dev-2"), before);

    // Without X-Device-Id the session acts for the device its token names.
    auto ownDevice = ServiceFixture::bearer(rig.fixture.accessToken(QStringLiteral("usr_b"), QStringLiteral("dev-1")));
    ownDevice.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    const HttpResult published =
        rig.fixture.request("PUT", QStringLiteral("/v1/devices/me/keys"), dumpJson(KeyRig::keys(1)), ownDevice);
    // The reply names the device the keys were stored for, and the entry of dev-2 is still the
    // first one.
    EXPECT_EQ(jsonString(published.data(), "device_id"), "dev-1");
    EXPECT_EQ(bundleOf("dev-2"), before);
}

TEST(KeyRoutes, the_encryption_switch_is_per_user) {
    KeyRig rig;
    // Off until the user turns it on.
    EXPECT_EQ(rig.call("GET", QStringLiteral("/v1/users/me/e2ee"), Json(), QStringLiteral("usr_a")).data()["enabled"], false);
    EXPECT_EQ(rig.call("PUT", QStringLiteral("/v1/users/me/e2ee"), Json{{"enabled", true}}, QStringLiteral("usr_a")).code(), 0);
    // Read from dev-9, which never set it: the switch belongs to the user and not to a device. The
    // next line shows that another user is not affected.
    EXPECT_EQ(rig.call("GET", QStringLiteral("/v1/users/me/e2ee"), Json(), QStringLiteral("usr_a"), QStringLiteral("dev-9")).data()["enabled"], true);
    EXPECT_EQ(rig.call("GET", QStringLiteral("/v1/users/me/e2ee"), Json(), QStringLiteral("usr_b")).data()["enabled"], false);
    // Only a JSON boolean is accepted; the text "yes" is refused.
    EXPECT_EQ(rig.call("PUT", QStringLiteral("/v1/users/me/e2ee"), Json{{"enabled", "yes"}}, QStringLiteral("usr_a")).status, 400);
}

}  // namespace
}  // namespace ostrel::test
