#pragma once
// A typed key-value store of settings, one JSON file per domain under
// $XDG_CONFIG_HOME/KestrixDC++/ ("<domain>.json"), written crash-safely on every change.
//
// Values keep their type: bool, 64-bit integer, double, text, list of texts, bytes and
// dictionaries of such values (QVariantMap). A typed read of a key whose stored value has another
// type answers "absent", so a setting is only used when it was written as what the reader expects.
// Besides its own domain, the store reads and writes other named domains (earlier identities of
// the application keep their settings in files of their own names).
//
// All members may be called from any thread; `changed` is emitted on the calling thread.
#include "BrindleApp/platform/AtomicFileWriter.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // The application's own domain (its identifier).
    static QString standardDomain() { return QStringLiteral("local.orrery.KestrixDC"); }
    // Bounds on what is read back from disk, so a damaged or foreign file cannot exhaust memory.
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;
    static constexpr int maxDepth = 32;

    // `folder` holds the domain files (created on the first write); `domain` is this store's own.
    explicit UserDefaults(const QString &folder, const QString &domain = standardDomain(), QObject *parent = nullptr);
    ~UserDefaults() override;

    // The process-wide store of the application's own domain in the XDG config folder.
    static UserDefaults &standard();

    QString domainName() const { return m_domain; }
    QString folder() const { return m_folder; }
    QString filePath() const { return domainFile(m_domain); }

    // Typed reads: the value when present with exactly that type, otherwise nothing.
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QVariantMap> dictionary(const QString &key) const;
    // The stored value with its type, or an invalid QVariant when absent.
    QVariant value(const QString &key) const;
    bool contains(const QString &key) const;

    bool set(const QString &key, bool v) { return setValue(key, QVariant(v)); }
    bool set(const QString &key, int v) { return setValue(key, QVariant(qint64(v))); }
    bool set(const QString &key, qint64 v) { return setValue(key, QVariant(v)); }
    bool set(const QString &key, double v) { return setValue(key, QVariant(v)); }
    bool set(const QString &key, const QString &v) { return setValue(key, QVariant(v)); }
    bool set(const QString &key, const char *v) = delete; // say QStringLiteral: no accidental bool
    bool set(const QString &key, const QStringList &v) { return setValue(key, QVariant(v)); }
    bool set(const QString &key, const QByteArray &v) { return setValue(key, QVariant(v)); }
    bool set(const QString &key, const QVariantMap &v) { return setValue(key, QVariant(v)); }
    // Stores any value of the supported types (int is widened to 64 bits). False, and nothing
    // changed in memory or on disk, for any other type and when the file cannot be written
    // (lastWriteError() then says why).
    bool setValue(const QString &key, const QVariant &value);
    // Stores several values with one write of the file (all or none reach the disk); false, and
    // nothing stored, when any value has an unsupported type or the write fails.
    bool setValues(const QVariantMap &values);
    // False, and the key kept, when the file cannot be written.
    bool remove(const QString &key);

    // Every key and value of this store's own domain.
    QVariantMap dictionaryRepresentation() const;

    // Named domains: this store's own domain answers from memory, any other is its own file.
    std::optional<QVariantMap> persistentDomain(const QString &name) const;

    // The failure of the most recent write of this store's file, if it failed.
    std::optional<AtomicWriteError> lastWriteError() const;

    // True for the value types the store keeps (after widening int).
    static bool isStorable(const QVariant &value, int depth = 0);
    // A domain name usable as a file name: letters, digits, '.', '-', '_', not starting with '.'.
    static bool isValidDomainName(const QString &name);

signals:
    void changed(const QString &key);

private:
    QString domainFile(const QString &name) const;
    // `unreadable` is set when the file exists but cannot be opened (e.g. permissions).
    std::optional<QVariantMap> readDomainFile(const QString &name, bool *unreadable = nullptr) const;
    bool persistLocked();
    // Makes `values` the store's contents if they can be written; otherwise keeps the old ones.
    bool replaceLocked(QVariantMap values);

    QString m_folder;
    QString m_domain;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    std::optional<AtomicWriteError> m_lastError;
    // The own file exists but could not be read at start: never overwrite it with what little
    // this store knows; changes are then refused.
    bool m_writeBlocked = false;
};
