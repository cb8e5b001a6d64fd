#pragma once

// The app's client of a locally running agent harness: one HTTP POST per call to "/api/" +
// method, answers to the harness's own requests on "/api/respond", the event socket
// "/api/events.mux" that carries frames of every session, and the parsers that turn frames and
// results into the little the host needs.
#include "app/core/network/cancel_token.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/json/json.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QWebSocket;

namespace ostrel {

class HttpTransport;
class Scheduler;

/// The harness refused a call or answered something that is not an answer.
class DshRpcException : public AppException {
public:
    DshRpcException(QString method, QString message)
        : AppException(QStringLiteral("dsh ") + method + QStringLiteral(": ") + message),
          m_method(std::move(method)),
          m_detail(std::move(message)) {}
    const QString& method() const { return m_method; }
    const QString& detail() const { return m_detail; }

private:
    QString m_method;
    QString m_detail;
};

inline const QUrl kDshDefaultBase = QUrl(QStringLiteral("http://127.0.0.1:3080"));

/// OSTREL_DSH_URL when it is an absolute loopback or https address, else the default. Prompts and
/// approvals travel to that address, so a plain-HTTP address of another machine is refused (with
/// a log line) as if it did not parse.
QUrl dshAttachBase();
/// The rule of dshAttachBase on a given value.
QUrl dshAttachBaseFrom(const QString& configured);

struct DshReceipt {
    bool accepted = false;
    std::optional<QString> detail;

    friend bool operator==(const DshReceipt&, const DshReceipt&) = default;
};

class DshRpcClient {
public:
    static constexpr std::chrono::seconds kDefaultTimeout{20};
    /// An answer larger than this is refused before it is all read.
    static constexpr qsizetype kMaxAnswerBytes = 16 * 1024 * 1024;

    DshRpcClient(QUrl base, std::shared_ptr<Scheduler> scheduler);
    ~DshRpcClient();

    const QUrl& base() const { return m_base; }

    /// The result's value (an empty object when it is not an object). Throws DshRpcException for
    /// an answer that is not a success, TransportException for connection failures and time-outs;
    /// `timeout` bounds each of the connect, send and read waits.
    QCoro::Task<Json> call(QString method, Json payload, std::chrono::milliseconds timeout = kDefaultTimeout);
    /// Never throws.
    QCoro::Task<DshReceipt> respond(QString rpcId, Json result);
    /// Ends every exchange still running.
    void close();

private:
    QUrl m_base;
    std::shared_ptr<Scheduler> m_scheduler;
    std::unique_ptr<HttpTransport> m_transport;
    CancelToken m_cancel;
    qint64 m_counter = 0;
};

Json dshOkResult(const Json& value);
Json dshCancelledResult();

/// The harness's event socket. Frames go to every listener; a dead socket shows as isClosed.
class DshMuxChannel final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kPingInterval{20};

    /// Connected, or throws AppException when the socket does not open within `bound`.
    static QCoro::Task<std::shared_ptr<DshMuxChannel>> connect(QUrl base, std::shared_ptr<Scheduler> scheduler,
                                                               std::chrono::milliseconds bound = std::chrono::seconds(10));
    ~DshMuxChannel() override;

    bool isClosed() const;
    void close();

    /// Frames a new socket holds, in order, until its first listener; bounded.
    static constexpr int kHeldFrameLimit = 4096;

Q_SIGNALS:
    /// A decoded frame; text that is not an object arrives as an empty object. Frames that came
    /// before anyone listened (a turn re-attaching after the socket was reopened) are delivered,
    /// in order, once a listener connects.
    void frame(const Json& frame);
    void closed();

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    DshMuxChannel(std::shared_ptr<Scheduler> scheduler);
    void deliver(Json frame);
    void releaseHeld();

    std::unique_ptr<QWebSocket> m_socket;
    std::shared_ptr<Scheduler> m_scheduler;
    bool m_closed = false;
    ScopedTimer m_ping;
    bool m_listenedTo = false;
    std::deque<Json> m_held;
};

// Parsers: each answers none when the frame or event is not of its kind.
std::optional<Json> dshSessionEventOf(const Json& frame, const QString& sessionId);
struct DshAnswerable {
    Json payload;
    QString rpcId;
    QString method;
};
std::optional<DshAnswerable> dshAnswerableFrameOf(const Json& frame, const QString& sessionId);
std::optional<QString> dshAssistantTextOf(const Json& event);
/// (activity line, call id)
std::optional<std::pair<QString, QString>> dshToolCallOf(const Json& event);
std::optional<QString> dshToolCallArgument(const Json& arguments);
/// (call id, failed)
std::optional<std::pair<QString, bool>> dshToolResultOf(const Json& event);
std::optional<QString> dshTurnEndReasonOf(const Json& event);

struct DshModelCatalog {
    std::optional<QString> defaultEffort;
    QStringList efforts;
    QStringList models;

    friend bool operator==(const DshModelCatalog&, const DshModelCatalog&) = default;
};
DshModelCatalog dshModelCatalogOf(const Json& value);
bool dshHasActiveProvider(const Json& value);

}  // namespace ostrel
