// The tool server's request reader: any body a local program posts with a valid token, and the
// check of a call's arguments against the tool's schema.
#include "app/features/local_agents/logic/mcp/mcp_request.h"
#include "app/framework/json/json.h"

#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ostrel;
    try {
        const McpRequest request = readMcpRequest(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        (void)request.method.size();
        // A schema with each kind the tools declare: strings, lists of objects, true or false.
        static const Json schema = Json::parse(
            R"({"type":"object","properties":{"text":{"type":"string"},"limit":{"type":"number"},"options":)"
            R"({"type":"array","items":{"type":"object","properties":{"label":{"type":"string"},)"
            R"("danger":{"type":"boolean"}}}},"urls":{"type":"array","items":{"type":"string"}}}})");
        (void)mcpArgumentTypeError(schema, request.arguments.get());
    } catch (const std::exception&) {
        // Refused with an error answer.
    }
    return 0;
}
