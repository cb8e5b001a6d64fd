// The tool server's request reader: any body a local program posts with a valid token.
#include "app/features/local_agents/logic/mcp/mcp_request.h"

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    try {
        const McpRequest request = readMcpRequest(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        (void)request.method.size();
    } catch (const std::exception&) {
        // Refused with an error answer.
    }
    return 0;
}
