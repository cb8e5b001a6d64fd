/*
 * Prints host turns and host checks as one-line text, which GoogleTest finds by argument-dependent
 * lookup when a comparison of them fails. Enums appear as integers, with -1 for an absent one.
 */
#pragma once

// Readable failures for the host records the agent-host tests compare whole.
#include "app/core/services/local_agent/host_checkup.h"
#include "app/core/services/local_agent/local_agent_host.h"

#include <ostream>

namespace ostrel {

inline void PrintTo(const HostTurn& turn, std::ostream* out) {
    *out << "HostTurn{text=" << turn.text.value_or("<none>").toStdString()
         << ", session=" << turn.sessionId.value_or("<none>").toStdString()
         << ", failure=" << (turn.failure ? int(*turn.failure) : -1)
         << ", detail=" << turn.detail.value_or("<none>").toStdString()
         << ", advisory=" << (turn.advisory ? int(turn.advisory->kind) : -1) << " "
         << (turn.advisory ? turn.advisory->subject.value_or("") : QString()).toStdString() << "}";
}

// Without a hint the command slot stays blank, while a hint that lacks a command prints the none
// marker, so the two cases can be told apart.
inline void PrintTo(const HostCheck& check, std::ostream* out) {
    *out << "HostCheck{kind=" << int(check.kind) << ", status=" << int(check.status)
         << ", detail=" << check.detail.value_or("<none>").toStdString() << ", hint="
         << (check.hint ? int(check.hint->kind) : -1) << " "
         << (check.hint ? check.hint->command.value_or("<none>").toStdString() : std::string()) << "}";
}

}  // namespace ostrel
