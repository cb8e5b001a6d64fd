#pragma once

// The prompt text an agent program receives for one turn (the system prompt travels separately).
// Fixed English; the renderers never fail and touch neither the network nor the disk.
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/channel/inbound_types.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

/// Backslashes doubled and line breaks made visible, so a name can never forge a prompt line.
QString escapeName(const QString& s);

/// Local "YYYY-MM-DD HH:MM".
QString promptStamp(const QDateTime& now);

QString renderDirectPrompt(const QList<LandedMedia>& attachments, const AcceptedInbound& message, const QDateTime& now,
                           const QString& agentUserId, const SpeakerProfile& sender);

/// `batch` oldest first; `priorLines` the group's last rendered lines, oldest first.
QString renderGroupPrompt(const QList<LandedMedia>& attachments, const QList<AcceptedInbound>& batch,
                          const QDateTime& now, const QString& agentUserId, const QStringList& priorLines,
                          const QHash<QString, SpeakerProfile>& profiles);

/// The empty string for no entries.
QString renderRecentTranscript(const QList<TranscriptEntry>& entries, const QString& chatId);

QString renderPriorLine(const AcceptedInbound& message);

/// True only when every message has structured mentions and none of them names the agent.
bool batchIsAllAddressedToOthers(const QList<AcceptedInbound>& batch, const QString& agentUserId);

/// A heartbeat when `task` is none or blank, else a schedule turn.
QString renderWakePrompt(const QStringList& missed, const QDateTime& now, const std::optional<QString>& task,
                         const std::optional<QString>& standingOrders);

QString renderMemberJoinedPrompt();
QString renderMomentCommentPrompt(const QString& momentId, bool replied);
QString renderPermissionOutcomePrompt(const PermissionOutcome& outcome);

}  // namespace ostrel
