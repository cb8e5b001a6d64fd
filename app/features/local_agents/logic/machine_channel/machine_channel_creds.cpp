/*
 * Reads and writes an agent's credentials through one field table, so both directions share the
 * same keys. Tokens can come in from a file but never go out through toJson, which leaves
 * withTokens to supply them in memory.
 */
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/framework/json/json_record.h"

namespace ostrel {

namespace {

/// The file form, in file order; the tokens are read from files of older builds only.
const jsonrecord::Fields<MachineChannelCreds> kCredsFields{
    {"agent_id", &MachineChannelCreds::agentId},
    {"user_id", &MachineChannelCreds::userId},
    {"owner_id", &MachineChannelCreds::ownerId},
    {"conversation_id", &MachineChannelCreds::conversationId},
    {"nickname", &MachineChannelCreds::nickname},
    {"access_token", &MachineChannelCreds::accessToken, jsonrecord::Write::never},
    {"refresh_token", &MachineChannelCreds::refreshToken, jsonrecord::Write::never},
};

}  // namespace

std::optional<MachineChannelCreds> MachineChannelCreds::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    MachineChannelCreds creds;
    kCredsFields.read(json, creds, jsonrecord::WrongType::readsAsAbsent);
    // Without these three ids there is no result at all; a missing owner id or nickname is
    // accepted and stays empty.
    if (creds.agentId.isEmpty() || creds.userId.isEmpty() || creds.conversationId.isEmpty()) return std::nullopt;
    return creds;
}

Json MachineChannelCreds::toJson() const { return kCredsFields.write(*this); }

// Works on a copy, so the caller can go on using the old pair until the new one is stored.
MachineChannelCreds MachineChannelCreds::withTokens(QString access, QString refresh) const {
    MachineChannelCreds next = *this;
    next.accessToken = std::move(access);
    next.refreshToken = std::move(refresh);
    return next;
}

}  // namespace ostrel
