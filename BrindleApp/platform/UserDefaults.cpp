/*
 * Holds one domain's settings in memory as a map and rewrites the whole JSON file when a change
 * alters that map. The constructor loads the map; reads then copy from it under the mutex, and the
 * typed getters filter the copy by exact type. Writes normalize and check values before locking,
 * build a changed copy of the map and hand it to replaceLocked, which goes back to the old map if
 * persistLocked fails. The changed signal is emitted after the mutex is released, so a slot may
 * call back into the store.
 */
#include "BrindleApp/platform/UserDefaults.h"

#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/XdgPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <cerrno>
#include <cmath>

// File layout: {"format": "KestrixDC++ defaults", "version": 1, "values": {key: tagged value}}
// where a tagged value is an object with exactly one member naming its type:
//   {"bool": true} {"int": "-12"} {"double": 1.5} {"string": "x"} {"strings": ["a"]}
//   {"bytes": "<base64>"} {"dictionary": {key: tagged value}}
// Integers are written as decimal text so that all 64 bits survive JSON readers that use doubles;
// doubles that JSON cannot hold are written as the texts "nan", "inf" and "-inf".

namespace {
const QString kFormat = QStringLiteral("KestrixDC++ defaults");
constexpr int kVersion = 1;

// Declared ahead because encodeMap and encodeValue call each other for nested dictionaries.
QJsonValue encodeValue(const QVariant &v);

QJsonObject encodeMap(const QVariantMap &map)
{
    QJsonObject o;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        o.insert(it.key(), encodeValue(it.value()));
    return o;
}

// Expects values already widened by normalized and accepted by isStorable. A plain int would fall
// to the default case and give an empty object, which decodeValue rejects because it has no
// member.
QJsonValue encodeValue(const QVariant &v)
{
    QJsonObject o;
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        o.insert(QStringLiteral("bool"), v.toBool());
        break;
    case QMetaType::LongLong:
        o.insert(QStringLiteral("int"), QString::number(v.toLongLong()));
        break;
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::isnan(d))
            o.insert(QStringLiteral("double"), QStringLiteral("nan"));
        else if (std::isinf(d))
            o.insert(QStringLiteral("double"), d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
        else
            o.insert(QStringLiteral("double"), d);
        break;
    }
    case QMetaType::QString:
        o.insert(QStringLiteral("string"), v.toString());
        break;
    case QMetaType::QStringList:
        o.insert(QStringLiteral("strings"), QJsonArray::fromStringList(v.toStringList()));
        break;
    case QMetaType::QByteArray:
        o.insert(QStringLiteral("bytes"), QString::fromLatin1(v.toByteArray().toBase64()));
        break;
    case QMetaType::QVariantMap:
        o.insert(QStringLiteral("dictionary"), encodeMap(v.toMap()));
        break;
    default:
        break;
    }
    return o;
}

std::optional<QVariantMap> decodeMap(const QJsonObject &o, int depth);

// depth counts the dictionaries around the value: 0 for a top-level entry, one more for each level
// entered through decodeMap. No result means the value is unreadable, and decodeMap then drops
// that one entry.
std::optional<QVariant> decodeValue(const QJsonValue &json, int depth)
{
    if (!json.isObject() || depth > UserDefaults::maxDepth)
        return std::nullopt;
    const QJsonObject o = json.toObject();
    // The single member's name is the type, so {"int": "1", "bool": true} is ambiguous and
    // refused.
    if (o.size() != 1)
        return std::nullopt;
    const QString tag = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (tag == QLatin1String("bool") && v.isBool())
        return QVariant(v.toBool());
    if (tag == QLatin1String("int") && v.isString()) {
        bool ok = false;
        // The conversion fails on stray text and on overflow: "9223372036854775808", one above the
        // largest signed 64-bit integer, is refused rather than wrapped or read as 0.
        const qint64 n = v.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(n)) : std::nullopt;
    }
    if (tag == QLatin1String("double")) {
        if (v.isDouble())
            return QVariant(v.toDouble());
        // toString gives an empty text for a JSON value that is not text, so a bool or array here
        // matches none of the three names and ends as unreadable.
        const QString s = v.toString();
        if (s == QLatin1String("nan"))
            return QVariant(std::nan(""));
        if (s == QLatin1String("inf"))
            return QVariant(HUGE_VAL);
        if (s == QLatin1String("-inf"))
            return QVariant(-HUGE_VAL);
        return std::nullopt;
    }
    if (tag == QLatin1String("string") && v.isString())
        return QVariant(v.toString());
    if (tag == QLatin1String("strings") && v.isArray()) {
        QStringList list;
        for (const QJsonValue &e : v.toArray()) {
            // One element that is not text refuses the whole list, so a reader does not get a
            // silently shortened one.
            if (!e.isString())
                return std::nullopt;
            list.append(e.toString());
        }
        return QVariant(list);
    }
    if (tag == QLatin1String("bytes") && v.isString()) {
        // Without the abort option, Qt skips characters outside the Base64 alphabet and would
        // return altered bytes as if they were the stored ones.
        auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? std::optional<QVariant>(QVariant(*decoded)) : std::nullopt;
    }
    if (tag == QLatin1String("dictionary") && v.isObject()) {
        // Unreadable entries inside the dictionary are dropped one by one by decodeMap; the
        // dictionary as a whole is refused when it lies too deep.
        auto map = decodeMap(v.toObject(), depth + 1);
        return map ? std::optional<QVariant>(QVariant(*map)) : std::nullopt;
    }
    return std::nullopt;
}

