#pragma once
// A real Secret Service for one test process: a private D-Bus session bus of its own (no service
// is started on demand there) and, unless absent, gnome-keyring-daemon on it with its login
// keyring unlocked, or locked again at once. The process's DBUS_SESSION_BUS_ADDRESS points at the
// bus, so it must be made before anything of the process talks to the session bus. Both daemons
// are stopped when it goes. `secret-tool` reads back what was stored. Both run in a session of
// their own: a stopped daemon in the test's process group would be hung up by the kernel the
// moment that group is orphaned (a runner that detached from its terminal), ending the daemon.
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <optional>

#include <unistd.h>

namespace kxtest {

class SecretServiceSession {
public:
    enum class Keyring { unlocked, locked, absent };

    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty();
    }

    explicit SecretServiceSession(Keyring keyring = Keyring::unlocked)
    {
        if (!m_folder.isValid())
            return;
        const QString config = m_folder.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // No <servicedir>: nothing the machine has installed is started on this bus.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   QFile::encodeName(m_folder.path()) +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_bus.setChildProcessModifier([] { ::setsid(); });
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted(10000))
            return;
        QByteArray line;
        while (!line.contains('\n') && m_bus.waitForReadyRead(10000))
            line += m_bus.readAllStandardOutput();
        m_address = QString::fromUtf8(line.trimmed());
        if (m_address.isEmpty())
            return;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8().constData(), 1);
        if (keyring == Keyring::absent) {
            m_ready = true;
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_keyring.setProcessEnvironment(env);
        m_keyring.setChildProcessModifier([] { ::setsid(); });
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                         QStringLiteral("--control-directory=") + m_folder.filePath(QStringLiteral("control"))});
        if (!m_keyring.waitForStarted(10000))
            return;
        // The login keyring's password comes on standard input.
        m_keyring.write("kx-unlock-password");
        m_keyring.waitForBytesWritten(10000); // no event loop runs here to do it later
        m_keyring.closeWriteChannel();
        QDBusConnection bus = connection();
        const QDeadlineTimer deadline(30000);
        bool login = false;
        while (!login && !deadline.hasExpired()) {
            QDBusMessage alias = QDBusMessage::createMethodCall(secrets(), QStringLiteral("/org/freedesktop/secrets"),
                                                                QStringLiteral("org.freedesktop.Secret.Service"),
                                                                QStringLiteral("ReadAlias"));
            alias << QStringLiteral("default");
            const QDBusReply<QDBusObjectPath> path = bus.call(alias, QDBus::Block, 5000);
            login = path.isValid() && path.value().path() != QStringLiteral("/");
            if (!login)
                QThread::msleep(50);
        }
        if (!login)
            return;
        if (keyring == Keyring::locked && !lock())
            return;
        m_ready = true;
    }

    ~SecretServiceSession()
    {
        resume();
        QDBusConnection::disconnectFromBus(QStringLiteral("kx-secret-service-test"));
        for (QProcess *p : {&m_keyring, &m_bus}) {
            if (p->state() == QProcess::NotRunning)
                continue;
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    SecretServiceSession(const SecretServiceSession &) = delete;
    SecretServiceSession &operator=(const SecretServiceSession &) = delete;

    bool ready() const { return m_ready; }
    // The private bus's address.
    const QString &address() const { return m_address; }
    QString log() { return QString::fromUtf8(m_keyring.readAllStandardError()); }

    // Stops the keyring daemon (SIGSTOP): calls to it wait, unanswered, until it resumes.
    bool pause() { return signal(SIGSTOP); }
    bool resume() { return signal(SIGCONT); }

    // Locks the login keyring, as the desktop does when the screen locks.
    bool lock()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(secrets(), QStringLiteral("/org/freedesktop/secrets"),
                                                           QStringLiteral("org.freedesktop.Secret.Service"),
                                                           QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        return connection().call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    }

    // What `secret-tool lookup` finds under the service and item name; none when nothing.
    std::optional<QString> lookup(const QString &service, const QString &item) const
    {
        const auto out = secretTool({QStringLiteral("lookup"), QStringLiteral("server"), service, QStringLiteral("user"), item});
        if (!out)
            return std::nullopt;
        return out;
    }
    // Whether the keyring holds an item under the service and item name, locked or not (a locked
    // keyring does not give the secret, but says which items it holds).
    bool holds(const QString &service, const QString &item) const
    {
        QDBusMessage search = QDBusMessage::createMethodCall(secrets(), QStringLiteral("/org/freedesktop/secrets"),
                                                             QStringLiteral("org.freedesktop.Secret.Service"),
                                                             QStringLiteral("SearchItems"));
        QDBusArgument attributes;
        attributes.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        for (const auto &[key, value] : {std::pair{QStringLiteral("server"), service}, std::pair{QStringLiteral("user"), item}}) {
            attributes.beginMapEntry();
            attributes << key << value;
            attributes.endMapEntry();
        }
        attributes.endMap();
        search << QVariant::fromValue(attributes);
        const QDBusMessage found = connection().call(search, QDBus::Block, 20000);
        if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() < 2)
            return false;
        for (const QVariant &list : found.arguments()) {
            QList<QDBusObjectPath> paths;
            list.value<QDBusArgument>() >> paths;
            if (!paths.isEmpty())
                return true;
        }
        return false;
    }
    // Stores a secret with `secret-tool store` the way the application's items are kept.
    bool store(const QString &service, const QString &item, const QString &secret) const
    {
        QProcess tool;
        tool.setProcessEnvironment(toolEnvironment());
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("store"), QStringLiteral("--label=") + service, QStringLiteral("server"), service,
                    QStringLiteral("user"), item, QStringLiteral("type"), QStringLiteral("plaintext")});
        if (!tool.waitForStarted(10000))
            return false;
        tool.write(secret.toUtf8());
        tool.waitForBytesWritten(10000);
        tool.closeWriteChannel();
        return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

