#include "QueueCore/DCFileListReader.h"

#include "AppLocalization/L10n.h"
#include "QueueCore/BZip2Blocks.h"
#include "QueueCore/BZip2Memory.h"
#include "QueueCore/DCFileListScanner.h"
#include "QueueCore/DCFileListXMLDelegate.h"
#include "QueueCore/HugePageBlock.h"
#include "QueueCore/MarkupTokenGauge.h"
#include "QueueCore/StrictUtf8Checker.h"

#include <bzlib.h>
#include <expat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr std::size_t kReadChunk = 65'536;
constexpr std::size_t kDecodeChunk = 65'536;
constexpr std::size_t kParseSlice = 256 * 1024;
constexpr std::size_t kDeclarationMax = 4096;
constexpr std::size_t kHeadKeep = 3 + kDeclarationMax + 8;
// Compressed inputs from this size on are decoded on a second thread while the first parses.
constexpr std::size_t kThreadedInput = 128 * 1024;
constexpr std::size_t kBlockSize = 1024 * 1024;
constexpr std::size_t kBlocksInFlight = 4;
// Compressed inputs from this size on (several bzip2 blocks) are decoded block by block on
// several threads; at most this many decoded bytes wait for the parser beyond the block it reads.
constexpr std::size_t kParallelInput = 1024 * 1024;
constexpr std::size_t kParallelBacklog = 8 * 1024 * 1024;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

DCFileListError limitsError()
{
    return DCFileListError::invalidFormat(ru("пределы чтения должны быть положительными"));
}

// Runs one operation so that an allocation failing anywhere in it refuses the list instead of
// ending the application. Failures inside the parser's handlers and on the decoding thread come
// back here as the same exception. The error is made beforehand: making it is an allocation
// too (the first one may even load the string tables).
template <typename Operation>
auto refusedWhenMemoryRunsOut(Operation &&operation) -> decltype(operation())
{
    const auto outOfMemory = DCFileListError::unreadable(ru("недостаточно памяти"));
    try {
        return operation();
    } catch (const std::bad_alloc &) {
        return decltype(operation())::failure(outOfMemory);
    }
}

// ---- bzip2 ---------------------------------------------------------------------------------

// Decodes exactly one bzip2 stream, handing every step's output to sink(data, size). Never
// offers the decoder more than one byte beyond the remaining allowance, so a bomb stops at the
// cap instead of after it. sink returns false to stop early (reported as cancelled). A decoder
// that cannot get its memory throws std::bad_alloc, like every other allocation of a read.
template <typename Sink>
std::optional<DCFileListError> bzip2Decode(std::string_view input, qint64 limit, const std::stop_token &stop,
                                           Sink &&sink)
{
    if (input.size() > std::size_t(UINT_MAX))
        return DCFileListError::limitExceeded(ru("размер архива"));
    limit = std::max<qint64>(limit, 0);
    bz_stream s{};
    BZip2Memory::use(s);
    const int init = BZ2_bzDecompressInit(&s, 0, 0);
    if (init == BZ_MEM_ERROR)
        throw std::bad_alloc();
    if (init != BZ_OK)
        return DCFileListError::decompression(ru("не удалось запустить распаковку"));
    struct End {
        bz_stream *s;
        ~End() { BZ2_bzDecompressEnd(s); }
    } end{&s};
    s.next_in = const_cast<char *>(input.data());
    s.avail_in = unsigned(input.size());
    char out[kDecodeChunk];
    qint64 produced = 0;
    for (;;) {
        if (stop.stop_requested())
            return DCFileListError::cancelled();
        const qint64 room = std::min<qint64>(qint64(kDecodeChunk), limit - produced + 1);
        s.next_out = out;
        s.avail_out = unsigned(room);
        const unsigned inBefore = s.avail_in;
        const int rc = BZ2_bzDecompress(&s);
        const qint64 step = room - qint64(s.avail_out);
        if (step > limit - produced)
            return DCFileListError::limitExceeded(ru("распакованный XML"));
        if (step > 0 && !sink(out, std::size_t(step)))
            return DCFileListError::cancelled();
        produced += step;
        if (rc == BZ_STREAM_END) {
            if (s.avail_in == 0)
                return std::nullopt;
            return DCFileListError::decompression(ru("лишние данные после архива"));
        }
        if (rc == BZ_MEM_ERROR) // the block buffers are allocated at the first block's header
            throw std::bad_alloc();
        if (rc != BZ_OK)
            return DCFileListError::decompression(ru("архив повреждён или имеет неверный формат"));
        if (step == 0 && s.avail_in == inBefore)
            return DCFileListError::decompression(ru("архив обрезан"));
    }
}

