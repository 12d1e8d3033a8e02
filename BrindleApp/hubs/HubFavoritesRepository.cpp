/*
 * Reads, checks and writes the favourite hubs as JSON. load takes the current key, or the legacy
 * key if the current one is absent, turns the bytes into values through read and decode, and
 * passes them to validated, which enforces the limits and rebuilds the group list. save runs the
 * same validated first and then calls load, so that it stops when the stored data cannot be read.
 * Group names are ordered by naturalCompare, which also serves standardCompare.
 */
#include "BrindleApp/hubs/HubFavoritesRepository.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/platform/UserDefaults.h"

#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace {
using Loaded = Result<HubFavorites, QString>;

Loaded invalid() { return Loaded::failure(HubFavoritesRepository::message(HubFavoritesRepository::Failure::invalidData)); }

// An absent optional key and a null both give an empty text. nullopt means refusal: a required key
// is missing, or the value has another type.
std::optional<QString> text(const QJsonObject &o, const QString &key, bool required)
{
    const QJsonValue v = o.value(key);
    if (v.isString())
        return v.toString();
    if (!required && (v.isUndefined() || v.isNull()))
        return QString();
    return std::nullopt;
}

// Absent or null reads as false, while a number or a string is refused rather than converted.
std::optional<bool> flag(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (v.isBool())
        return v.toBool();
    if (v.isUndefined() || v.isNull())
        return false;
    return std::nullopt;
}

// A JSON number that is a whole number within 64 bits.
std::optional<qint64> whole(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // The bound lies below 2^53, where a double still holds each whole number exactly, so the cast
    // loses nothing. 600 passes; 600.5 and 1e16 do not.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15)
        return std::nullopt;
    return qint64(d);
}
}

QString HubFavoritesRepository::message(Failure)
{
    return L10n::tr(ru("Не удалось прочитать избранные хабы. Сохранённые данные не изменены."));
}

QJsonObject HubFavoritesRepository::encode(const HubFavorite &f)
{
    QJsonObject o{{QStringLiteral("address"), f.address},         {QStringLiteral("nickname"), f.nickname},
                  {QStringLiteral("encoding"), f.encoding},       {QStringLiteral("name"), f.name},
                  {QStringLiteral("description"), f.description}, {QStringLiteral("group"), f.group},
                  {QStringLiteral("autoConnect"), f.autoConnect}, {QStringLiteral("hidesShare"), f.hidesShare}};
    // Left out when unset, which decode reads back as no interval.
    if (f.searchInterval)
        o.insert(QStringLiteral("searchInterval"), double(*f.searchInterval));
    return o;
}

// Checks types only; ranges, duplicates and address form are left to validated. A single field of
// the wrong type refuses the whole favourite, and read then refuses the whole document.
std::optional<HubFavorite> HubFavoritesRepository::decode(const QJsonObject &o)
{
    HubFavorite f;
    const auto address = text(o, QStringLiteral("address"), true);
    const auto nickname = text(o, QStringLiteral("nickname"), true);
    const auto encoding = text(o, QStringLiteral("encoding"), true);
    const auto name = text(o, QStringLiteral("name"), true);
    const auto description = text(o, QStringLiteral("description"), false);
    const auto group = text(o, QStringLiteral("group"), false);
    const auto autoConnect = flag(o, QStringLiteral("autoConnect"));
    const auto hidesShare = flag(o, QStringLiteral("hidesShare"));
    if (!address || !nickname || !encoding || !name || !description || !group || !autoConnect || !hidesShare)
        return std::nullopt;
    const QJsonValue interval = o.value(QStringLiteral("searchInterval"));
    if (!interval.isUndefined() && !interval.isNull()) {
        const auto seconds = whole(interval);
        if (!seconds)
            return std::nullopt;
        f.searchInterval = *seconds;
    }
    f.address = *address;
    f.nickname = *nickname;
    f.encoding = *encoding;
    f.name = *name;
    f.description = *description;
    f.group = *group;
    f.autoConnect = *autoConnect;
    f.hidesShare = *hidesShare;
    return f;
}

bool HubFavoritesRepository::isSingleLine(const QString &text)
{
    // Goes by code points, not UTF-16 units, so a format character outside the basic plane is seen
    // whole instead of as two surrogates.
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return true;
}