private:
    bool signal(int number)
    {
        const qint64 pid = m_keyring.processId();
        return pid > 0 && ::kill(pid_t(pid), number) == 0;
    }
    static QString secrets() { return QStringLiteral("org.freedesktop.secrets"); }
    QDBusConnection connection() const { return QDBusConnection::connectToBus(m_address, QStringLiteral("kx-secret-service-test")); }
    QProcessEnvironment toolEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        return env;
    }
    std::optional<QString> secretTool(const QStringList &arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(toolEnvironment());
        tool.start(QStringLiteral("secret-tool"), arguments);
        if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    QTemporaryDir m_folder{QStringLiteral("/tmp/kx-secrets-XXXXXX")};
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    bool m_ready = false;
};

// The desktop's password prompter on a test's private bus, as one whose dialog the user never
// answers: it takes every prompt gnome-keyring begins and never shows or completes it, so an
// unlock of a locked keyring waits for good.
class StalledPrompter : public QDBusVirtualObject {
public:
    static QString name() { return QStringLiteral("org.gnome.keyring.SystemPrompter"); }
    static QString path() { return QStringLiteral("/org/gnome/keyring/Prompter"); }

    explicit StalledPrompter(const QString &address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("kx-stalled-prompter")))
    {
        m_ready = m_bus.isConnected() && m_bus.registerVirtualObject(path(), this) && m_bus.registerService(name());
    }
    ~StalledPrompter() override
    {
        m_bus.unregisterService(name());
        m_bus.unregisterObject(path());
        QDBusConnection::disconnectFromBus(QStringLiteral("kx-stalled-prompter"));
    }
    StalledPrompter(const StalledPrompter &) = delete;
    StalledPrompter &operator=(const StalledPrompter &) = delete;

    bool ready() const { return m_ready; }
    // How many prompts were begun.
    int begun() const { return m_begun; }

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QStringLiteral("BeginPrompting"))
            ++m_begun;
        // Taken, and then nothing: no dialog, no answer.
        connection.send(message.createReply());
        return true;
    }

private:
    QDBusConnection m_bus;
    bool m_ready = false;
    int m_begun = 0;
};

} // namespace kxtest
