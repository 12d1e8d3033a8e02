#pragma once
// The binary form of the share catalog ("index.bin"): little-endian, length-prefixed UTF-8
// texts, raw 24-byte TTHs, a magic number, a version, an end marker and an entry total. A file
// that is foreign, truncated or followed by extra bytes is refused whole.
#include "BrindleApp/platform/Result.h"
#include "BrindleApp/share/ShareCatalog.h"
#include "BrindleApp/share/ShareIndexError.h"

#include <QByteArray>

#include <string_view>

class ShareIndexBinary {
public:
    static constexpr std::string_view magic{"KHSI", 4};
    static constexpr std::string_view end{"END.", 4};
    static constexpr quint32 version = 3;

    static QByteArray encode(const ShareCatalog &catalog);
    static Result<ShareCatalog, ShareIndexError> decode(const QByteArray &bytes);

    // The decoder's cursor: every read checks that enough bytes remain.
    class Reader {
    public:
        explicit Reader(const QByteArray &bytes)
            : m_start(reinterpret_cast<const unsigned char *>(bytes.constData())), m_end(m_start + bytes.size()),
              m_position(m_start)
        {
        }
        std::size_t remaining() const { return std::size_t(m_end - m_position); }
        std::optional<quint32> load();
        std::optional<quint64> load64();
        std::optional<quint8> byte();
        // A u32 length, then that many bytes of valid UTF-8.
        std::optional<QString> string();
        std::optional<QByteArray> bytes(std::size_t count);

    private:
        const unsigned char *m_start;
        const unsigned char *m_end;
        const unsigned char *m_position;
    };

    // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    static bool isValidUtf8(const char *data, std::size_t size);
};
