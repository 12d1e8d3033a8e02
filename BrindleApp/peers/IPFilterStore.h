#pragma once
// The block-list settings the connection settings pane shows and edits: the chosen file, the
// switch, the counts of the last good read, its error and a one-line summary. Main thread.
// The list itself is never copied; it is read again from its path at every start.
#include "BrindleApp/peers/IPFilterRules.h"
#include "BrindleApp/platform/DefaultsSetting.h"

#include <QObject>
#include <QString>

#include <optional>

class IPFilterStore : public QObject {
    Q_OBJECT
public:
    static inline const QString pathKey = QStringLiteral("peers.ipFilter.path.v1");
    static inline const DefaultsSetting<bool> onSetting{QStringLiteral("peers.ipFilter.on.v1"), false};

    IPFilterStore(UserDefaults &defaults, IPFilterRules &rules, QObject *parent = nullptr);

    // Reads the list; on success it is in force (when the switch is on) and, with `remember`,
    // its path is kept. A failed read leaves everything but `error` as it was.
    void load(const QString &path, bool remember);
    void setOn(bool on);
    void forget();
    QString summary() const;

    const std::optional<QString> &path() const { return m_path; }
    bool isOn() const { return m_isOn; }
    int ranges() const { return m_ranges; }
    qint64 addresses() const { return m_addresses; }
    int skipped() const { return m_skipped; }
    bool truncated() const { return m_truncated; }
    const std::optional<QString> &error() const { return m_error; }

signals:
    void changed();

private:
    UserDefaults &m_defaults;
    IPFilterRules &m_rules;
    std::optional<QString> m_path;
    bool m_isOn = false;
    int m_ranges = 0;
    qint64 m_addresses = 0;
    int m_skipped = 0;
    bool m_truncated = false;
    std::optional<QString> m_error;
};
