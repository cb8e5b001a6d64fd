#pragma once

// Long texts are compared with files under golden/. OSTREL_WRITE_GOLDEN=1 rewrites them from the
// code's output, for a person to review in the diff.
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

namespace ostrel::channel_golden {

inline QString goldenPath(const QString& name) {
    return QStringLiteral(OSTREL_TESTS_DIR "/features/local_agents/logic/channel/golden/") + name;
}

inline void expectMatchesGolden(const QString& actual, const QString& name) {
    QFile file(goldenPath(name));
    if (qEnvironmentVariableIsSet("OSTREL_WRITE_GOLDEN")) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        file.write(actual.toUtf8());
        return;
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "missing golden " << name.toStdString();
    EXPECT_EQ(actual, QString::fromUtf8(file.readAll())) << name.toStdString();
}

}  // namespace ostrel::channel_golden
