#pragma once
// The application-wide sink of the session logs: hub chat, private messages, finished downloads,
// uploads and system messages about hubs, each kind only while the user has it switched on. Lines
// are stamped and trimmed here, on the main thread, and written by SessionLogWriter into one file
// per hub, conversation or kind below the logs folder.
#include "BrindleApp/foundation/HubChatMessage.h"
#include "BrindleApp/foundation/SessionLogKind.h"
#include "BrindleApp/foundation/SessionLogWriter.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <set>

class SessionLog : public QObject {
    Q_OBJECT
public:
    static QString enabledKey() { return QStringLiteral("logs.enabled.v1"); }
    // The logs folder inside the data folder; its name is the same in every language.
    static QString folderName() { return QStringLiteral("Журналы"); }
    static constexpr int maxLinesPerBatch = 1000;
    static constexpr int maxLineCharacters = 4096;
    static constexpr int maxNameCharacters = 80;
    // File names stay well below the 255-byte limit of Linux file systems even for a private
    // conversation's "<hub>-<nick>.1.log" made of two long non-Latin names.
    static constexpr int maxNameBytes = 120;

    // `directory` empty means the data folder's "Журналы".
    explicit SessionLog(UserDefaults &defaults, const QString &directory = {}, QObject *parent = nullptr);
    ~SessionLog() override;

    QList<SessionLogKind> enabled() const; // in case order
    bool isOn(SessionLogKind kind) const { return m_enabled.count(kind) != 0; }
    std::optional<QString> failure() const { return m_failure; }
    qint64 written() const { return m_written; }
    QString directory() const { return m_writer.directory(); }
    // Batches handed to the writer whose result has not come back yet.
    int pendingWrites() const { return m_pending; }

    // Switches a kind and stores the set; false, and nothing switched, when it cannot be saved.
    bool setOn(SessionLogKind kind, bool on);

    void chat(const QList<HubChatMessage> &messages, const QString &hub);
    void upload(const QString &name, qint64 sent, const QString &user);
    void download(const QString &name, qint64 size, const QStringList &people, double seconds);
    // Something that happened to a download still going (a check tried again), in the same log.
    void downloadNote(const QString &name, const QString &text);
    void system(const QString &hub, const QString &text);

    // A hub address or nick as a safe file name: no path separators, colons, line breaks or NUL.
    static QString name(const QString &text);
    // Elapsed time as "5 с" / "2 мин 5 с" in the current language.
    static QString duration(double seconds);
    // The first `count` user-perceived characters of `text`.
    static QString firstCharacters(const QString &text, int count);

signals:
    // Before any of enabled, failure or written changes.
    void aboutToChange();
    void enabledChanged();
    void failureChanged();
    void writtenChanged();
    // A batch's result came back from the writer.
    void writeFinished();

private:
    void write(SessionLogKind kind, const QString &file, const QStringList &lines);

    UserDefaults &m_defaults;
    std::set<SessionLogKind> m_enabled;
    std::optional<QString> m_failure;
    qint64 m_written = 0;
    int m_pending = 0;
    SessionLogWriter m_writer;
};
