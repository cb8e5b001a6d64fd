#pragma once

// In-process method channels between the host executable and libApp. A channel has a name
// ("com.quarrow.ostrel/" + short name) and one handler per side; a call made on one side runs the
// other side's handler. Delivery is queued: the handler runs on a later event-loop turn, never
// inside the caller, and the answer also arrives on a later turn.
//
// Values are restricted to what the host/App codec carries: null (invalid QVariant), bool, int and
// qint64, double, QString, QByteArray, QStringList, QVariantList and QVariantMap of those. Nothing
// is converted on the way: a number sent where a string is expected arrives as a number, and the
// handler decides what a wrong type means.
#include "app/framework/errors/app_exception.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// A failure answered by the other side: a code, a message and optional details.
class PlatformException : public AppException {
public:
    PlatformException(QString code, QString message = {}, QVariant details = {});
    const QString& code() const { return m_code; }
    const QString& errorMessage() const { return m_errorMessage; }
    const QVariant& details() const { return m_details; }

private:
    QString m_code;
    QString m_errorMessage;
    QVariant m_details;
};

/// The other side has no handler for the channel, or its handler does not know the method.
class NotImplementedException : public AppException {
public:
    NotImplementedException(const QString& channel, const QString& method);
};

/// A value of a kind the channels do not carry.
class ChannelValueError : public AppException {
public:
    using AppException::AppException;
};

/// True when `value`, recursively, holds only the kinds channels carry.
bool isChannelValue(const QVariant& value);

// Strict readers: a value of another kind gives nullopt (int and qint64 both count as integers).
std::optional<QString> channelString(const QVariant& value);
std::optional<qint64> channelInt(const QVariant& value);
std::optional<bool> channelBool(const QVariant& value);
std::optional<double> channelDouble(const QVariant& value);
std::optional<QByteArray> channelBytes(const QVariant& value);
std::optional<QVariantMap> channelMap(const QVariant& value);
std::optional<QVariantList> channelList(const QVariant& value);

struct MethodCall {
    QString method;
    QVariant arguments;

    /// The argument map; empty when the arguments are not a map.
    QVariantMap argumentMap() const { return channelMap(arguments).value_or(QVariantMap()); }
    bool hasArgument(const QString& key) const { return argumentMap().contains(key); }
    QVariant argument(const QString& key) const { return argumentMap().value(key); }
    std::optional<QString> stringArgument(const QString& key) const { return channelString(argument(key)); }
    std::optional<qint64> intArgument(const QString& key) const { return channelInt(argument(key)); }
    std::optional<bool> boolArgument(const QString& key) const { return channelBool(argument(key)); }
    std::optional<double> doubleArgument(const QString& key) const { return channelDouble(argument(key)); }
};

enum class ChannelSide { App, Host };

/// The routing table shared by both sides of the process.
class MethodChannelBus : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<QVariant>(MethodCall)>;
    static constexpr QLatin1StringView prefix{"com.quarrow.ostrel/"};

    explicit MethodChannelBus(QObject* parent = nullptr) : QObject(parent) {}

    /// "window" -> "com.quarrow.ostrel/window"; full names pass unchanged.
    static QString fullName(const QString& name);

    /// Installs (or with an empty handler removes) the handler of `side` for a channel.
    void setHandler(ChannelSide side, const QString& channel, Handler handler);
    bool hasHandler(ChannelSide side, const QString& channel) const;

    /// Calls the handler of the side opposite to `caller`. Throws PlatformException,
    /// NotImplementedException or ChannelValueError.
    QCoro::Task<QVariant> invoke(ChannelSide caller, QString channel, QString method, QVariant arguments);

Q_SIGNALS:
    /// A handler was installed for `channel` (full name) on `side`.
    void handlerInstalled(ostrel::ChannelSide side, const QString& channel);

private:
    QHash<QString, Handler>& handlers(ChannelSide side) { return side == ChannelSide::App ? m_app : m_host; }
    const QHash<QString, Handler>& handlers(ChannelSide side) const { return side == ChannelSide::App ? m_app : m_host; }

    QHash<QString, Handler> m_app;
    QHash<QString, Handler> m_host;
};

/// One side's view of one channel.
class MethodChannel {
public:
    MethodChannel(MethodChannelBus& bus, const QString& name, ChannelSide side)
        : m_bus(&bus), m_name(MethodChannelBus::fullName(name)), m_side(side) {}

    const QString& name() const { return m_name; }
    void setMethodCallHandler(MethodChannelBus::Handler handler) { m_bus->setHandler(m_side, m_name, std::move(handler)); }
    QCoro::Task<QVariant> invokeMethod(const QString& method, const QVariant& arguments = {}) const {
        return m_bus->invoke(m_side, m_name, method, arguments);
    }

private:
    MethodChannelBus* m_bus;
    QString m_name;
    ChannelSide m_side;
};

}  // namespace ostrel
