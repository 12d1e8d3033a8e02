#include "BrindleApp/hubdirectory/PublicHubListParser.h"

#include "BrindleApp/hubdirectory/Utf8Prefix.h"

#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubText.h"
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "QueueCore/DCFileListReader.h"
#include "QueueCore/XMLHardening.h"

#include <QSet>

#include <expat.h>

#include <charconv>
#include <memory>

namespace {
using Parsed = Result<PublicHubListParser::Entries, PublicHubListError>;

struct Delegate {
    XML_Parser parser = nullptr;
    PublicHubListParser::Entries entries;
    std::optional<PublicHubListError> failure;
    QSet<QString> seen;

    void fail(PublicHubListError error)
    {
        if (!failure)
            failure = error;
        XML_StopParser(parser, XML_FALSE);
    }

    void start(const char *name, const char **atts)
    {
        if (failure || std::string_view(name) != "Hub")
            return;
        if (entries.size() >= std::size_t(PublicHubListParser::maximumEntries)) {
            fail(PublicHubListError::Kind::tooLarge);
            return;
        }
        std::optional<QString> address, name_, description, country, users, shared, encoding;
        for (const char **a = atts; a && a[0]; a += 2) {
            const std::string_view key(a[0]);
            std::optional<QString> *slot = key == "Address"       ? &address
                                           : key == "Name"        ? &name_
                                           : key == "Description" ? &description
                                           : key == "Country"     ? &country
                                           : key == "Users"       ? &users
                                           : key == "Shared"      ? &shared
                                           : key == "Encoding"    ? &encoding
                                                                  : nullptr;
            if (slot && !*slot)
                *slot = QString::fromUtf8(a[1]);
        }
        if (!address)
            return;
        const auto parsed = HubAddress::validating(*address);
        if (!parsed)
            return;
        if (seen.contains(parsed->canonicalURL()))
            return;
        seen.insert(parsed->canonicalURL());
        PublicHubEntry e;
        e.address = parsed->canonicalURL();
        e.name = PublicHubListParser::bounded(name_.value_or(QString()), PublicHubListParser::maximumNameBytes);
        e.description = PublicHubListParser::bounded(description.value_or(QString()),
                                                     PublicHubListParser::maximumDescriptionBytes);
        e.country = PublicHubListParser::bounded(country.value_or(QString()), PublicHubListParser::maximumCountryBytes);
        e.users = users ? PublicHubListParser::number(*users, PublicHubListParser::maximumUsers) : 0;
        e.sharedBytes = shared ? PublicHubListParser::number(*shared, PublicHubListParser::maximumSharedBytes) : 0;
        e.encoding = encoding;
        entries.push_back(std::move(e));
    }
};

void XMLCALL onStart(void *d, const XML_Char *name, const XML_Char **atts)
{
    static_cast<Delegate *>(d)->start(name, atts);
}
// Real hub lists carry no document type and no entities.
void onDeclaration(void *d) { static_cast<Delegate *>(d)->fail(PublicHubListError::Kind::malformed); }

// Lists from Russian and Western European list services declare the Windows code pages, which
// expat does not know by itself; it reads them byte by byte through a table.
int XMLCALL onUnknownEncoding(void *, const XML_Char *name, XML_Encoding *info)
{
    const QString normalised = QString::fromUtf8(name).toLower().remove(u'-');
    std::optional<HubTextEncoding> encoding;
    if (normalised == u"windows1251" || normalised == u"cp1251")
        encoding = HubTextEncoding::windows1251;
    else if (normalised == u"windows1252" || normalised == u"cp1252")
        encoding = HubTextEncoding::windows1252;
    if (!encoding)
        return XML_STATUS_ERROR;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte < 0x80) {
            info->map[byte] = byte;
            continue;
        }
        // A byte the code page leaves undefined makes the document malformed.
        const std::optional<QString> text = HubTextEncodings::decodeCodePage(*encoding, QByteArray(1, char(byte)));
        info->map[byte] = text && text->size() == 1 ? int(text->front().unicode()) : -1;
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}
}

Result<Unit, PublicHubListError> PublicHubListParser::validate(const QUrl &source)
{
    const auto refused = Result<Unit, PublicHubListError>::failure(PublicHubListError::Kind::unsupportedSource);
    if (source.scheme().toLower() != u"https")
        return refused;
    const QString host = source.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty() || host.size() > maximumHostCharacters)
        return refused;
    for (const char32_t c : host.toUcs4()) {
        if (!(QChar::isLetterOrNumber(c) || c == U'.' || c == U'-'))
            return refused;
    }
    return Unit{};
}

QString PublicHubListParser::bounded(const QString &text, qsizetype limit)
{
    // Every character removed here is a single UTF-16 unit, so units can be tested one by one.
    QString clean = text;
    clean.removeIf([](QChar c) { return HubText::isControl(c.unicode()); });
    return utf8Prefix(clean, limit);
}

qint64 PublicHubListParser::number(const QString &text, qint64 limit)
{
    const QList<uint> scalars = text.toUcs4();
    QByteArray digits;
    for (qsizetype i = 0; i < scalars.size() && i < 19; ++i) {
        const uint c = scalars[i];
        if (c > 0x7F)
            return 0;
        digits.append(char(c));
    }
    if (digits.isEmpty())
        return 0;
    const char *begin = digits.constData();
    const char *end = begin + digits.size();
    if (*begin == '+')
        ++begin;
    qint64 value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || begin == end)
        return 0;
    if (value < 0)
        return 0;
    return std::min(value, limit);
}

Result<PublicHubListParser::Entries, PublicHubListError> PublicHubListParser::parse(std::string_view xml)
{
    Delegate delegate;
    const XMLHardening::Parser parser = XMLHardening::create<onDeclaration>(nullptr);
    if (!parser)
        return Parsed::failure(PublicHubListError::Kind::tooLarge);
    delegate.parser = parser.get();
    XML_SetUserData(parser.get(), &delegate);
    XML_SetUnknownEncodingHandler(parser.get(), onUnknownEncoding, nullptr);
    XML_SetStartElementHandler(parser.get(), onStart);
    constexpr std::size_t chunk = 1 << 20;
    bool ok = true;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(chunk, xml.size() - at);
        const bool last = at + n == xml.size();
        if (XML_Parse(parser.get(), xml.data() + at, int(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        at += n;
    } while (at < xml.size());
    if (ok && !delegate.failure) {
        if (delegate.entries.empty())
            return Parsed::failure(PublicHubListError::Kind::empty);
        return std::move(delegate.entries);
    }
    return Parsed::failure(delegate.failure.value_or(PublicHubListError::Kind::malformed));
}

Result<PublicHubListParser::Entries, PublicHubListError> PublicHubListParser::decode(const QByteArray &body)
{
    if (body.size() > maximumBodyBytes)
        return Parsed::failure(PublicHubListError::Kind::tooLarge);
    if (body.startsWith("BZh")) {
        const auto xml = DCFileListReader::decompressBZip2(body, maximumXmlBytes);
        // Only a list that unpacks beyond the bound is too large; broken or trailing bytes
        // make it unreadable, and the user is told so.
        if (!xml)
            return Parsed::failure(xml.error().kind() == DCFileListError::Kind::limitExceeded
                                       ? PublicHubListError::Kind::tooLarge
                                       : PublicHubListError::Kind::malformed);
        return parse(std::string_view(xml->constData(), std::size_t(xml->size())));
    }
    if (body.size() > maximumXmlBytes)
        return Parsed::failure(PublicHubListError::Kind::tooLarge);
    return parse(std::string_view(body.constData(), std::size_t(body.size())));
}
