/*
 * Small rules on the inbound records: whether a metadata change touches behaviour, what counts as
 * approval, and how a speaker relates to the agent.
 */
#include "app/features/local_agents/logic/channel/inbound_types.h"

namespace ostrel {

bool MetadataInvalidation::touchesBehavior() const {
    if (scope.isEmpty()) return true;
    // "behavior" itself and any key this client does not know both count.
    for (const QString& key : scope) {
        // One unlisted key is enough: {"title"} gives false, {"title", "avatar"} gives true.
        if (key != u"title" && key != u"description") return true;
    }
    return false;
}

bool PermissionOutcome::isApproved() const { return outcome == u"approved" || outcome == u"auto_allowed"; }

InboundResult InboundResult::rejected(InboundReject reason) {
    InboundResult result;
    result.reject = reason;
    return result;
}

QString speakerRelationName(SpeakerRelation relation) {
    switch (relation) {
    case SpeakerRelation::selfAgent: return QStringLiteral("selfAgent");
    case SpeakerRelation::owner: return QStringLiteral("owner");
    case SpeakerRelation::peerUser: return QStringLiteral("peerUser");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

SpeakerRelation relationTo(const SpeakerProfile& profile, const QString& agentUserId) {
    // The agent's own id wins over isOwner, so an agent is never its own owner here.
    if (profile.id == agentUserId) return SpeakerRelation::selfAgent;
    return profile.isOwner ? SpeakerRelation::owner : SpeakerRelation::peerUser;
}

}  // namespace ostrel
