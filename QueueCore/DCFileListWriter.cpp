/*
 * Checks a set of shared directories, arranges them as a tree of folders and files, and prints
 * that tree as file list XML, plain or as a single bzip2 stream. The generator hands the text to a
 * sink line by line, and the sink either collects it or feeds a block compressor. That compressor
 * cuts the text into pieces, compresses them on other threads and joins the results in input
 * order. All validation ends before the first line reaches a sink, so a refused entry leaves the
 * output untouched. A sink that returns false only stops the generator; the reason is kept in the
 * compressor and comes from its finish().
 */
#include "QueueCore/DCFileListWriter.h"
#include "QueueCore/BZip2Memory.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <deque>
#include <future>
#include <limits>
#include <string_view>
#include <thread>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace {
using WriterError = DCFileListWriter::WriterError;
constexpr std::size_t kOutputBuffer = 1'048'576;
constexpr qsizetype kMaxNameBytes = 1024;

// Exactly 39 characters from A-Z and 2-7. Later steps lean on this: such text needs no XML
// escaping, and each character is one byte in Latin-1 and in UTF-8.
bool isHashText(const QString &s)
{
    if (s.size() != 39)
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= '2' && u <= '7')))
            return false;
    }
    return true;
}

// Walks a QString by code points; a lone surrogate comes back as itself (category Cs).
template <typename F>
void forEachCodePoint(const QString &s, F &&f)
{
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = s[i].unicode();
        // A pair such as D83D DE00 is reported once, as U+1F600, and the extra increment steps
        // over its second half. A high surrogate at the very end has no partner and falls to the
        // branch below.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            f(QChar::surrogateToUcs4(u, s[i + 1].unicode()));
            ++i;
        } else {
            f(char32_t(u));
        }
    }
}

// What neither XML nor a strict reader's name rule lets through.
bool isRefusedCharacter(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Surrogate
        || category == QChar::Separator_Line || category == QChar::Separator_Paragraph || c == 0xFFFE
        || c == 0xFFFF;
}

// Refuses a name that is empty, is a path step of its own, contains either slash, or is longer
// than kMaxNameBytes in UTF-8. Directory, folder and file names all go through here before they
// enter the tree.
bool isValidName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    bool ok = true;
    qsizetype utf8Bytes = 0;
    forEachCodePoint(name, [&](char32_t c) {
        if (c < 0x80) {
            utf8Bytes += 1;
            if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
                ok = false;
            return;
        }
        // The limit counts UTF-8 bytes, not characters: 341 characters of three bytes make 1023
        // and pass, 342 make 1026 and are refused.
        utf8Bytes += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // Names also refuse invisible format characters such as U+202E, which reverses the display
        // order. cleanText lets those through, since it guards only free text.
        if (isRefusedCharacter(c) || QChar::category(c) == QChar::Other_Format)
            ok = false;
    });
    return ok && utf8Bytes <= kMaxNameBytes;
}

// Generator and media texts are free text: drop what would make the list unreadable.
QString cleanText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](char32_t c) {
        if (!isRefusedCharacter(c))
            out.append(QString::fromUcs4(&c, 1));
    });
    return out;
}

