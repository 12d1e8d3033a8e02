#pragma once
// A stand-in for the tree-hash helper: a shell script that drains its input, prints the given
// lines and exits with the given status, run through the real sandbox like the real helper.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class FakeTreewarden {
public:
    FakeTreewarden() : m_dir(QDir::tempPath() + QStringLiteral("/kxfake-XXXXXX")) {}

    // `body` is shell code run after standard input has been drained; it may start no other
    // program (exec apart).
    QString script(const QByteArray &body)
    {
        const QString path = m_dir.path() + QStringLiteral("/Treewarden") + QString::number(m_count++);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // Shell built-ins only: the sandbox lets a helper start no further programs.
        f.write("#!/bin/sh\nwhile read -r line || [ -n \"$line\" ]; do :; done\n" + body + "\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Prints `output` exactly (printf format escapes allowed) and exits with `status`.
    QString replying(const QByteArray &output, int status)
    {
        return script("printf '" + output + "'\nexit " + QByteArray::number(status));
    }

    // A stand-in for a long-lived check run: `answer` is shell code run for each request line
    // ("check <id> <first> <count>"), with $id, $first and $count set; leaf lines are skipped.
    // The run ends at end of input, or where `answer` exits.
    QString serving(const QByteArray &answer)
    {
        const QString path = m_dir.path() + QStringLiteral("/Treewarden") + QString::number(m_count++);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nwhile read -r verb id first count; do\n[ \"$verb\" = check ] || continue\n" + answer +
                "\ndone\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};