bool HubFavoritesRepository::isValidGroup(const QString &name)
{
    // The limit counts UTF-8 bytes, so 64 two-byte Cyrillic letters fill all 128. The lower bound
    // also refuses an empty name, which front and back below rely on.
    const qsizetype bytes = HubText::utf8Length(name);
    if (bytes < 1 || bytes > maximumGroupBytes || !isSingleLine(name))
        return false;
    // Horizontal white space only: line breaks are already refused as controls.
    return !TrimBlanks::isHorizontalSpace(name.front()) && !TrimBlanks::isHorizontalSpace(name.back());
}

namespace {
// Runs of digits compare by value, everything between them through the collator. Done here
// rather than by the collator's numeric mode, which the C locale ignores.
int naturalCompare(QStringView a, QStringView b, const QCollator &collator)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i].isDigit();
        const bool db = b[j].isDigit();
        qsizetype ei = i;
        qsizetype ej = j;
        // Each run extends while the characters stay of the same kind, digit or not. "hub10"
        // splits into "hub" and "10".
        while (ei < a.size() && a[ei].isDigit() == da)
            ++ei;
        while (ej < b.size() && b[ej].isDigit() == db)
            ++ej;
        int c = 0;
        if (da && db) {
            QStringView x = a.mid(i, ei - i);
            QStringView y = b.mid(j, ej - j);
            // Leading zeros go but one digit stays, so "007" equals "7" and "000" equals "0".
            while (x.size() > 1 && x.front() == u'0')
                x = x.mid(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.mid(1);
            // Without leading zeros the longer run is the larger number, so no conversion is
            // needed and long runs cannot overflow: "2" against "10" gives -1 by length.
            c = x.size() != y.size() ? (x.size() < y.size() ? -1 : 1) : x.compare(y);
        } else {
            c = collator.compare(a.mid(i, ei - i), b.mid(j, ej - j));
            // The collator may call different runs equal; the plain comparison separates them
            // unless they differ in case alone.
            if (c == 0)
                c = a.mid(i, ei - i).compare(b.mid(j, ej - j), Qt::CaseInsensitive);
        }
        if (c != 0)
            return c;
        i = ei;
        j = ej;
    }
    // One text has run out. If the other goes on, it sorts later: "hub" against "hub2" gives 0 - 1
    // = -1.
    return (i < a.size()) - (j < b.size());
}
}

int HubFavoritesRepository::standardCompare(QStringView a, QStringView b)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return naturalCompare(a, b, collator);
}

QStringList HubFavoritesRepository::sorted(const QSet<QString> &names)
{
    QStringList list(names.begin(), names.end());
    // Made once for the whole sort instead of through standardCompare, which sets up a collator on
    // each call.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(list.begin(), list.end(), [&](const QString &a, const QString &b) {
        const int c = naturalCompare(a, b, collator);
        return c != 0 ? c < 0 : a < b; // a fixed order among names that compare equal
    });
    return list;
}

Result<HubFavorites, QString> HubFavoritesRepository::validated(const HubFavorites &value)
{
    if (qsizetype(value.hubs.size()) > maximumHubs)
        return invalid();
    QSet<QString> addresses;
    for (const HubFavorite &f : value.hubs)
        addresses.insert(f.address);
    // The set is smaller than the list as soon as two favourites share an address.
    if (addresses.size() != qsizetype(value.hubs.size()))
        return invalid();
    for (const HubFavorite &f : value.hubs) {
        const auto address = HubAddress::validating(f.address);
        if (!address)
            return Loaded::failure(address.error().errorDescription());
        // Addresses serve as keys, so only the canonical spelling is accepted. A different
        // spelling of a valid address is refused, not rewritten.
        if (address->canonicalURL() != f.address)
            return invalid();
        const auto encoding = hubTextEncodingFromRawValue(f.encoding);
        if (!encoding)
            return invalid();
        if (HubText::utf8Length(f.name) > maximumNameBytes ||
            HubText::utf8Length(f.description) > maximumDescriptionBytes)
            return invalid();
        if (!f.group.isEmpty() && !isValidGroup(f.group))
            return invalid();
        if (f.searchInterval && (*f.searchInterval < minimumSearchInterval || *f.searchInterval > maximumSearchInterval))
            return invalid();
        if (!isSingleLine(f.nickname) || !isSingleLine(f.name) || !isSingleLine(f.description))
            return invalid();
        // Runs the nickname and the rest through the rules a real connection uses, with an empty
        // password because favourites hold none.
        const auto configuration = HubConnectionConfiguration(*address, f.nickname, QString(), *encoding).validated();
        if (!configuration)
            return Loaded::failure(configuration.error().errorDescription());
    }
    QSet<QString> groups;
    for (const QString &g : value.groups) {
        if (!isValidGroup(g))
            return invalid();
        groups.insert(g);
    }
    // A group in use belongs to the list even if it was not named there. The limit is applied
    // after this merge, so 200 listed groups and one more used by a hub are refused.
    for (const HubFavorite &f : value.hubs) {
        if (!f.group.isEmpty())
            groups.insert(f.group);
    }
    if (groups.size() > maximumGroups)
        return invalid();
    // Hubs keep their order; groups come back sorted and without duplicates.
    return HubFavorites{value.hubs, sorted(groups)};
}