// Works in one pass over the input, so the ampersands it writes are never escaped again. Bytes of
// multi-byte UTF-8 sequences match no case and are copied as they are.
void appendEscaped(std::string &out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

void appendEscaped(std::string &out, const QString &text) { appendEscaped(out, text.toStdString()); }

void appendNumber(std::string &out, qint64 value)
{
    // The longest qint64 takes 20 characters with its sign, so the conversion cannot run out of
    // room. to_chars writes no terminating NUL, hence the append up to r.ptr.
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

struct Folder;
// Owns neither of its pointers: name points at the key in the parent folder's index, media into
// the caller's entry. Both must outlive the writing of the tree.
struct FileItem {
    const std::string *name;
    qint64 size;
    // Has no terminating NUL, so it must be read with its length of 39.
    char tth[39];
    const DCFileListMedia *media;
};
struct Folder {
    // One namespace for files and subfolders: the value is the position in `folders`, or
    // (position in `files`) | kIsFile.
    static constexpr std::uint32_t kIsFile = 0x8000'0000u;
    // Nodes of an unordered_map stay put when it rehashes, so pointers to its keys remain valid
    // while the folder grows.
    std::unordered_map<std::string, std::uint32_t> index;
    // Each Folder sits behind a unique_ptr so that its address survives growth of this vector;
    // write() keeps such addresses from one entry to the next.
    std::vector<std::pair<const std::string *, std::unique_ptr<Folder>>> folders;
    std::vector<FileItem> files;

    // Finds or creates a subfolder. The key must not name a file here: its value would carry
    // kIsFile and be used as a position in folders, so callers check for that first.
    Folder &child(const std::string &key)
    {
        // The size is read before the new folder is appended, so it is exactly the position the
        // folder will get.
        const auto [it, inserted] = index.try_emplace(key, std::uint32_t(folders.size()));
        if (inserted)
            folders.emplace_back(&it->first, std::make_unique<Folder>());
        return *folders[it->second].second;
    }
};

using Sink = std::function<bool(const std::string &)>; // false: stop writing

std::string mediaAttributes(const DCFileListMedia *m)
{
    std::string out;
    // Without any media detail the element gets no media attributes at all. With at least one, TS
    // and HIT are written even when seconds is 0, and the others only where they have a value.
    if (!m || !(m->seconds > 0 || m->bitrate > 0 || !m->resolution.isEmpty() || !m->video.isEmpty()
                || !m->audio.isEmpty()))
        return out;
    // Cleaning comes before the emptiness tests below, so a text made up only of refused
    // characters drops its attribute instead of leaving an empty one.
    const QString video = cleanText(m->video), audio = cleanText(m->audio), resolution = cleanText(m->resolution);
    out += " TS=\"";
    appendNumber(out, m->seconds);
    out += "\" HIT=\"0\"";
    if (!video.isEmpty()) {
        out += " MV=\"";
        appendEscaped(out, video);
        out += '"';
    }
    if (!audio.isEmpty()) {
        out += " MA=\"";
        appendEscaped(out, audio);
        out += '"';
    }
    if (!resolution.isEmpty()) {
        out += " WH=\"";
        appendEscaped(out, resolution);
        out += '"';
    }
    if (m->bitrate >= 1) {
        out += " BR=\"";
        appendNumber(out, m->bitrate);
        out += '"';
    }
    return out;
}

// Writes the contents of a folder, not its own tag: subfolders first, then files. The line buffer
// is shared with the recursive calls, which overwrite it, so each line starts with assign. False
// means the sink asked to stop, and it is passed up at once.
bool writeFolder(const Folder &folder, const Sink &sink, std::string &line)
{
    std::vector<const std::pair<const std::string *, std::unique_ptr<Folder>> *> subfolders;
    subfolders.reserve(folder.folders.size());
    for (const auto &f : folder.folders)
        subfolders.push_back(&f);
    // Sorts by the bytes of the UTF-8 names, so "B" comes before "a". Names within a folder are
    // unique, which makes the output independent of the order in which entries arrived.
    std::sort(subfolders.begin(), subfolders.end(), [](auto *a, auto *b) { return *a->first < *b->first; });
    for (const auto *sub : subfolders) {
        line.assign("<Directory Name=\"");
        appendEscaped(line, *sub->first);
        line += "\">\n";
        if (!sink(line) || !writeFolder(*sub->second, sink, line))
            return false;
        line.assign("</Directory>\n");
        if (!sink(line))
            return false;
    }
    std::vector<const FileItem *> files;
    files.reserve(folder.files.size());
    for (const auto &f : folder.files)
        files.push_back(&f);
    std::sort(files.begin(), files.end(), [](auto *a, auto *b) { return *a->name < *b->name; });
    for (const FileItem *f : files) {
        line.assign("<File Name=\"");
        appendEscaped(line, *f->name);
        line += "\" Size=\"";
        appendNumber(line, f->size);
        line += "\" TTH=\"";
        line.append(f->tth, 39);
        line += '"';
        line += mediaAttributes(f->media);
        line += "/>\n";
        if (!sink(line))
            return false;
    }
    return true;
}

// Validates everything and builds the tree; nothing reaches the sink unless all of it passes.
std::optional<WriterError> write(const std::vector<DCFileListWriter::Directory> &directories, const QString &cid,
                                 const QString &generator, const Sink &sink)
{
    if (!isHashText(cid))
        return WriterError::invalidEntry();
    Folder root;
    for (const auto &directory : directories) {
        if (!isValidName(directory.name))
            return WriterError::invalidName(directory.name);
        const std::string rootKey = directory.name.toStdString();
        // child() would quietly return the existing folder and merge two directories of one name,
        // so the repeat has to be caught here.
        if (root.index.contains(rootKey))
            return WriterError::duplicate(directory.name);
        Folder &top = root.child(rootKey);
        // Entries of one folder usually come together: the folders of the previous entry's path
        // are remembered, so a repeated prefix is neither checked nor looked up again. A folder
        // stays a folder once made (a later file of that name is refused), so this is exact.
        std::vector<std::pair<QString, Folder *>> previous;
        // For a/b/x followed by a/c/y, "a" is taken from previous, while "c" differs from "b" and
        // is checked, looked up and remembered in its place.
        for (const auto &entry : directory.entries) {
            if (entry.components.isEmpty() || entry.size < 0 || !isHashText(entry.tth))
                return WriterError::invalidEntry();
            Folder *at = &top;
            for (qsizetype i = 0; i + 1 < entry.components.size(); ++i) {
                const QString &component = entry.components[i];
                if (std::size_t(i) < previous.size() && previous[std::size_t(i)].first == component) {
                    at = previous[std::size_t(i)].second;
                    continue;
                }
                if (!isValidName(component))
                    return WriterError::invalidName(component);
                const std::string key = component.toStdString();
                // Looks before calling child(), because the name may already belong to a file in
                // this folder.
                const auto found = at->index.find(key);
                if (found != at->index.end() && (found->second & Folder::kIsFile))
                    return WriterError::duplicate(component);
                at = &at->child(key);
                // Drops the remembered folders from this depth down, as they belong to the old
                // branch. After a/b/x, the entry d/b/y would otherwise match "b" at depth 1 and
                // land in the folder under "a".
                previous.resize(std::size_t(i));
                previous.emplace_back(component, at);
            }
            // A shorter path leaves deeper folders behind; cutting them keeps previous equal to
            // the folders of the entry just handled.
            if (previous.size() > std::size_t(entry.components.size() - 1))
                previous.resize(std::size_t(entry.components.size() - 1));
            const QString &fileName = entry.components.back();
            if (!isValidName(fileName))
                return WriterError::invalidName(fileName);
            // Files and folders share the index, so the insertion fails for a name already used by
            // either. The top bit marks the value as a position in files.
            const auto [it, inserted] =
                at->index.try_emplace(fileName.toStdString(), std::uint32_t(at->files.size()) | Folder::kIsFile);
            if (!inserted)
                return WriterError::duplicate(fileName);
            FileItem item{&it->first, entry.size, {}, entry.media ? &*entry.media : nullptr};
            const QByteArray tth = entry.tth.toLatin1();
            std::copy_n(tth.constData(), 39, item.tth);
            at->files.push_back(item);
        }
    }

    std::string line = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n";
    // An empty result here says only that the input was valid. A caller whose sink can fail has to
    // ask that sink what happened.
    if (!sink(line))
        return std::nullopt;
    line.assign("<FileListing Version=\"1\" CID=\"");
    line += cid.toStdString();
    line += "\" Base=\"/\" Generator=\"";
    appendEscaped(line, cleanText(generator));
    line += "\">\n";
    if (!sink(line) || !writeFolder(root, sink, line))
        return std::nullopt;
    line.assign("</FileListing>\n");
    sink(line);
    return std::nullopt;
}

// One bzip2 stream (block size 9) made of blocks compressed in parallel. Each piece of at most
// kPieceBytes is compressed on its own as a one-block stream; its block's bits are then moved,
// at any bit offset, into the one output stream, whose end carries the combined CRC of all
// blocks. A piece of 700,000 bytes grows to at most 875,000 bytes in bzip2's first run-length
// step, below the 899,981 bytes a block of size 9 holds, so every piece is exactly one block.
class BlockStream {
public:
    using Output = std::function<bool(const char *, std::size_t)>;
    static constexpr std::size_t kPieceBytes = 700'000;

    // The header goes out at once, so even a stream that never receives text is complete after
    // finish(): 4 header bytes, 6 of end magic and 4 of a zero CRC.
    BlockStream(Output output, qint64 limit) : m_output(std::move(output)), m_limit(limit)
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        m_parallel = std::clamp<std::size_t>(cores, 1, 8);
        // put() flushes as soon as the buffer reaches its size and adds at most four bytes per
        // call, so the 16 spare bytes keep the string from growing.
        m_bytes.reserve(kOutputBuffer + 16);
        put(0x425A6839u, 32); // "BZh9"
    }

    // False once the stream has failed; finish() then says why.
    bool add(std::string_view text)
    {
        while (!text.empty() && !m_failure) {
            const std::size_t n = std::min(text.size(), kPieceBytes - m_piece.size());
            m_piece.append(text.data(), n);
            text.remove_prefix(n);
            if (m_piece.size() == kPieceBytes)
                submit();
        }
        return !m_failure;
    }

    // Submits the last, shorter piece, joins all blocks still running and closes the stream. Call
    // it once, after the last add(); it also reports a failure that add() ran into.
    std::optional<WriterError> finish()
    {
        if (!m_failure && !m_piece.empty())
            submit();
        while (!m_failure && !m_running.empty())
            takeOldest();
        if (m_failure) {
            // The remaining results are of no use after a failure, but their tasks must end before
            // the futures are dropped.
            for (auto &f : m_running)
                f.wait();
            m_running.clear();
            return m_failure;
        }
        put(0x1772u, 16);
        put(0x45385090u, 32);
        put(m_combined, 32);
        // With 3 bits pending, 5 zero bits complete the byte. Nothing is added when the stream
        // already ends on a byte boundary.
        if (m_bitCount > 0)
            put(0, 8 - m_bitCount); // pads the last byte and moves it out
        flush();
        // Read again because the last flush can itself fail, on the output or on the limit.
        return m_failure;
    }

    qint64 total() const { return m_total; }

private:
    struct Block {
        QByteArray stream; // the piece compressed alone
        qint64 firstBit = 0, endBit = 0;
        quint32 crc = 0;
        bool ok = false;
    };

    // Reads up to 32 bits, highest bit first, as bzip2 packs them. Bit 10 lies in byte 1 and is
    // brought down by a shift of 5.
    static quint32 bits(const QByteArray &s, qint64 at, int count)
    {
        quint32 v = 0;
        for (int i = 0; i < count; ++i, ++at)
            v = (v << 1) | ((quint8(s[qsizetype(at >> 3)]) >> (7 - (at & 7))) & 1u);
        return v;
    }

    // Runs on a worker thread and touches only its own piece. Any failure, including a result that
    // is not recognised as exactly one block, comes back as ok == false.
    static Block compress(std::string piece)
    {
        Block b;
        // Room for incompressible input: 1% plus 600 bytes, and one more because the division
        // rounds down. A full piece of 700,000 bytes gets 707,601. After the call, room holds the
        // length really used.
        unsigned room = unsigned(piece.size() + piece.size() / 100 + 601);
        b.stream = QByteArray(qsizetype(room), Qt::Uninitialized);
        if (BZip2Memory::compress(b.stream.data(), &room, piece.data(), unsigned(piece.size()), 9) != BZ_OK)
            return b;
        b.stream.truncate(qsizetype(room));
        const qint64 length = qint64(b.stream.size()) * 8;
        // Header 32 bits, block magic 48, block CRC 32, ..., end magic 48, combined CRC 32, 0-7 pad bits.
        if (length < 32 + 48 + 32 + 80 || bits(b.stream, 32, 24) != 0x314159u || bits(b.stream, 56, 24) != 0x265359u)
            return b;
        b.crc = bits(b.stream, 80, 32);
        // The end magic can start at any bit, and the padding length is not stored, so all eight
        // are tried. With a length of 8000 bits and 3 pad bits, end is 7997 and the magic starts
        // at 7917.
        for (int pad = 0; pad < 8; ++pad) {
            const qint64 end = length - pad;
            // With one block the combined CRC is the block's own; two blocks would not match.
            if (bits(b.stream, end - 80, 24) == 0x177245u && bits(b.stream, end - 56, 24) == 0x385090u
                && bits(b.stream, end - 32, 32) == b.crc) {
                // The range keeps the block's magic and CRC but leaves out the stream header and
                // trailer, which the joined stream has only once.
                b.firstBit = 32;
                b.endBit = end - 80;
                b.ok = true;
                break;
            }
        }
        return b;
    }

    void submit()
    {
        // Waiting for the oldest block when enough are running bounds the memory held in pieces
        // and slows the generator to the pace of the compression.
        if (m_running.size() >= m_parallel)
            takeOldest();
        if (m_failure)
            return;
        // The text moves into the task and leaves m_piece empty for the next piece, so no data is
        // shared between threads.
        m_running.push_back(std::async(std::launch::async, compress, std::exchange(m_piece, {})));
        m_piece.reserve(kPieceBytes);
    }

    // Blocks until the oldest piece is compressed, then appends its bits. Taking from the front
    // keeps the blocks in text order, whichever task finishes first.
    void takeOldest()
    {
        Block b = m_running.front().get();
        m_running.pop_front();
        if (!b.ok) {
            m_failure = WriterError::compression();
            return;
        }
        // Rotates left by one bit, then mixes in the block's CRC: 0x80000001 becomes 0x00000003
        // before the XOR. The order of blocks therefore matters.
        m_combined = ((m_combined << 1) | (m_combined >> 31)) ^ b.crc;
        qint64 at = b.firstBit;
        const char *data = b.stream.constData();
        // Whole bytes go in eight bits at a time once the source is at a byte boundary.
        while (at < b.endBit && (at & 7) != 0) {
            put(bits(b.stream, at, 1), 1);
            ++at;
        }
        for (; at + 8 <= b.endBit && !m_failure; at += 8)
            put(quint8(data[at >> 3]), 8);
        // The last 0 to 7 bits; the next block then starts in the middle of an output byte.
        for (; at < b.endBit; ++at)
            put(bits(b.stream, at, 1), 1);
    }

    // Appends the low count bits of value, at most 32. Fewer than 8 bits wait between calls, so 39
    // at most are pending and fit the accumulator. With 4 waiting, 32 more give four bytes and
    // leave 4. Bits already written stay above and are cut off by the cast to char.
    void put(quint32 value, int count)
    {
        m_accumulator = (m_accumulator << count) | (quint64(value) & ((quint64(1) << count) - 1));
        m_bitCount += count;
        while (m_bitCount >= 8) {
            m_bitCount -= 8;
            m_bytes.push_back(char(m_accumulator >> m_bitCount));
        }
        if (m_bytes.size() >= kOutputBuffer)
            flush();
    }

    void flush()
    {
        if (m_bytes.empty() || m_failure)
            return;
        // The limit is compared after the bytes are handed over, so the output may already hold
        // more than the limit when tooLarge is reported. A total equal to the limit passes.
        m_total += qint64(m_bytes.size());
        if (!m_output(m_bytes.data(), m_bytes.size()))
            m_failure = WriterError::output();
        else if (m_total > m_limit)
            m_failure = WriterError::tooLarge();
        m_bytes.clear();
    }

    Output m_output;
    qint64 m_limit;
    std::size_t m_parallel = 1;
    std::string m_piece;
    // Oldest piece at the front; at most m_parallel entries.
    std::deque<std::future<Block>> m_running;
    std::string m_bytes;
    quint64 m_accumulator = 0;
    int m_bitCount = 0;
    quint32 m_combined = 0;
    qint64 m_total = 0;
    std::optional<WriterError> m_failure;
};

Result<QByteArray, WriterError> xmlBytes(const std::vector<DCFileListWriter::Directory> &directories,
                                         const QString &cid, const QString &generator)
{
    std::string text;
    if (auto error = write(directories, cid, generator, [&](const std::string &piece) {
            text += piece;
            return true;
        }))
        return Result<QByteArray, WriterError>::failure(*error);
    return Result<QByteArray, WriterError>(QByteArray(text.data(), qsizetype(text.size())));
}
}

