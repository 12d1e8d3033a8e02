#include "BrindleApp/share/ShareStore.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const QString kFoldersKey = QStringLiteral("share.folders.v2");
const QString kOldRootKey = QStringLiteral("share.root.v1");

bool isControl(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}
}

QByteArray ShareStore::encodeFolders(const QList<Folder> &folders)
{
    QJsonArray list;
    for (const Folder &f : folders) {
        QJsonObject o;
        o.insert(QStringLiteral("name"), f.name);
        o.insert(QStringLiteral("path"), f.path);
        if (f.only)
            o.insert(QStringLiteral("only"), QJsonArray::fromStringList(*f.only));
        list.append(o);
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

std::optional<QList<ShareStore::Folder>> ShareStore::decodeFolders(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Folder> folders;
    for (const QJsonValue &v : document.array()) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue name = o.value(QStringLiteral("name"));
        const QJsonValue path = o.value(QStringLiteral("path"));
        if (!name.isString() || !path.isString())
            return std::nullopt;
        Folder f{name.toString(), path.toString(), std::nullopt};
        if (o.contains(QStringLiteral("only"))) {
            const QJsonValue only = o.value(QStringLiteral("only"));
            if (!only.isArray())
                return std::nullopt;
            QStringList names;
            for (const QJsonValue &n : only.toArray()) {
                if (!n.isString())
                    return std::nullopt;
                names << n.toString();
            }
            f.only = names;
        }
        folders.append(std::move(f));
    }
    return folders;
}

QList<ShareStore::Folder> ShareStore::loadFolders(UserDefaults &defaults)
{
    if (const auto stored = defaults.data(kFoldersKey)) {
        if (const auto decoded = decodeFolders(*stored)) {
            QList<Folder> kept;
            QSet<QString> paths;
            for (const Folder &f : *decoded) {
                if (!f.path.startsWith(QLatin1Char('/')) || f.name.isEmpty() || paths.contains(f.path))
                    continue;
                paths.insert(f.path);
                kept.append(f);
            }
            return kept;
        }
    }
    const auto old = defaults.string(kOldRootKey);
    if (!old || !old->startsWith(QLatin1Char('/')))
        return {};
    const QList<Folder> carried{Folder{old->mid(old->lastIndexOf(QLatin1Char('/')) + 1), *old, std::nullopt}};
    defaults.set(kFoldersKey, encodeFolders(carried));
    defaults.remove(kOldRootKey);
    return carried;
}

Result<QString, ShareFolderError> ShareStore::validated(const QString &name)
{
    const QString trimmed = name.trimmed();
    const auto invalid = Result<QString, ShareFolderError>::failure(ShareFolderError::of(ShareFolderError::Kind::invalidName));
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..") ||
        trimmed.toUtf8().size() > kMaximumNameBytes || trimmed.contains(QLatin1Char('/')) ||
        trimmed.contains(QLatin1Char('\\')))
        return invalid;
    for (char32_t c : trimmed.toUcs4())
        if (isControl(c))
            return invalid;
    return trimmed;
}

QString ShareStore::entryKey(const QString &rootPath, const QString &path)
{
    return rootPath + QChar(0) + path;
}

ShareCatalog ShareStore::named(const ShareCatalog &catalog, const QList<Folder> &folders)
{
    QHash<QString, QString> names;
    for (const Folder &f : folders)
        if (!names.contains(f.path))
            names.insert(f.path, f.name);
    ShareCatalog out;
    out.version = catalog.version;
    out.cid = catalog.cid;
    for (const ShareIndex &index : catalog.folders) {
        const auto it = names.constFind(index.rootPath);
        if (it == names.constEnd())
            continue;
        ShareIndex renamed = index;
        renamed.name = *it;
        out.folders.append(std::move(renamed));
    }
    return out;
}

QSet<QString> ShareStore::skippedKeys(const std::optional<ShareCatalog> &catalog, const ShareSkipList &skip)
{
    QSet<QString> keys;
    if (!catalog || skip.patterns().isEmpty())
        return keys;
    for (const ShareIndex &index : catalog->folders)
        for (const ShareIndex::Entry &e : index.entries)
            if (skip.skips(e.path))
                keys.insert(entryKey(index.rootPath, e.path));
    return keys;
}

QHash<QString, ShareStore::Located> ShareStore::lookup(const std::optional<ShareCatalog> &catalog,
                                                       const QSet<QString> &excluding)
{
    QHash<QString, Located> table;
    if (!catalog)
        return table;
    table.reserve(catalog->fileCount());
    for (int f = 0; f < catalog->folders.size(); ++f) {
        const ShareIndex &index = catalog->folders[f];
        for (const ShareIndex::Entry &e : index.entries) {
            if (table.contains(e.tth))
                continue;
            if (!excluding.isEmpty() && excluding.contains(entryKey(index.rootPath, e.path)))
                continue;
            table.insert(e.tth, Located{f, e});
        }
    }
    return table;
}

QString ShareStore::unreadable(const QString &errorDescription, const std::optional<QString> &keptAs)
{
    QString text = L10n::tr(ru("Индекс раздачи не прочитан: {0} Папки будут проиндексированы заново.", errorDescription));
    if (keptAs)
        text += L10n::tr(ru(" Прежний индекс сохранён рядом как «{0}».", *keptAs));
    return text;
}
