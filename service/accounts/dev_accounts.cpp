/*
 * Puts people and agent accounts straight into the users table and reads the text setting that
 * lists them. parseDevAccounts checks only the form of the list; createDevAccounts walks the
 * parsed settings and hands an entry to createDevAgent when it names an owner, else to
 * createDevUser. Both look the id up before they insert, so a repeated run keeps the rows whose
 * ids are given. An agent's owner must already have a row, so the order of the list matters.
 */
#include "service/accounts/dev_accounts.h"

#include "service/service.h"
#include "service/service_error.h"
#include "service/service_log.h"
#include "service/store/ordered_id.h"
#include "service/store/service_store.h"

#include <QRegularExpression>

namespace ostrel::service {

namespace {

bool isAccountId(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._:-]{1,128}$"));
    return pattern.match(id).hasMatch();
}

// An empty string counts as a given id and throws, since the pattern wants at least one character;
// only nullopt gets a generated id.
QString chosenId(Service& service, const std::optional<QString>& userId) {
    if (!userId) return QStringLiteral("usr_") + orderedUlid(service.clock());
    if (!isAccountId(*userId)) throw ServiceError(QStringLiteral("invalid account id \"%1\"").arg(*userId));
    return *userId;
}

// Matches by id alone, so a row marked deleted also counts as existing and is not inserted again.
std::optional<QVariantMap> existing(Service& service, const QString& userId) {
    const auto rows = service.store().query(QStringLiteral("SELECT id, agent_id FROM users WHERE id = ?"), {userId});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first();
}

}  // namespace

DevAccount createDevUser(Service& service, const QString& nickname, const std::optional<QString>& userId) {
    const QString id = chosenId(service, userId);
    if (existing(service, id)) return DevAccount{.userId = id, .agentId = {}};
    service.store().exec(QStringLiteral("INSERT INTO users (id, nickname, type, created_at) VALUES (?, ?, 'human', ?)"),
                         {id, nickname, service.clock().nowMs()});
    return DevAccount{.userId = id, .agentId = {}};
}

DevAccount createDevAgent(Service& service, const QString& ownerId, const QString& nickname,
                          const std::optional<QString>& userId) {
    if (!existing(service, ownerId)) throw ServiceError(QStringLiteral("no owner account \"%1\"").arg(ownerId));
    const QString id = chosenId(service, userId);
    // A repeated call answers the agent id already stored instead of generating another.
    if (const auto row = existing(service, id))
        return DevAccount{.userId = id, .agentId = row->value(QStringLiteral("agent_id")).toString()};
    const QString agentId = QStringLiteral("agt_") + orderedUlid(service.clock());
    service.store().exec(QStringLiteral("INSERT INTO users (id, nickname, type, owner_id, agent_id, created_at)"
                                        " VALUES (?, ?, 'agent', ?, ?, ?)"),
                         {id, nickname, ownerId, agentId, service.clock().nowMs()});
    return DevAccount{.userId = id, .agentId = agentId};
}

void createDevAccounts(Service& service) {
    // Made first, so entries of the list can name the official account as their owner.
    if (const QString official = service.settings().officialAccountId; !official.isEmpty())
        createDevUser(service, service.settings().officialAccountNickname, official);
    for (const DevAccountSetting& account : service.settings().devAccounts) {
        const DevAccount made = account.ownerId
                                    ? createDevAgent(service, *account.ownerId, account.nickname, account.userId)
                                    : createDevUser(service, account.nickname, account.userId);
        log(QStringLiteral("development account %1%2").arg(made.userId, made.agentId.isEmpty() ? QString() : QStringLiteral(" (agent %1)").arg(made.agentId)));
    }
}

std::optional<QList<DevAccountSetting>> parseDevAccounts(const QString& text) {
    QList<DevAccountSetting> accounts;
    for (const QString& item : text.split(QLatin1Char(','))) {
        // Blank items are skipped: a trailing comma does no harm, and an empty text gives an empty
        // list, not nullopt.
        if (item.trimmed().isEmpty()) continue;
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // -1 is a missing equals sign, 0 an empty id.
        if (equals <= 0) return std::nullopt;
        DevAccountSetting account{.userId = item.left(equals).trimmed(), .nickname = item.mid(equals + 1).trimmed(), .ownerId = std::nullopt};
        // The last "@" splits off the owner: "a@b@usr_a" gives nickname "a@b" and owner "usr_a".
        if (const qsizetype at = account.nickname.lastIndexOf(QLatin1Char('@')); at >= 0) {
            account.ownerId = account.nickname.mid(at + 1).trimmed();
            account.nickname = account.nickname.left(at).trimmed();
            if (!isAccountId(*account.ownerId)) return std::nullopt;
        }
        if (!isAccountId(account.userId) || account.nickname.isEmpty()) return std::nullopt;
        accounts.append(account);
    }
    return accounts;
}

}  // namespace ostrel::service