Result<qint64, WriterError> DCFileListWriter::writeCompressed(const std::vector<Directory> &directories,
                                                              const QString &cid, const QString &generator, int fd,
                                                              qint64 limit)
{
    using R = Result<qint64, WriterError>;
    // The text is cut into pieces that bzip2 compresses on several threads while this one goes
    // on generating; the blocks are joined in order into one stream as they come back.
    BlockStream stream([fd](const char *data, std::size_t size) {
        // write() may take only part of the data, so the loop continues from what was accepted,
        // and a call interrupted by a signal is repeated.
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += std::size_t(n);
        }
        return true;
    }, limit);
    const auto validation = write(directories, cid, generator, [&](const std::string &piece) {
        return stream.add(piece);
    });
    if (validation)
        return R::failure(*validation);
    // Needed even though write() reported nothing: a failed stream only makes the generator stop
    // early, and the last blocks are still to be joined.
    if (auto failure = stream.finish())
        return R::failure(*failure);
    return R(stream.total());
}

Result<QByteArray, WriterError> DCFileListWriter::xml(const std::vector<Directory> &directories, const QString &cid,
                                                      const QString &generator)
{
    return xmlBytes(directories, cid, generator);
}

Result<QByteArray, WriterError> DCFileListWriter::xml(const QString &rootName, const std::vector<Entry> &entries,
                                                      const QString &cid, const QString &generator)
{
    return xmlBytes({Directory(rootName, entries)}, cid, generator);
}