// nullopt means the key is absent, which lets load look further. A failure means data is there but
// cannot be used.
std::optional<Result<HubFavorites, QString>> HubFavoritesRepository::read(const QString &key, int version) const
{
    if (!m_defaults->contains(key))
        return std::nullopt;
    const auto data = m_defaults->data(key);
    // The size is checked before parsing, so an oversized value never reaches the JSON reader.
    if (!data || data->size() > maximumBytes)
        return invalid();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Loaded::failure(parseError.errorString());
    if (!doc.isObject())
        return invalid();
    const QJsonObject root = doc.object();
    // A missing or fractional version gives nullopt, which differs from any number and is refused
    // as well.
    if (whole(root.value(QStringLiteral("version"))) != version || !root.value(QStringLiteral("hubs")).isArray())
        return invalid();
    HubFavorites out;
    for (const QJsonValue &v : root.value(QStringLiteral("hubs")).toArray()) {
        const auto f = v.isObject() ? decode(v.toObject()) : std::nullopt;
        if (!f)
            return invalid();
        out.hubs.push_back(*f);
    }
    const QJsonValue groups = root.value(QStringLiteral("groups"));
    if (!groups.isUndefined() && !groups.isNull()) {
        if (!groups.isArray())
            return invalid();
        for (const QJsonValue &g : groups.toArray()) {
            if (!g.isString())
                return invalid();
            out.groups.append(g.toString());
        }
    }
    return out;
}

Result<HubFavorites, QString> HubFavoritesRepository::load() const
{
    // Once the current key exists it decides alone: if it is unreadable, load fails and does not
    // fall back to the legacy data.
    if (auto current = read(key(), 2)) {
        if (!current->ok())
            return *current;
        return validated(current->value());
    }
    if (auto legacy = read(legacyKey(), 1)) {
        if (!legacy->ok())
            return *legacy;
        // The first version's group list is not carried over: only the groups in use are.
        return validated(HubFavorites{legacy->value().hubs, {}});
    }
    return HubFavorites{};
}

Result<Unit, QString> HubFavoritesRepository::save(const HubFavorites &value) const
{
    const auto checked = validated(value);
    if (!checked)
        return Result<Unit, QString>::failure(checked.error());
    // Only the success of this load matters; its value is not merged. It covers the legacy key
    // too, so unreadable old data blocks saving.
    if (const auto stored = load(); !stored)
        return Result<Unit, QString>::failure(stored.error());
    QJsonArray hubs;
    for (const HubFavorite &f : checked->hubs)
        hubs.append(encode(f));
    const QJsonObject doc{{QStringLiteral("version"), 2},
                          {QStringLiteral("hubs"), hubs},
                          {QStringLiteral("groups"), QJsonArray::fromStringList(checked->groups)}};
    const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Compact);
    // read refuses anything larger, so writing it would make the list unreadable at the next load.
    if (bytes.size() > maximumBytes)
        return Result<Unit, QString>::failure(message(Failure::invalidData));
    const bool stored = m_defaults->setValue(key(), bytes);
    // Not on disk is not saved: say so rather than lose the change at the next start.
    if (const auto failed = m_defaults->lastWriteError())
        return Result<Unit, QString>::failure(L10n::tr(failed->userText()));
    if (!stored)
        return Result<Unit, QString>::failure(message(Failure::invalidData));
    return Unit{};
}