// A value that cannot be read is left out (e.g. written by a newer version); the rest survives.
std::optional<QVariantMap> decodeMap(const QJsonObject &o, int depth)
{
    if (depth > UserDefaults::maxDepth)
        return std::nullopt;
    QVariantMap map;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (auto v = decodeValue(it.value(), depth))
            map.insert(it.key(), *v);
        else
            qCWarning(lcDefaults) << "left out an unreadable value for" << it.key();
    }
    return map;
}

// Widens int-like types to the store's 64-bit integer, recursively.
QVariant normalized(const QVariant &v)
{
    // The typed getters compare exact types, so an int kept as an int would be absent to
    // integer(). Unsigned 64-bit values are not widened: their upper half does not fit a signed
    // 64-bit integer, so they pass through unchanged and isStorable refuses them.
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QVariant(v.toLongLong());
    case QMetaType::Float:
        return QVariant(v.toDouble());
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap in = v.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            out.insert(it.key(), normalized(it.value()));
        return out;
    }
    default:
        return v;
    }
}

// Tests the type before value<T>(), which would otherwise convert, for example the text "1" to the
// number 1. An absent key arrives as an invalid variant and gives nothing.
template <typename T>
std::optional<T> typed(const QVariant &v, QMetaType::Type type)
{
    if (!v.isValid() || v.metaType().id() != type)
        return std::nullopt;
    return v.value<T>();
}
}

UserDefaults::UserDefaults(const QString &folder, const QString &domain, QObject *parent)
    : QObject(parent), m_folder(QDir::cleanPath(folder)), m_domain(domain)
{
    // The name becomes part of a file path, so it has to be settled before anything is read.
    if (!isValidDomainName(m_domain)) {
        qCWarning(lcDefaults) << "unusable domain name" << m_domain << "- using the standard domain";
        m_domain = standardDomain();
    }
    // Writes a crash cut short leave their temporary files in the folder; this is their start.
    if (const int removed = AtomicFileWriter::removeStaleTemporaries(m_folder))
        qCInfo(lcDefaults) << "removed" << removed << "unfinished settings writes from" << m_folder;
    // A missing or set-aside file starts the store empty and writable. A file that exists but
    // cannot be opened also starts it empty, but sets m_writeBlocked, so persistLocked refuses
    // later changes.
    m_values = readDomainFile(m_domain, &m_writeBlocked).value_or(QVariantMap{});
}

UserDefaults::~UserDefaults() = default;

UserDefaults &UserDefaults::standard()
{
    // Built by the first call; C++ makes this initialization run once even when several threads
    // arrive together.
    static UserDefaults store(XdgPaths::appConfigDir());
    return store;
}

// Slashes are refused, so a name cannot lead out of the folder. A 200-character name also leaves
// room for suffixes: with ".json" (5), ".unreadable-" (12) and a UTC time (20) it reaches 237
// bytes, under the usual limit of 255 for a file name.
bool UserDefaults::isValidDomainName(const QString &name)
{
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.')))
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Compares ASCII ranges instead of asking Unicode for letters, so an accented letter is
        // refused and a character takes one byte in the file name.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
                        || u == '-' || u == '_';
        if (!ok)
            return false;
    }
    return true;
}

