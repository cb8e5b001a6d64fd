#pragma once

// The web page where a user reports another user. The moderation sheet opens it as a link.
#include <QString>
#include <optional>

namespace ostrel {

/// Sent by name.
enum class ReportReason { porn, harassment, hate, violence, spam, other };
/// Only users are reported.
enum class ReportTargetType { user };

QString reportReasonName(ReportReason reason);
QString reportTargetTypeName(ReportTargetType type);

/// The website's "/ostrel/report" address with type, target_id, reported_user, reporter,
/// context_id, reason and lang in that order; empty optional values are left out.
QString buildReportUrl(const QString& websiteOrigin, const std::optional<QString>& contextId,
                       const QString& languageCode, ReportReason reason, const QString& reportedUserId,
                       const std::optional<QString>& reporterId, const QString& targetId,
                       ReportTargetType targetType);

}  // namespace ostrel
