#pragma once

// The web page where a user reports another user.
#include <QPointer>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class ProviderContainer;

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

/// Opens the report page for the signed-in user (no reporter when signed out) in the language of
/// the app, as a link tapped in text would open.
QCoro::Task<void> openReportPage(ProviderContainer& container, QPointer<QWidget> context, ReportReason reason,
                                 QString reportedUserId, QString targetId, ReportTargetType targetType,
                                 std::optional<QString> contextId = std::nullopt);

}  // namespace ostrel
