// The realtime frame reader: any bytes the service (or whoever sits on the connection) sends. The
// fast path must give what the full decoder gives, or leave the frame to it.
#include "app/core/models/format_exception.h"
#include "app/core/network/ws/envelope.h"
#include "app/framework/json/json.h"

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<Envelope> plain = Envelope::decodePlain(text);

    std::optional<Envelope> full;
    try {
        if (std::optional<Json> json = parseJsonObject(text)) full = Envelope::fromJson(std::move(*json));
    } catch (const std::exception&) {
        // Refused: a frame the client drops.
    }
    if (plain) {
        // A frame the fast path read is one the full decoder reads too; a batch's items are read
        // apart from its payload there, so only other frames compare whole.
        if (!full) std::abort();
        if (!plain->offlineItems && !(*plain == *full)) std::abort();
    }
    try {
        const Envelope decoded = Envelope::decode(text);
        (void)decoded.toJson();
    } catch (const std::exception&) {
    }
    return 0;
}
