#pragma once

// The tools the app offers agent programs, described once: the tool server lists them, the hosts
// allow-list their names, and the model-service host hands the whole records to its model. The
// descriptions are written to the model and are part of how it behaves.
#include "app/core/services/local_agent/mcp_tool_spec.h"

#include <QList>
#include <QStringList>

namespace ostrel {

/// The 29 tools an agent may call, in their fixed order; "owner_permission" is not among them.
const QList<McpToolSpec>& ostrelMcpToolSpecs();

/// The tool through which a host routes its program's own permission prompts to the owner.
const McpToolSpec& ownerPermissionToolSpec();

/// The names of the 29 tools, in order.
const QStringList& ostrelMcpToolNames();

/// The tools a host lets its program use. A host that runs an external program reads pages with
/// its own web tools, so it gets every name but "read_page"; the model-service host gets all 29.
QStringList ostrelToolNamesForHost(bool runsExternalProgram);

}  // namespace ostrel
