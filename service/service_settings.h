#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>

namespace ostrel::service {

/// One development account made at start (see dev_accounts.h).
struct DevAccountSetting {
    QString userId;
    QString nickname;
    /// Set for an agent account: the person who owns it.
    std::optional<QString> ownerId;
};

/// A shared agent image the service can start instances of (development setting).
struct AgentImageSetting {
    QString shareCode;
    QString name;
    QString summary;
    /// Markdown.
    QString description;
    QString avatarUrl;
};

/// How one instance of the stand-in service runs. The service always listens on 127.0.0.1: it is a
/// development and test tool, never reachable from other machines, so the host is not a setting.
struct ServiceSettings {
    /// TCP port; 0 takes any free one (tests), Service::port() then tells which.
    quint16 port = 8787;
    /// Folder of the service's database and generated signing secret; created 0700 when missing.
    QString dataDir;
    /// HS256 signing secret (at least 32 bytes). When absent, a random secret is generated once and
    /// kept in an owner-only file in `dataDir`, so tokens stay valid across restarts.
    std::optional<QByteArray> jwtSecret;
    std::chrono::seconds accessTokenLifetime = std::chrono::minutes(15);
    std::chrono::seconds refreshTokenLifetime = std::chrono::days(30);
    /// Development only: every sign-in code is this value instead of a random one.
    std::optional<QString> fixedSignInCode;
    /// Development only: the route "/v1/dev/qr/{code}/{scan|confirm|reject}" plays the phone of a
    /// QR sign-in, as any user.
    bool devQrSignIn = false;
    /// Development only: the route "/v1/dev/agents/{id}/permission-requests" makes an agent account
    /// raise a permission request to its owner.
    bool devPermissionRequests = false;
    /// Largest request body anywhere (media uploads).
    qint64 maxBodyBytes = 32 * 1024 * 1024;
    /// Largest request body under "/v1" (JSON requests).
    qint64 maxJsonBodyBytes = 1024 * 1024;
    /// Largest message (and frame) a "/ws" connection may send; a bigger one closes the
    /// connection with 1009 as soon as its size is announced, before it is buffered.
    qint64 maxWebSocketMessageBytes = 1024 * 1024;
    /// An HTTP connection with no bytes in either direction for this long is closed.
    std::chrono::milliseconds httpIdleTimeout = std::chrono::seconds(15);
    /// Realtime: offer the v1 acknowledgement mode ("seq" numbers, offline batches) to every
    /// connection, instead of "dseq" to those that announce "reliable_delivery_v2".
    bool realtimeV1Acks = false;
    /// Realtime, v1 mode: frames per "offline.batch".
    int realtimeOfflineBatchSize = 100;
    /// Realtime, v1 mode: "offline.batch" frames out at once, counted from the oldest one not yet
    /// answered by "offline.ack". More than one keeps the next batch at hand while the device
    /// stores the last; a third covers the round trip of the acknowledgement of the one before.
    int realtimeOfflineBatchesInFlight = 3;
    /// Realtime: how long after the service first saw a message its author may recall it.
    std::chrono::milliseconds recallWindow = std::chrono::seconds(120);
    /// Realtime: recalls one user may make in any 60 s.
    int recallsPerMinute = 10;
    /// Development: direct chats made at start, one per pair of user ids (existing ones are kept).
    QList<QPair<QString, QString>> devDirectChats;
    /// Development: friendships made at start, one per pair of user ids (existing ones are kept).
    QList<QPair<QString, QString>> devFriendships;
    /// Development: people and agent accounts made at start (existing ids are kept).
    QList<DevAccountSetting> devAccounts;
    /// The latest plug-in version "/v1/agents/{id}/plugin-update" offers; empty offers none.
    QString agentPluginLatestVersion = QStringLiteral("1.2.0");
    /// The JSON file whose "connectors" list (or a bare list) "/v1/agents/connectors" answers;
    /// empty answers the two built-in entries.
    QString agentConnectorsFile;
    /// Development: the agent images "/v1/agents/images" starts instances of, by share code.
    QList<AgentImageSetting> devAgentImages;
    /// Development: image creation is refused with code 10030 (the agent service is unavailable).
    bool agentImagesUnavailable = false;
    /// An image instance runs this long after its creation, then pairs this long after running,
    /// on the service's clock.
    std::chrono::milliseconds agentImageRunDelay = std::chrono::seconds(5);
    std::chrono::milliseconds agentImagePairDelay = std::chrono::seconds(5);
    /// Development: the maker's official account (connector submissions go to it), made at start
    /// when set; the service's command line sets it by default.
    QString officialAccountId;
    QString officialAccountNickname = QStringLiteral("Ostrel");
    /// The folder "/glimlet/<name>" is served from (the platform program's builds and their
    /// ".sha256" files); empty serves nothing.
    QString glimletDownloadDir;
    /// The JSON file "/v1/app/versions/{label}" answers from: an object of version records by
    /// platform label ({"linux-amd64": {"version_name": ..., "version_code": ...}}); empty, or a
    /// label it lacks, answers 404.
    QString appVersionsFile;
    /// The folder "/updates/{name}" is served from (HEAD, single byte ranges, a strong ETag); empty
    /// serves nothing.
    QString updatesDir;
    /// Test switches of "/updates": ranged requests answered 200 with the whole file; ranged
    /// answers carrying another ETag than HEAD gave; the first `updatesDropConnections` GET
    /// answers whose range starts at `updatesDropAt` (0 also for a GET without a range) cut off
    /// halfway.
    bool updatesIgnoreRanges = false;
    bool updatesChangeEtag = false;
    int updatesDropConnections = 0;
    qint64 updatesDropAt = 0;
    /// Test switch of "/files/{id}": the body of an answer is sent at this many bytes a second, a
    /// tenth of it every 100 ms, so a client can pause, resume or die in the middle of a transfer;
    /// 0 sends it at once.
    qint64 fileBytesPerSecond = 0;
    /// Development: every host below this suffix (".glim.localhost") gets the demo Glimlet site, by
    /// the request's Host header; empty serves none.
    QString glimletDemoHostSuffix;
};

}  // namespace ostrel::service