// Also accepts the narrower number types, so a caller can ask before widening; setValues asks
// after normalized has run.
bool UserDefaults::isStorable(const QVariant &value, int depth)
{
    switch (value.metaType().id()) {
    case QMetaType::Int: // widened when stored
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QVariantMap: {
        // A top-level dictionary has depth 0, so 32 nested ones (depths 0 to 31) pass and a 33rd
        // is refused, even if empty. decodeValue and decodeMap stop at the same level, so what is
        // accepted here is not lost to the depth limit on reading.
        if (depth >= maxDepth)
            return false;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!isStorable(it.value(), depth + 1))
                return false;
        return true;
    }
    default:
        return false;
    }
}

// Does not check the name; the constructor and persistentDomain validate it before a path is built
// from it.
QString UserDefaults::domainFile(const QString &name) const
{
    return m_folder + QLatin1Char('/') + name + QStringLiteral(".json");
}

// No result covers three cases: the file is missing, cannot be opened, or is damaged. The second
// alone sets unreadable, because the file then still holds settings a write would destroy. A
// damaged file is renamed out of the way, even when it belongs to another domain.
std::optional<QVariantMap> UserDefaults::readDomainFile(const QString &name, bool *unreadable) const
{
    const QString path = domainFile(name);
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    QString problem;
    QVariantMap values;
    if (!file.open(QIODevice::ReadOnly)) {
        // Unreadable for now (permissions): keep it where it is, it may be readable next time.
        qCWarning(lcDefaults) << "cannot read" << path << file.errorString();
        if (unreadable)
            *unreadable = true;
        return std::nullopt;
    }
    // Checked before readAll, so an oversized file is not brought into memory.
    if (file.size() > maxFileBytes) {
        problem = QStringLiteral("larger than %1 bytes").arg(maxFileBytes);
    } else {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // A document that failed to parse or whose top level is an array gives an empty object
        // here; the tests below then name the problem.
        const QJsonObject root = doc.object();
        if (error.error != QJsonParseError::NoError)
            problem = error.errorString();
        else if (root.value(QStringLiteral("format")).toString() != kFormat || !root.value(QStringLiteral("values")).isObject())
            problem = QStringLiteral("not a defaults file");
        else if (auto map = decodeMap(root.value(QStringLiteral("values")).toObject(), 0))
            values = *map;
        else
            problem = QStringLiteral("nested too deeply");
    }
    file.close();
    if (!problem.isEmpty()) {
        // Set the damaged file aside rather than overwrite it at the next change.
        const QString aside = path + QStringLiteral(".unreadable-")
                              + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).replace(QLatin1Char(':'), QLatin1Char('-'));
        QFile::rename(path, aside);
        qCWarning(lcDefaults) << "set aside unreadable defaults file" << path << "(" << problem << ") as" << aside;
        return std::nullopt;
    }
    return values;
}

// The caller holds m_mutex. Writes the complete m_values, not just the changed keys, and records
// the outcome in m_lastError.
bool UserDefaults::persistLocked()
{
    const QString path = filePath();
    // No write is attempted here; the error is filled in by hand so that lastWriteError() still
    // explains the refusal.
    if (m_writeBlocked) {
        m_lastError = AtomicWriteError{AtomicWriteError::Step::createTemporary, EACCES, path};
        qCWarning(lcDefaults) << "not writing" << path << "because it could not be read";
        return false;
    }
    // A failure to make the folder private ends the write just when the folder is also missing;
    // with an existing folder the write goes ahead and reports its own error.
    if (!XdgPaths::makePrivateFolder(m_folder) && !QDir(m_folder).exists()) {
        m_lastError = AtomicWriteError{AtomicWriteError::Step::createTemporary, ENOENT, path};
        return false;
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("version"), kVersion);
    root.insert(QStringLiteral("values"), encodeMap(m_values));
    const auto written = AtomicFileWriter::write(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!written) {
        m_lastError = written.error();
        qCWarning(lcDefaults) << "cannot write" << path << written.error().description();
        return false;
    }
    // Cleared on success, so an earlier failure is not reported after a later write worked.
    m_lastError.reset();
    return true;
}

QVariant UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.value(key);
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

