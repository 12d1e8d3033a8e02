// Favorites.xml through expat: start and end tags only, with document types, entity
// declarations and external entities refused, like every other XML reader here.
#include "BrindleApp/import/LegacyProfile.h"

#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubText.h"

#include "AppLocalization/L10n.h"
#include "QueueCore/XMLHardening.h"

#include <QFile>
#include <QFileInfo>

#include <expat.h>

#include <algorithm>
#include <memory>

namespace {
// A favourites file of the other client holds at most a few thousand entries.
constexpr qint64 favouritesLimit = 32 * 1024 * 1024;
// Small enough that the piece size always fits the int that XML_Parse takes.
constexpr qsizetype readPiece = 65'536;

using Opening = std::function<void(const QString &, const QHash<QString, QString> &)>;
using Closing = std::function<void(const QString &)>;

// The user data behind the expat callbacks. It only points to the two handlers, so they must live
// until run() returns. The reason for a refusal is kept here because the callback cannot return it
// to run() itself.
struct Delegate {
    XML_Parser parser = nullptr;
    const Opening *opening = nullptr;
    const Closing *closing = nullptr;
    std::optional<QString> refused;

    // Keeps the first reason and stops the parser for good: XML_FALSE means it cannot be resumed.
    // XML_Parse then reports an error, and run() turns the stored text into the exception.
    void refuse()
    {
        if (!refused)
            refused = L10n::tr(ru("объявления DTD и сущностей не допускаются"));
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void *d, const XML_Char *name, const XML_Char **attributes)
{
    auto &delegate = *static_cast<Delegate *>(d);
    QHash<QString, QString> map;
    // Expat passes names and values alternately in one array that ends with a null pointer, hence
    // the step of two.
    for (const XML_Char **a = attributes; a && *a && a[1]; a += 2)
        map.insert(QString::fromUtf8(a[0]), QString::fromUtf8(a[1]));
    (*delegate.opening)(QString::fromUtf8(name), map);
}
void XMLCALL onEnd(void *d, const XML_Char *name)
{
    auto &delegate = *static_cast<Delegate *>(d);
    (*delegate.closing)(QString::fromUtf8(name));
}
void onDeclaration(void *d) { static_cast<Delegate *>(d)->refuse(); }

// Feeds pieces from `next` until it gives an empty piece (the end).
void run(const std::function<QByteArray()> &next, const Opening &opening, const Closing &closing)
{
    const XMLHardening::Parser parser = XMLHardening::create<onDeclaration>("UTF-8");
    if (!parser)
        throw LegacyProfile::Trouble::unreadable(L10n::tr(ru("разбор XML не удался")));
    // The parser keeps the address of this object, so it must stay in place for the whole loop,
    // and it must be set before the first XML_Parse because every callback casts the user data
    // back to it.
    Delegate delegate{parser.get(), &opening, &closing, std::nullopt};
    XML_SetUserData(parser.get(), &delegate);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    while (true) {
        // The source is asked between calls to XML_Parse, so an exception thrown by it does not
        // have to pass through expat's C frames.
        const QByteArray piece = next();
        const bool last = piece.isEmpty();
        // The empty last piece is still handed over: with the final flag set, expat reports
        // elements left unclosed or a document with no element at all.
        if (XML_Parse(parser.get(), piece.constData(), int(piece.size()), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            // Checked before expat's own error, which after a stop would say only that parsing was
            // aborted.
            if (delegate.refused)
                throw LegacyProfile::Trouble::unreadable(*delegate.refused);
            const char *text = XML_ErrorString(XML_GetErrorCode(parser.get()));
            throw LegacyProfile::Trouble::unreadable(text ? QString::fromUtf8(text)
                                                          : L10n::tr(ru("разбор XML не удался")));
        }
        if (last)
            return;
    }
}
}

// Once the offset reaches the end, mid() returns an empty piece, and that ends the run. 70,000
// bytes go in as 65,536, then 4,464, then nothing.
void LegacyProfile::parseBytes(const QByteArray &bytes, const Opening &opening, const Closing &closing)
{
    qsizetype offset = 0;
    run(
        [&] {
            const QByteArray piece = bytes.mid(offset, readPiece);
            offset += piece.size();
            return piece;
        },
        opening, closing);
}

// Handlers run while the file is still being read, so a Trouble can be thrown after some elements
// were already reported. A caller must drop what it gathered in that case, as elements() does with
// its local rows.
void LegacyProfile::parse(const QString &path, const Opening &opening, const Closing &closing)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw Trouble::unreadable(name);
    qint64 total = 0;
    run(
        [&] {
            const QByteArray piece = file.read(readPiece);
            // The limit applies to the bytes actually read, not to a size asked beforehand.
            // Exactly 32 MiB still passes; one byte more is refused before it reaches the parser.
            total += piece.size();
            if (total > favouritesLimit)
                throw Trouble::unreadable(L10n::tr(ru("файл слишком велик")));
            // An empty piece means either the end or a failed read; only the file's error state
            // tells them apart.
            if (piece.isEmpty() && file.error() != QFileDevice::NoError)
                throw Trouble::unreadable(name);
            return piece;
        },
        opening, closing);
}

// Gives the matching start tags as a flat list in document order. Nesting is lost, so a row does
// not know which element enclosed it.
std::vector<LegacyProfile::Row> LegacyProfile::elements(const QString &path, const QStringList &names)
{
    std::vector<Row> rows;
    parse(
        path,
        [&](const QString &name, const QHash<QString, QString> &attributes) {
            if (names.contains(name))
                rows.push_back({name, attributes});
        },
        [](const QString &) {});
    return rows;
}

// Case and hyphens do not matter: "windows-1251" becomes "WINDOWS1251" and matches. A missing or
// unknown name falls back to UTF-8.
HubTextEncoding LegacyProfile::encoding(const std::optional<QString> &name)
{
    const QString n = name.value_or(QString()).toUpper().remove(QLatin1Char('-'));
    if (n == QLatin1String("WINDOWS1251") || n == QLatin1String("CP1251"))
        return HubTextEncoding::windows1251;
    if (n == QLatin1String("WINDOWS1252") || n == QLatin1String("CP1252"))
        return HubTextEncoding::windows1252;
    return HubTextEncoding::utf8;
}

LegacyProfile::Plan LegacyProfile::readFavourites(const QString &path, const QString &defaultNickname,
                                                  const QString &oldNickname,
                                                  const std::function<bool(const QString &)> &have)
{
    // Group rows produce nothing in the plan, but asking for them lets a file that holds only
    // groups pass the empty check in favouritesFrom().
    const auto rows = elements(path, {QStringLiteral("Group"), QStringLiteral("Hub"), QStringLiteral("User")});
    return favouritesFrom(rows, defaultNickname, oldNickname, have);
}

// Turns rows into a plan and stores nothing itself. A row that cannot be used is counted through
// leave() with its reason and does not stop the others; only an empty list is an error.
LegacyProfile::Plan LegacyProfile::favouritesFrom(const std::vector<Row> &rows, const QString &defaultNickname,
                                                  const QString &oldNickname,
                                                  const std::function<bool(const QString &)> &have)
{
    if (rows.empty())
        throw Trouble::notThisKind(L10n::tr(ru("избранное")));
    Plan plan;
    for (const Row &row : rows) {
        // Keeps a missing attribute apart from an empty one; callers that treat both alike add
        // value_or or test isEmpty themselves.
        const auto attribute = [&](const char *key) -> std::optional<QString> {
            const auto it = row.attributes.constFind(QLatin1String(key));
            if (it == row.attributes.constEnd())
                return std::nullopt;
            return *it;
        };
        if (row.name == QLatin1String("Hub")) {
            const auto server = attribute("Server");
            std::optional<HubAddress> address;
            if (server)
                if (auto valid = HubAddress::validating(*server))
                    address = *valid;
            if (row.attributes.isEmpty() || !address) {
                plan.leave(Left::address, 1);
                continue;
            }
            // This one form of the address is used for the have() question, the favourite and the
            // password key, so all three must keep using it to refer to the same hub.
            const QString canonical = address->canonicalURL();
            const auto password = attribute("Password");
            const bool hasPassword = password && !password->isEmpty();
            // Counts rows, before the nickname check and before duplicates are merged, so the
            // number can exceed the entries in hubPasswords.
            if (hasPassword)
                ++plan.passwords;
            const bool already = have(canonical);
            const QString group = singleLine(attribute("Group").value_or(QString()), 60);
            QString nickname = singleLine(attribute("Nick").value_or(QString()), 64);
            // Every string contains the empty string, so without the first test each row would
            // count as renamed. All occurrences are replaced: with old "bob" and default "ann",
            // "bob_bob" becomes "ann_ann".
            if (!oldNickname.isEmpty() && !defaultNickname.isEmpty() && nickname.contains(oldNickname)) {
                nickname.replace(oldNickname, defaultNickname);
                ++plan.renamed;
            }
            const HubTextEncoding mapped = encoding(attribute("Encoding"));
            // Comes after the renaming, so a nickname filled in from the default is not counted as
            // renamed.
            if (nickname.isEmpty())
                nickname = defaultNickname;
            const QString name = singleLine(attribute("Name").value_or(QString()), 200);
            const QString description = singleLine(attribute("UserDescription").value_or(QString()), 500);
            // A hub on this computer or the LAN is not dialled at every launch on the other
            // client's word: the user turns that on here if the hub is really theirs.
            bool autoConnect = attribute("Connect") == QStringLiteral("1");
            // isPrivateHost() is false for a name it cannot place from its text, so such a hub
            // keeps its automatic connection. Only hubs that asked for one are counted.
            if (autoConnect && isPrivateHost(address->host())) {
                autoConnect = false;
                ++plan.localNotAutomatic;
            }
            // "900" is lowered to 600; "0", a negative number or text that is no number leaves the
            // interval unset.
            std::optional<qint64> interval;
            if (const auto s = attribute("SearchInterval")) {
                if (const auto v = integer(*s); v && *v >= 1)
                    interval = std::min<qint64>(*v, 600);
            }
            // Built only to validate the row. ADC addresses are checked with UTF-8 whatever the
            // file says, while the favourite below still records the encoding that was mapped.
            const HubConnectionConfiguration check(*address, nickname, QString(),
                                                   isADC(address->scheme()) ? HubTextEncoding::utf8 : mapped);
            if (!check.validated()) {
                plan.leave(Left::nickname, 1);
                continue;
            }
            const HubFavorite favourite{.address = canonical,
                                        .nickname = nickname,
                                        .encoding = ::rawValue(mapped),
                                        .name = name,
                                        .description = description,
                                        .group = group,
                                        .autoConnect = autoConnect,
                                        .hidesShare = false,
                                        .searchInterval = interval};
            // A known hub goes to present rather than hubs, so its values from the file remain
            // available without it being listed as new.
            if (already) {
                ++plan.hubsAlreadyHere;
                plan.present.push_back(favourite);
            } else {
                plan.hubs.push_back(favourite);
            }
            // The first password for an address wins. It is kept for hubs already here as well,
            // but not for a row dropped by the check above.
            if (hasPassword && !plan.hubPasswords.contains(canonical))
                plan.hubPasswords.emplace(canonical, *password);
        } else if (row.name == QLatin1String("User")) {
            const auto nick = attribute("Nick");
            const auto cid = attribute("CID");
            // A missing CID is counted under the same reason as a missing or unacceptable
            // nickname.
            if (!nick || !cid || !HubText::bounded(*nick, 128, false)) {
                plan.leave(Left::nickname, 1);
                continue;
            }
            // A missing or invalid URL leaves this empty, and the person is still kept.
            QString hub;
            if (const auto url = attribute("URL")) {
                if (const auto address = HubAddress::validating(*url))
                    hub = address->canonicalURL();
            }
            plan.people.push_back({*nick, *cid, hub, attribute("GrantSlot") == QStringLiteral("1")});
        }
    }
    return plan;
}
