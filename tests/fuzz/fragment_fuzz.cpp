// The message fragment reader: bodies, mentions and quoted previews that arrive from other users.
// What it writes of what it read must read back to the same writing.
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/json/json.h"

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    std::optional<Json> json = parseJson(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!json) return 0;
    try {
        const QList<Fragment> fragments = json->is_array() ? fragmentsFromJson(*json) : QList<Fragment>{Fragment::fromJson(*json)};
        const Json written = fragmentsToJson(fragments);
        if (fragmentsToJson(fragmentsFromJson(written)) != written) std::abort();
    } catch (const std::exception&) {
        // Refused: the message is dropped with an error.
    }
    return 0;
}
