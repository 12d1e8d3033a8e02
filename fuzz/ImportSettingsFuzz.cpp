// Another client's DCPlusPlus.xml, searched as text: values stay inside their ranges and every
// shared folder is an absolute path.
#include "BrindleApp/import/LegacyProfile.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Bytes that are not valid UTF-8 end the run before any search. The decoded text then goes
// separately through the connection, share and nickname lookups, and a value outside its limits
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using LP = LegacyProfile;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (decoder.hasError())
        return 0;
    const LP::Connection c = LP::connectionFrom(text);
    // A setting that was not found passes; one that was found must be in range, so port 1024
    // passes and 1023 aborts.
    if ((c.port && (*c.port < 1024 || *c.port > 65535)) || (c.uploadSlots && (*c.uploadSlots < 1 || *c.uploadSlots > 20)) ||
        (c.filesAtOnce && (*c.filesAtOnce < 1 || *c.filesAtOnce > 100)) ||
        (c.downloadDirectory && !c.downloadDirectory->startsWith(QLatin1Char('/'))))
        std::abort();
    for (const auto &f : LP::sharesFrom(text))
        if (!f.path.startsWith(QLatin1Char('/')))
            std::abort();
    // The limit counts UTF-8 bytes, not characters: 33 Cyrillic letters make 66 bytes and would
    // abort.
    if (LP::nicknameFrom(text).toUtf8().size() > 64)
        std::abort();
    return 0;
}
