#pragma once
// The screenshots of a window test, numbered in the order taken, kept in the build folder's
// screenshots/<name>/ (emptied when the test starts).
#include <QDir>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace walkthrough {

class Camera {
public:
    explicit Camera(const QString &name) : m_folder(QStringLiteral(KX_BINARY_DIR "/screenshots/") + name + u'/')
    {
        QDir(m_folder).removeRecursively();
        QDir().mkpath(m_folder);
    }
    void take(QWidget *widget, const QString &name)
    {
        QTest::qWait(250); // panes are rebuilt a turn after what they show changes
        const QString file = m_folder + QStringLiteral("%1-%2.png").arg(++m_count, 2, 10, QLatin1Char('0')).arg(name);
        EXPECT_TRUE(widget && widget->grab().save(file)) << file.toStdString();
    }

private:
    QString m_folder;
    int m_count = 0;
};

}