// ---- lexical gate, control-character cleaning and the parse, as one stream -----------------

bool isUnicodeWhitespace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isLineTerminator(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Decodes one code point of text already known to be valid UTF-8; returns 0 at the end.
char32_t decodeAt(std::string_view s, std::size_t &i)
{
    if (i >= s.size())
        return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    ++i;
    for (; extra > 0 && i < s.size(); --extra, ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// The declared encoding by the first match of encoding\s*=\s*(['"])(.*?)\1, if any.
std::optional<std::string_view> declaredEncoding(std::string_view decl)
{
    for (std::size_t at = decl.find("encoding"); at != std::string_view::npos; at = decl.find("encoding", at + 1)) {
        std::size_t i = at + 8;
        auto skipSpace = [&] {
            for (;;) {
                std::size_t j = i;
                const char32_t c = decodeAt(decl, j);
                if (c == 0 || !isUnicodeWhitespace(c))
                    return;
                i = j;
            }
        };
        skipSpace();
        if (i >= decl.size() || decl[i] != '=')
            continue;
        ++i;
        skipSpace();
        if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
            continue;
        const char quote = decl[i++];
        const std::size_t start = i;
        for (;;) {
            if (i >= decl.size())
                break;
            if (decl[i] == quote)
                return decl.substr(start, i - start);
            std::size_t j = i;
            if (isLineTerminator(decodeAt(decl, j)))
                break;
            i = j;
        }
    }
    return std::nullopt;
}

class XmlStream {
public:
    XmlStream(const DCFileListLimits &limits, std::stop_token stop)
        : m_stop(stop), m_delegate(limits, stop), m_parser(XML_ParserCreate("UTF-8"))
    {
        if (m_parser) {
            m_delegate.attach(m_parser);
        } else {
            m_feeding = false;
            m_parserOutOfMemory = true;
        }
    }
    ~XmlStream()
    {
        if (m_parser)
            XML_ParserFree(m_parser);
    }
    XmlStream(const XmlStream &) = delete;
    XmlStream &operator=(const XmlStream &) = delete;

    // Every byte is checked to the end, so the decoders never stop early for this stream.
    static constexpr bool abandoned() { return false; }

    void feed(const char *data, std::size_t n)
    {
        if (n == 0)
            return;
        m_total += n;
        m_lastByte = static_cast<unsigned char>(data[n - 1]);
        if (m_head.size() < kHeadKeep)
            m_head.append(data, std::min(n, kHeadKeep - m_head.size()));
        while (n > 0 && !m_utf8Bad) {
            const std::size_t k = std::min(n, kParseSlice);
            char *out = nullptr;
            if (m_feeding) {
                out = static_cast<char *>(XML_GetBuffer(m_parser, int(2 * k + 2)));
                if (!out)
                    stopFeeding();
            }
            if (!out) {
                m_scratch.resize(2 * k + 2);
                out = m_scratch.data();
            }
            const std::size_t written = gate(reinterpret_cast<const unsigned char *>(data), k, out);
            if (gateFailed())
                m_feeding = false;
            if (m_feeding && XML_ParseBuffer(m_parser, int(written), XML_FALSE) != XML_STATUS_OK)
                stopFeeding();
            data += k;
            n -= k;
        }
    }

    Result<DCFileList, DCFileListError> finish(std::optional<DCFileListError> decodeFailure)
    {
        if (decodeFailure)
            return Result<DCFileList, DCFileListError>::failure(*decodeFailure);
        if (m_feeding && !gateFailed()) {
            char *out = static_cast<char *>(XML_GetBuffer(m_parser, 2));
            if (!out) {
                stopFeeding();
            } else {
                std::size_t w = 0;
                if (m_pending >= 1)
                    out[w++] = char(0xEF);
                if (m_pending == 2)
                    out[w++] = char(0xBF);
                if (XML_ParseBuffer(m_parser, int(w), XML_TRUE) == XML_STATUS_OK)
                    m_parsed = true;
                else
                    stopFeeding();
            }
        }
        if (auto gateError = gateVerdict())
            return Result<DCFileList, DCFileListError>::failure(*gateError);
        if (m_delegate.failure())
            return Result<DCFileList, DCFileListError>::failure(*m_delegate.failure());
        if (m_parserOutOfMemory || m_delegate.memoryExhausted())
            throw std::bad_alloc(); // refused by the caller once this stream's memory is given back
        if (m_stop.stop_requested())
            return Result<DCFileList, DCFileListError>::failure(DCFileListError::cancelled());
        if (m_parsed && m_delegate.completed() && m_delegate.nodeCount() > 0)
            return Result<DCFileList, DCFileListError>(m_delegate.takeList());
        return Result<DCFileList, DCFileListError>::failure(DCFileListError::invalidFormat(failureReason()));
    }

private:
    bool gateFailed() const
    {
        return m_utf8Bad || m_sawDoctype || m_sawEntity || m_markup.overlong() != MarkupTokenGauge::Token::none;
    }

    void stopFeeding()
    {
        if (!m_feeding)
            return;
        m_feeding = false;
        if (m_parser && XML_GetErrorCode(m_parser) == XML_ERROR_NO_MEMORY)
            m_parserOutOfMemory = true;
        if (m_parser) {
            m_errorLine = XML_GetCurrentLineNumber(m_parser);
            m_errorColumn = XML_GetCurrentColumnNumber(m_parser) + 1;
        }
    }

    LocalizedMessage failureReason() const
    {
        if (m_parsed || m_errorLine == 0) { // the parse ran through but the root never ended
            m_errorLine = m_parser ? XML_GetCurrentLineNumber(m_parser) : 1;
            m_errorColumn = m_parser ? XML_GetCurrentColumnNumber(m_parser) + 1 : 1;
        }
        const std::uint64_t lines = m_lineFeeds + ((m_total == 0 || m_lastByte != '\n') ? 1 : 0);
        const QString line = L10n::locale().toString(qulonglong(m_errorLine));
        if (std::uint64_t(m_errorLine) < lines)
            return ru("ошибка XML в строке {0}, столбец {1}", line, qulonglong(m_errorColumn));
        return ru("обрыв на строке {0}", line);
    }

    std::optional<DCFileListError> gateVerdict() const
    {
        if (m_utf8Bad || !m_utf8.atBoundary())
            return DCFileListError::invalidFormat(ru("поддерживается только корректный UTF-8 без нулевых символов"));
        if (m_sawDoctype || m_sawEntity)
            return DCFileListError::forbiddenXML();
        if (auto declarationError = declarationVerdict())
            return declarationError;
        switch (m_markup.overlong()) {
        case MarkupTokenGauge::Token::none:
            return std::nullopt;
        case MarkupTokenGauge::Token::startTag:
            return DCFileListError::limitExceeded(ru("размер или число атрибутов"));
        case MarkupTokenGauge::Token::other:
            break;
        }
        return DCFileListError::limitExceeded(ru("размер комментария, инструкции обработки или другой разметки XML"));
    }

    std::optional<DCFileListError> declarationVerdict() const
    {
        std::string_view text(m_head);
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            text.remove_prefix(3);
        if (text.substr(0, 5) != "<?xml")
            return std::nullopt;
        std::size_t i = 5;
        const char32_t next = decodeAt(text, i);
        if (next == 0 || !isUnicodeWhitespace(next))
            return std::nullopt;
        const std::size_t close = text.find("?>");
        if (close == std::string_view::npos || close + 2 > kDeclarationMax)
            return DCFileListError::invalidFormat(ru("некорректное объявление XML"));
        if (const auto encoding = declaredEncoding(text.substr(0, close + 2))) {
            std::string lower(*encoding);
            for (char &c : lower)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            if (lower != "utf-8" && lower != "utf8")
                return DCFileListError::invalidFormat(ru("объявлена кодировка, отличная от UTF-8"));
        }
        return std::nullopt;
    }

    // One pass over a slice: the UTF-8 check, the declaration patterns, line counting, and the
    // control-character replacement into `out` (each C0 control except tab, LF and CR, and each
    // U+FFFE/U+FFFF becomes U+0085, so a name holding one is skipped instead of failing the list).
    // The markup gauge follows the raw bytes alongside, so an overlong token is refused before
    // the parser is handed the slice it grows in.
    std::size_t gate(const unsigned char *p, std::size_t n, char *out)
    {
        m_markup.scan(p, n);
        static constexpr char doctype[] = "<!DOCTYPE";
        static constexpr char entity[] = "<!ENTITY";
        char *o = out;
        std::size_t i = 0;
        while (i < n) {
            if (m_doctypeMatch == 0 && m_entityMatch == 0 && m_pending == 0 && m_utf8.atBoundary()) {
                // Printable ASCII passes as it is. A "<" does too when the next byte is printable
                // and neither "!" nor "<": both patterns are back at their start after it.
                const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
                std::size_t j = i;
                for (;;) {
                    if (j < n && plain(p[j]) && p[j] != '<')
                        ++j;
                    else if (j + 1 < n && p[j] == '<' && plain(p[j + 1]) && p[j + 1] != '!' && p[j + 1] != '<')
                        j += 2;
                    else
                        break;
                }
                std::memcpy(o, p + i, j - i);
                o += j - i;
                i = j;
                if (i == n)
                    break;
            }
            const unsigned char b = p[i++];
            if (!m_utf8.feed(b)) {
                m_utf8Bad = true;
                break;
            }
            m_doctypeMatch = b == static_cast<unsigned char>(doctype[m_doctypeMatch]) ? m_doctypeMatch + 1 : (b == '<');
            if (m_doctypeMatch == 9) {
                m_sawDoctype = true;
                m_doctypeMatch = 0;
            }
            m_entityMatch = b == static_cast<unsigned char>(entity[m_entityMatch]) ? m_entityMatch + 1 : (b == '<');
            if (m_entityMatch == 8) {
                m_sawEntity = true;
                m_entityMatch = 0;
            }
            if (b == '\n')
                ++m_lineFeeds;
            if (m_pending == 1) {
                if (b == 0xBF) {
                    m_pending = 2;
                    continue;
                }
                *o++ = char(0xEF);
                m_pending = 0;
            } else if (m_pending == 2) {
                m_pending = 0;
                if (b == 0xBE || b == 0xBF) {
                    *o++ = char(0xC2);
                    *o++ = char(0x85);
                    continue;
                }
                *o++ = char(0xEF);
                *o++ = char(0xBF);
            }
            if (b == 0xEF) {
                m_pending = 1;
            } else if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) {
                *o++ = char(0xC2);
                *o++ = char(0x85);
            } else {
                *o++ = char(b);
            }
        }
        return std::size_t(o - out);
    }

    std::stop_token m_stop;
    DCFileListXMLDelegate m_delegate;
    XML_Parser m_parser;
    bool m_feeding = true;
    bool m_parsed = false;
    bool m_parserOutOfMemory = false;
    mutable XML_Size m_errorLine = 0;
    mutable XML_Size m_errorColumn = 0;

    StrictUtf8Checker m_utf8;
    MarkupTokenGauge m_markup;
    bool m_utf8Bad = false;
    bool m_sawDoctype = false;
    bool m_sawEntity = false;
    int m_doctypeMatch = 0;
    int m_entityMatch = 0;
    int m_pending = 0; // 1: held back EF, 2: held back EF BF
    std::uint64_t m_lineFeeds = 0;
    std::uint64_t m_total = 0;
    unsigned char m_lastByte = 0;
    std::string m_head;
    std::vector<char> m_scratch;
};

// The decoders below hand their output to a Stream: an XmlStream, or the scanner of the quick
// road (see DCFileListScanner), which they stop feeding once it has given up.
struct ScannerStream {
    DCFileListScanner &scanner;
    void feed(const char *data, std::size_t size) { scanner.feed(data, size); }
    bool abandoned() const { return scanner.gaveUp(); }
};

// Decodes on the caller's thread, each decoder step parsed as it comes.
template <typename Stream>
std::optional<DCFileListError> directDecode(std::string_view input, qint64 limit, const std::stop_token &stop,
                                            Stream &stream)
{
    return bzip2Decode(input, limit, stop, [&](const char *data, std::size_t size) {
        stream.feed(data, size);
        return !stream.abandoned();
    });
}

// Decodes on a second thread in blocks of 1 MiB while the caller's thread checks and parses.
template <typename Stream>
std::optional<DCFileListError> threadedDecode(std::string_view input, qint64 limit, const std::stop_token &stop,
                                              Stream &stream)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<char>> full;
    std::vector<std::vector<char>> spare;
    std::size_t inFlight = 0;
    bool done = false;
    std::atomic<bool> abandon = false;
    std::optional<DCFileListError> failure;
    bool producerOutOfMemory = false;

    auto produce = [&] {
        std::vector<char> block;
        block.reserve(kBlockSize);
        auto hand = [&](bool last) {
            std::unique_lock lock(mutex);
            if (!block.empty()) {
                full.push_back(std::move(block));
                ++inFlight;
            }
            if (last)
                done = true;
            changed.notify_all();
            if (last)
                return;
            changed.wait(lock, [&] { return inFlight < kBlocksInFlight || abandon.load(); });
            if (!spare.empty()) {
                block = std::move(spare.back());
                spare.pop_back();
            } else {
                block = std::vector<char>();
                block.reserve(kBlockSize);
            }
            block.clear();
        };
        auto error = bzip2Decode(input, limit, stop, [&](const char *data, std::size_t size) {
            if (abandon.load())
                return false;
            block.insert(block.end(), data, data + size);
            if (block.size() + kDecodeChunk > kBlockSize)
                hand(false);
            return true;
        });
        {
            std::lock_guard lock(mutex);
            failure = std::move(error);
        }
        hand(true);
    };
    // An exception must not leave a thread's function, so the producer's allocation failure is
    // handed over as a flag and raised again on the caller's thread.
    std::thread producer;
    try {
        producer = std::thread([&] {
            try {
                produce();
            } catch (const std::bad_alloc &) {
                std::lock_guard lock(mutex);
                producerOutOfMemory = true;
                done = true;
                changed.notify_all();
            }
        });
    } catch (const std::system_error &) {
        // No room for a thread (its stack is memory too): decode on this one; nothing was fed yet.
        return directDecode(input, limit, stop, stream);
    }

    // However this function is left (an allocation failure while parsing included), the
    // decoder is told to give up and is waited for.
    struct Join {
        std::thread &thread;
        std::mutex &mutex;
        std::condition_variable &changed;
        std::atomic<bool> &abandon;
        ~Join()
        {
            {
                std::lock_guard lock(mutex);
                abandon = true;
                changed.notify_all();
            }
            if (thread.joinable())
                thread.join();
        }
    } join{producer, mutex, changed, abandon};

    for (;;) {
        std::vector<char> block;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !full.empty() || done; });
            if (full.empty())
                break;
            block = std::move(full.front());
            full.pop_front();
        }
        stream.feed(block.data(), block.size());
        if (stream.abandoned())
            return DCFileListError::cancelled(); // the decoder is stopped and waited for by `join`
        {
            std::lock_guard lock(mutex);
            --inFlight;
            spare.push_back(std::move(block));
            changed.notify_all();
        }
    }
    producer.join();
    std::lock_guard lock(mutex);
    if (producerOutOfMemory)
        throw std::bad_alloc();
    return failure;
}

