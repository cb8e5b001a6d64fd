// The JSON reader every outside document goes through (frames, REST bodies, stored JSON, agent
// programs' output): it must refuse deep nesting without recursing into it, and what it accepts
// must write out and read back.
#include "app/framework/json/json.h"

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    QString error;
    const std::optional<Json> json = parseJson(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
    if (!json) return 0;
    const QByteArray written = dumpJson(*json);
    const std::optional<Json> again = parseJson(written);
    if (!again || dumpJson(*again) != written) std::abort();
    return 0;
}
