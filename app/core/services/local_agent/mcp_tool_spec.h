#pragma once

// One tool of the app's tool server as an agent sees it: the tool list of the server, the tools
// an API model host offers its model, and the toolset's declared tools share this record.
#include "app/framework/json/json.h"

#include <QString>

namespace ostrel {

struct McpToolSpec {
    QString name;
    QString description;
    /// A JSON schema object.
    Json inputSchema = Json::object();

    friend bool operator==(const McpToolSpec&, const McpToolSpec&) = default;
};

}  // namespace ostrel
