/*
 * Tops up the service's stock of one-time prekeys to targetCount. It asks for the current count,
 * generates and stores the shortfall locally, and then uploads it. The coroutine works on its own
 * copies of the client and prekeys, so it does not rely on the refiller staying alive.
 */
#include "app/core/crypto/opk_refiller.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/crypto/prekey_publisher.h"
#include "app/core/models/format_exception.h"
#include "app/framework/json/json.h"

namespace ostrel {

OpkRefiller::OpkRefiller(std::shared_ptr<KeyServiceClient> client, OneTimePrekey onetimePrekeys)
    : m_client(std::move(client)), m_onetimePrekeys(std::move(onetimePrekeys)) {}

QCoro::Task<int> OpkRefiller::checkAndRefill() { return refillWith(m_client, m_onetimePrekeys); }

QCoro::Task<int> OpkRefiller::refillWith(std::shared_ptr<KeyServiceClient> client, OneTimePrekey onetimePrekeys) {
    const JsonValue countReply = co_await client->get(QStringLiteral("/devices/me/keys/onetime/count"));
    const Json data = keyServiceData(countReply, QStringLiteral("prekey count"));
    const auto count = data.find("count");
    if (count == data.end() || !count->is_number_integer())
        throw FormatException(QStringLiteral("the prekey count reply holds no integer \"count\""));
    const qint64 held = count->get<qint64>();
    if (held >= targetCount) co_return 0;

    // A negative count is treated as zero, so at most targetCount keys are made; a stock three
    // short of the target yields three.
    const int missing = int(targetCount - std::max<qint64>(held, 0));
    // Stored before the upload, so no peer can be handed a prekey whose private half this device
    // never saved.
    const QList<OneTimePrekeyRecord> records = co_await onetimePrekeys.generateBatch(missing);
    // Built apart from the co_await: GCC 12 cannot keep an initializer list of literals in a frame.
    Json body{{"onetime_prekeys", onetimePrekeysWire(records)}};
    const JsonValue uploadReply = co_await client->post(QStringLiteral("/devices/me/keys/onetime"), std::move(body));
    // A refused upload must not look like a finished refill.
    keyServiceData(uploadReply, QStringLiteral("prekey refill"));
    co_return missing;
}

}  // namespace ostrel
