/*
 * Carries a call from one side of the process to the handler the other side registered, and its
 * answer back. Handlers sit in one table per side, keyed by full channel name, and invoke looks in
 * the table opposite its caller. Arguments are checked before the handler sees them and results
 * before the caller does, while the strict readers let a handler unpack values without QVariant's
 * implicit conversions.
 */
#include "app/framework/channels/method_channel.h"

#include "app/framework/async/event_loop.h"

namespace ostrel {

// The base class is initialised first, so its text is built from code and message before they are
// moved into the members.
PlatformException::PlatformException(QString code, QString message, QVariant details)
    : AppException(QStringLiteral("PlatformException(%1, %2)").arg(code, message)),
      m_code(std::move(code)),
      m_errorMessage(std::move(message)),
      m_details(std::move(details)) {}

NotImplementedException::NotImplementedException(const QString& channel, const QString& method)
    : AppException(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel)) {}

// Types must match exactly, and one bad item deep inside rejects the whole value: a list of 1 and
// "a" passes, but adding an unsigned int makes it fail. Empty containers pass.
bool isChannelValue(const QVariant& value) {
    if (!value.isValid()) return true;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), [](const QVariant& item) { return isChannelValue(item); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(), [](const QVariant& item) { return isChannelValue(item); });
    }
    default:
        return false;
    }
}

std::optional<QString> channelString(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

// An int is widened to qint64; a double 3.0 or the string "3" gives nullopt, though QVariant
// itself would convert both.
std::optional<qint64> channelInt(const QVariant& value) {
    if (value.typeId() == QMetaType::Int) return value.toInt();
    if (value.typeId() == QMetaType::LongLong) return value.toLongLong();
    return std::nullopt;
}

std::optional<bool> channelBool(const QVariant& value) {
    if (value.typeId() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}

std::optional<double> channelDouble(const QVariant& value) {
    if (value.typeId() != QMetaType::Double) return std::nullopt;
    return value.toDouble();
}

std::optional<QByteArray> channelBytes(const QVariant& value) {
    if (value.typeId() != QMetaType::QByteArray) return std::nullopt;
    return value.toByteArray();
}

std::optional<QVariantMap> channelMap(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value.toMap();
}

// A QStringList is a separate type and gives nullopt here, even though channels carry it.
std::optional<QVariantList> channelList(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    return value.toList();
}

// Applying this twice changes nothing, so names MethodChannel has already expanded can pass
// through again.
QString MethodChannelBus::fullName(const QString& name) {
    return name.startsWith(prefix) ? name : QString(prefix) + name;
}

void MethodChannelBus::setHandler(ChannelSide side, const QString& channel, Handler handler) {
    const QString name = fullName(channel);
    if (!handler) {
        handlers(side).remove(name);
        return;
    }
    // Replaces any earlier handler. The signal follows the insert, so a directly connected slot
    // already finds the handler in place; removal emits nothing.
    handlers(side).insert(name, std::move(handler));
    Q_EMIT handlerInstalled(side, name);
}

bool MethodChannelBus::hasHandler(ChannelSide side, const QString& channel) const {
    return handlers(side).contains(fullName(channel));
}

QCoro::Task<QVariant> MethodChannelBus::invoke(ChannelSide caller, QString channel, QString method, QVariant arguments) {
    channel = fullName(channel);
    if (!isChannelValue(arguments))
        throw ChannelValueError(QStringLiteral("%1.%2: arguments hold a value channels do not carry").arg(channel, method));

    // The bus may be destroyed during the suspension, so it is checked before the tables are
    // touched.
    QPointer<MethodChannelBus> self(this);
    co_await nextTurn();
    if (!self) throw NotImplementedException(channel, method);

    // Looked up only after the turn, so a handler installed just after the call was made still
    // receives it.
    const ChannelSide target = caller == ChannelSide::App ? ChannelSide::Host : ChannelSide::App;
    const auto it = handlers(target).constFind(channel);
    if (it == handlers(target).constEnd()) throw NotImplementedException(channel, method);

    // The handler is copied: it may be replaced or removed while this call is suspended.
    Handler handler = it.value();
    QVariant result;
    // A catch block cannot co_await, so the failure is kept here and rethrown after the second
    // turn.
    std::exception_ptr failure;
    try {
        auto task = handler(MethodCall{method, std::move(arguments)});
        result = co_await std::move(task);
    } catch (const PlatformException&) {
        failure = std::current_exception();
    } catch (const NotImplementedException&) {
        failure = std::current_exception();
    } catch (const std::exception& e) {
        // Other standard exceptions reach the caller as a PlatformException with code "error" and
        // what() as the message.
        failure = std::make_exception_ptr(PlatformException(QStringLiteral("error"), QString::fromUtf8(e.what())));
    }
    if (!failure && !isChannelValue(result))
        failure = std::make_exception_ptr(
            ChannelValueError(QStringLiteral("%1.%2: result holds a value channels do not carry").arg(channel, method)));

    // The answer reaches the caller on a later turn, as it would across a real channel.
    co_await nextTurn();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

}  // namespace ostrel