// Decodes the stream's blocks on several threads at once while this thread parses them in
// order. Only a stream whose every block decoded and checked, with the stream CRC matching,
// counts as complete; anything else (a chance marker inside compressed data, damage, an output
// past the limit, a thread or memory that could not be had) asks for the ordinary decode,
// which gives the authoritative outcome. Decoded bytes waiting for the parser are bounded (a
// block may expand to tens of MiB): a decoder waits while the bound is reached, except the one
// of the block being parsed when the parser has nothing of it left.
enum class ParallelOutcome { complete, cancelled, fallback };

template <typename Stream>
ParallelOutcome parallelDecode(std::string_view input, qint64 limit, const std::stop_token &stop, Stream &stream,
                               unsigned workers)
{
    const auto layout = BZip2Blocks::scan(input, workers + 1);
    if (!layout || stop.stop_requested())
        return stop.stop_requested() ? ParallelOutcome::cancelled : ParallelOutcome::fallback;
    const std::size_t count = layout->starts.size();
    auto endOf = [&](std::size_t k) { return k + 1 < count ? layout->starts[k + 1] : layout->end; };

    struct Block {
        std::deque<std::vector<char>> pieces;
        bool done = false;
        bool failed = false;
    };
    std::vector<Block> blocks(count);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t waiting = 0; // decoded bytes not yet parsed
    std::size_t head = 0;    // the block being parsed
    bool abandon = false;
    std::atomic<std::size_t> next = 0;

    auto work = [&] {
        for (;;) {
            const std::size_t k = next.fetch_add(1);
            {
                std::lock_guard lock(mutex);
                if (k >= count || abandon)
                    return;
            }
            BZip2Blocks::Outcome outcome = BZip2Blocks::Outcome::failed;
            try {
                const std::string framed = BZip2Blocks::standalone(input, layout->level, layout->starts[k], endOf(k));
                std::vector<char> piece;
                outcome = BZip2Blocks::decode(
                    framed, kBlockSize,
                    [&]() -> char * {
                        piece.resize(kBlockSize);
                        return piece.data();
                    },
                    [&](std::size_t n) {
                        piece.resize(n);
                        std::unique_lock lock(mutex);
                        // The block being parsed only waits while the parser has some of it.
                        changed.wait(lock, [&] {
                            return waiting < kParallelBacklog || abandon || (k == head && blocks[k].pieces.empty());
                        });
                        if (abandon)
                            return false;
                        waiting += n;
                        blocks[k].pieces.push_back(std::move(piece));
                        piece = std::vector<char>();
                        changed.notify_all();
                        return true;
                    });
            } catch (const std::bad_alloc &) {
                outcome = BZip2Blocks::Outcome::failed;
            }
            std::lock_guard lock(mutex);
            blocks[k].done = true;
            blocks[k].failed = outcome != BZip2Blocks::Outcome::complete;
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    // However this function is left, the decoders are told to give up and are waited for.
    struct Join {
        std::vector<std::thread> &threads;
        std::mutex &mutex;
        std::condition_variable &changed;
        bool &abandon;
        ~Join()
        {
            {
                std::lock_guard lock(mutex);
                abandon = true;
                changed.notify_all();
            }
            for (auto &t : threads)
                t.join();
        }
    } join{threads, mutex, changed, abandon};
    try {
        for (unsigned i = 0; i < workers; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error &) {
        return ParallelOutcome::fallback;
    }

    qint64 produced = 0;
    std::uint32_t combined = 0;
    for (std::size_t k = 0; k < count; ++k) {
        {
            std::lock_guard lock(mutex);
            head = k;
            changed.notify_all();
        }
        for (;;) {
            std::vector<char> piece;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !blocks[k].pieces.empty() || blocks[k].done; });
                if (blocks[k].pieces.empty()) {
                    if (blocks[k].failed)
                        return ParallelOutcome::fallback;
                    break;
                }
                piece = std::move(blocks[k].pieces.front());
                blocks[k].pieces.pop_front();
                waiting -= piece.size();
                changed.notify_all();
            }
            if (stop.stop_requested())
                return ParallelOutcome::cancelled;
            if (qint64(piece.size()) > limit - produced)
                return ParallelOutcome::fallback;
            produced += qint64(piece.size());
            stream.feed(piece.data(), piece.size());
            if (stream.abandoned())
                return ParallelOutcome::fallback;
        }
        combined = BZip2Blocks::combine(combined, BZip2Blocks::blockCRC(input, layout->starts[k]));
    }
    return combined == layout->streamCRC ? ParallelOutcome::complete : ParallelOutcome::fallback;
}