// Each typed getter copies the value through value(), which takes and releases the lock, so the
// type test runs unlocked. Numbers are not converted between types: after set(key, 3), integer()
// gives 3 and doubleValue() gives nothing.
std::optional<bool> UserDefaults::boolValue(const QString &key) const { return typed<bool>(value(key), QMetaType::Bool); }
std::optional<qint64> UserDefaults::integer(const QString &key) const { return typed<qint64>(value(key), QMetaType::LongLong); }
std::optional<double> UserDefaults::doubleValue(const QString &key) const { return typed<double>(value(key), QMetaType::Double); }
std::optional<QString> UserDefaults::string(const QString &key) const { return typed<QString>(value(key), QMetaType::QString); }
std::optional<QStringList> UserDefaults::stringList(const QString &key) const
{
    return typed<QStringList>(value(key), QMetaType::QStringList);
}
std::optional<QByteArray> UserDefaults::data(const QString &key) const { return typed<QByteArray>(value(key), QMetaType::QByteArray); }
std::optional<QVariantMap> UserDefaults::dictionary(const QString &key) const
{
    return typed<QVariantMap>(value(key), QMetaType::QVariantMap);
}

bool UserDefaults::setValue(const QString &key, const QVariant &value) { return setValues({{key, value}}); }

// The first pass checks all values before the lock is taken, so one unsupported value refuses the
// whole call before anything has changed.
bool UserDefaults::setValues(const QVariantMap &values)
{
    QVariantMap normalizedValues;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QVariant v = normalized(it.value());
        if (!isStorable(v)) {
            qCWarning(lcDefaults) << "refused a value of type" << it.value().metaType().name() << "for" << it.key();
            return false;
        }
        normalizedValues.insert(it.key(), v);
    }
    QStringList changedKeys;
    {
        QMutexLocker lock(&m_mutex);
        QVariantMap next = m_values;
        for (auto it = normalizedValues.cbegin(); it != normalizedValues.cend(); ++it) {
            const auto old = next.constFind(it.key());
            // Types are compared as well because QVariant treats an integer 1 and a double 1.0 as
            // equal; without this, storing 1.0 over 1 would be skipped and doubleValue() would
            // stay absent.
            if (old != next.cend() && old->metaType() == it->metaType() && *old == *it)
                continue;
            next.insert(it.key(), it.value());
            changedKeys.append(it.key());
        }
        // Storing what is already there succeeds without a write or a signal, and leaves
        // lastWriteError() as it was.
        if (changedKeys.isEmpty())
            return true;
        if (!replaceLocked(std::move(next)))
            return false;
    }
    // The mutex is not recursive, so a directly connected slot that reads the store would deadlock
    // if this ran inside the block above. All values of the call are in place before the first
    // signal, though another thread may have changed them again by then.
    for (const QString &k : changedKeys)
        emit changed(k);
    return true;
}

bool UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        // Removing an absent key counts as success, without a write or a signal.
        if (!m_values.contains(key))
            return true;
        QVariantMap next = m_values;
        next.remove(key);
        if (!replaceLocked(std::move(next)))
            return false;
    }
    emit changed(key);
    return true;
}

// The caller holds m_mutex throughout, so readers on other threads cannot see the new map before
// its write has succeeded. The swap comes first because persistLocked encodes m_values.
bool UserDefaults::replaceLocked(QVariantMap values)
{
    // What the store answers is what the disk holds: a change that could not be written is
    // not kept, so it cannot look saved now and be gone after a restart.
    std::swap(m_values, values);
    if (persistLocked())
        return true;
    // Since the swap, values holds the previous map, so moving it back undoes the change.
    m_values = std::move(values);
    return false;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

// The own domain gives a map even when empty, including changes made since the start. Another
// domain is read from disk at each call, and gives nothing when its name is invalid or its file is
// missing or unreadable. That path needs no lock, as it uses the folder name but none of the
// guarded members.
std::optional<QVariantMap> UserDefaults::persistentDomain(const QString &name) const
{
    if (name == m_domain) {
        QMutexLocker lock(&m_mutex);
        return m_values;
    }
    if (!isValidDomainName(name))
        return std::nullopt;
    return readDomainFile(name);
}

// Also covers writes refused because the file could not be read at start. A value refused for its
// type does not show here, since setValues returns before any write.
std::optional<AtomicWriteError> UserDefaults::lastWriteError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}