Result<QByteArray, WriterError> DCFileListWriter::compressed(const std::vector<Directory> &directories,
                                                             const QString &cid, const QString &generator)
{
    auto text = xml(directories, cid, generator);
    if (!text)
        return text;
    return bzip2(text.value());
}

Result<QByteArray, WriterError> DCFileListWriter::compressed(const QString &rootName,
                                                             const std::vector<Entry> &entries, const QString &cid,
                                                             const QString &generator)
{
    auto text = xml(rootName, entries, cid, generator);
    if (!text)
        return text;
    return bzip2(text.value());
}

Result<QByteArray, WriterError> DCFileListWriter::bzip2(const QByteArray &bytes)
{
    using R = Result<QByteArray, WriterError>;
    QByteArray out;
    BlockStream stream([&out](const char *data, std::size_t size) {
        out.append(data, qsizetype(size));
        return true;
    }, std::numeric_limits<qint64>::max());
    // finish() is called here for the reason add() failed and to wait for running tasks. The
    // output lambda accepts everything and the limit is the largest qint64, so the cause is a
    // block that did not compress.
    if (!stream.add(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        return R::failure(stream.finish().value_or(WriterError::compression()));
    if (auto failure = stream.finish())
        return R::failure(*failure);
    return R(std::move(out));
}