// More decoders than four slow each other down: each holds a block's tables of several MiB
// and reads them at random, so together they outgrow the shared cache. Seven took half as much
// CPU time again as four for the same list and finished no sooner, later on a busy machine.
unsigned parallelWorkers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? std::min(cores - 1, 4u) : 0;
}

struct FileBytes {
    HugePageBlock block;
    std::size_t size = 0;
    std::string_view view() const { return {block.bytes(), size}; }
};

Result<FileBytes, DCFileListError> readRegularFile(const QUrl &url, qint64 limit, const std::stop_token &stop)
{
    using R = Result<FileBytes, DCFileListError>;
    const QString host = url.host();
    const QString path = url.path(QUrl::FullyDecoded);
    if (!url.isLocalFile() || !(host.isEmpty() || host == QLatin1String("localhost")) || !path.startsWith(u'/')
        || path.contains(QChar(u'\0')))
        return R::failure(DCFileListError::unreadable(ru("нужен локальный обычный файл")));
    const QByteArray native = path.toUtf8();
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return R::failure(DCFileListError::unreadable(systemText(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat before{};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 0)
        return R::failure(DCFileListError::unreadable(ru("поддерживаются только обычные файлы")));
    if (before.st_size > limit)
        return R::failure(DCFileListError::limitExceeded(ru("размер исходного файла")));
    // Room for the file as it was when opened. A file that grows while it is read is refused
    // below, so what comes beyond that size is only counted against the limit, not kept.
    FileBytes bytes;
    bytes.block = HugePageBlock(std::size_t(before.st_size));
    qint64 total = 0;
    char spill[kReadChunk];
    for (;;) {
        if (stop.stop_requested())
            return R::failure(DCFileListError::cancelled());
        const std::size_t room = bytes.block.size() - bytes.size;
        char *dest = room > 0 ? bytes.block.bytes() + bytes.size : spill;
        const ssize_t got = ::read(fd, dest, room > 0 ? std::min(room, kReadChunk) : kReadChunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return R::failure(DCFileListError::unreadable(systemText(errno)));
        }
        if (got == 0)
            break;
        if (total + got > limit)
            return R::failure(DCFileListError::limitExceeded(ru("размер исходного файла")));
        total += got;
        if (room > 0)
            bytes.size += std::size_t(got);
    }
    struct stat after{};
    if (::fstat(fd, &after) != 0 || after.st_size != before.st_size || total != before.st_size
        || after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec
        || after.st_ctim.tv_sec != before.st_ctim.tv_sec || after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        return R::failure(DCFileListError::unreadable(ru("файл изменился во время чтения; откройте его ещё раз")));
    return R(std::move(bytes));
}
}

namespace {
Result<DCFileList, DCFileListError> decodeBytes(std::string_view input, const DCFileListLimits &limits,
                                                const std::stop_token &stop);
}

Result<DCFileList, DCFileListError> DCFileListReader::read(const QUrl &url, const DCFileListLimits &limits,
                                                           std::stop_token stop)
{
    using R = Result<DCFileList, DCFileListError>;
    if (!limits.isValid())
        return R::failure(limitsError());
    if (stop.stop_requested())
        return R::failure(DCFileListError::cancelled());
    return refusedWhenMemoryRunsOut([&] {
        auto bytes = readRegularFile(url, limits.inputBytes, stop);
        if (!bytes)
            return R::failure(bytes.error());
        return decodeBytes(bytes->view(), limits, stop);
    });
}

Result<DCFileList, DCFileListError> DCFileListReader::decode(const QByteArray &bytes, const DCFileListLimits &limits,
                                                             std::stop_token stop)
{
    return refusedWhenMemoryRunsOut(
        [&] { return decodeBytes(std::string_view(bytes.constData(), std::size_t(bytes.size())), limits, stop); });
}

namespace {
// The quick road: the scanner reads the list as it is decoded. Nothing when it gave up (or the
// parallel decoder asked for the ordinary one): then the expat road reads the list from its
// first byte, with the scanner's memory already given back. A decompression failure outranks
// everything else there too, so it is the answer here as well. `parallelFailed` tells that the
// parallel decoder gave up on the stream itself (not for the scanner's sake): it would again.
std::optional<Result<DCFileList, DCFileListError>> quickRead(std::string_view input, const DCFileListLimits &limits,
                                                             const std::stop_token &stop, bool &parallelFailed)
{
    using R = Result<DCFileList, DCFileListError>;
    DCFileListScanner scanner(limits, stop);
    ScannerStream stream{scanner};
    if (input.substr(0, 3) != "BZh") {
        if (qint64(input.size()) > limits.xmlBytes)
            return std::nullopt;
        scanner.feed(input.data(), input.size());
        return scanner.finish();
    }
    std::optional<DCFileListError> decodeFailure;
    const unsigned workers = input.size() >= kParallelInput ? parallelWorkers() : 0;
    if (workers != 0) {
        switch (parallelDecode(input, limits.xmlBytes, stop, stream, workers)) {
        case ParallelOutcome::complete:
            break;
        case ParallelOutcome::cancelled:
            return R::failure(DCFileListError::cancelled());
        case ParallelOutcome::fallback:
            parallelFailed = !scanner.gaveUp();
            return std::nullopt;
        }
    } else if (input.size() >= kThreadedInput) {
        decodeFailure = threadedDecode(input, limits.xmlBytes, stop, stream);
    } else {
        decodeFailure = directDecode(input, limits.xmlBytes, stop, stream);
    }
    if (scanner.gaveUp())
        return std::nullopt;
    if (decodeFailure)
        return R::failure(*decodeFailure);
    return scanner.finish();
}

Result<DCFileList, DCFileListError> decodeBytes(std::string_view input, const DCFileListLimits &limits,
                                                const std::stop_token &stop)
{
    using R = Result<DCFileList, DCFileListError>;
    if (!limits.isValid())
        return R::failure(limitsError());
    if (stop.stop_requested())
        return R::failure(DCFileListError::cancelled());
    if (qint64(input.size()) > limits.inputBytes)
        return R::failure(DCFileListError::limitExceeded(ru("размер исходного списка")));
    bool parallelFailed = false;
    if (auto quick = quickRead(input, limits, stop, parallelFailed))
        return std::move(*quick);
    if (input.substr(0, 3) == "BZh" && input.size() >= kParallelInput && !parallelFailed) {
        if (const unsigned workers = parallelWorkers(); workers != 0) {
            XmlStream stream(limits, stop);
            switch (parallelDecode(input, limits.xmlBytes, stop, stream, workers)) {
            case ParallelOutcome::complete:
                return stream.finish(std::nullopt);
            case ParallelOutcome::cancelled:
                return stream.finish(DCFileListError::cancelled());
            case ParallelOutcome::fallback:
                break; // parsed anew below, from the first byte
            }
        }
    }
    XmlStream stream(limits, stop);
    if (input.substr(0, 3) == "BZh") {
        if (input.size() >= kThreadedInput)
            return stream.finish(threadedDecode(input, limits.xmlBytes, stop, stream));
        return stream.finish(directDecode(input, limits.xmlBytes, stop, stream));
    }
    if (qint64(input.size()) > limits.xmlBytes)
        return R::failure(DCFileListError::limitExceeded(ru("размер XML")));
    stream.feed(input.data(), input.size());
    return stream.finish(std::nullopt);
}
}

Result<QByteArray, DCFileListError> DCFileListReader::decompressBZip2(const QByteArray &bytes, qint64 limit,
                                                                      std::stop_token stop)
{
    using R = Result<QByteArray, DCFileListError>;
    return refusedWhenMemoryRunsOut([&] {
        QByteArray out;
        const auto failure = bzip2Decode(std::string_view(bytes.constData(), std::size_t(bytes.size())), limit,
                                         stop, [&](const char *data, std::size_t size) {
                                             out.append(data, qsizetype(size));
                                             return true;
                                         });
        if (failure)
            return R::failure(*failure);
        return R(std::move(out));
    });
}
