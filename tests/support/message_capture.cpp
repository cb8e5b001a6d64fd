/*
 * Swaps in a Qt message handler that fills a file-wide list, since a plain function handler
 * carries no object pointer.
 */
#include "tests/support/message_capture.h"

#include <QtGlobal>

namespace ostrel::test {

namespace {
QStringList* g_lines = nullptr;

void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (g_lines) g_lines->push_back(message);
}
}  // namespace

MessageCapture::MessageCapture() {
    g_lines = new QStringList;
    m_previous = reinterpret_cast<void*>(qInstallMessageHandler(collect));
}

MessageCapture::~MessageCapture() {
    // The previous handler returns before the list it no longer needs is deleted.
    qInstallMessageHandler(reinterpret_cast<QtMessageHandler>(m_previous));
    delete g_lines;
    g_lines = nullptr;
}

const QStringList& MessageCapture::lines() const { return *g_lines; }

}  // namespace ostrel::test
