#include "QueueCore/DCFileListWriter.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace {
using WriterError = DCFileListWriter::WriterError;
constexpr std::size_t kFlushAt = 1'048'576;
constexpr std::size_t kPendingCapacity = 1'052'672;
constexpr std::size_t kOutputBuffer = 1'048'576;
constexpr qsizetype kMaxNameBytes = 1024;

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
        utf8Bytes += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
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
    char buffer[24];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

struct Folder;
struct FileItem {
    const std::string *name;
    qint64 size;
    char tth[39];
    const DCFileListMedia *media;
};
struct Folder {
    // One namespace for files and subfolders: the value is the position in `folders`, or
    // (position in `files`) | kIsFile.
    static constexpr std::uint32_t kIsFile = 0x8000'0000u;
    std::unordered_map<std::string, std::uint32_t> index;
    std::vector<std::pair<const std::string *, std::unique_ptr<Folder>>> folders;
    std::vector<FileItem> files;

    Folder &child(const std::string &key)
    {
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
    if (!m || !(m->seconds > 0 || m->bitrate > 0 || !m->resolution.isEmpty() || !m->video.isEmpty()
                || !m->audio.isEmpty()))
        return out;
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

bool writeFolder(const Folder &folder, const Sink &sink, std::string &line)
{
    std::vector<const std::pair<const std::string *, std::unique_ptr<Folder>> *> subfolders;
    subfolders.reserve(folder.folders.size());
    for (const auto &f : folder.folders)
        subfolders.push_back(&f);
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
        if (root.index.contains(rootKey))
            return WriterError::duplicate(directory.name);
        Folder &top = root.child(rootKey);
        // Entries of one folder usually come together: the folders of the previous entry's path
        // are remembered, so a repeated prefix is neither checked nor looked up again. A folder
        // stays a folder once made (a later file of that name is refused), so this is exact.
        std::vector<std::pair<QString, Folder *>> previous;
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
                const auto found = at->index.find(key);
                if (found != at->index.end() && (found->second & Folder::kIsFile))
                    return WriterError::duplicate(component);
                at = &at->child(key);
                previous.resize(std::size_t(i));
                previous.emplace_back(component, at);
            }
            if (previous.size() > std::size_t(entry.components.size() - 1))
                previous.resize(std::size_t(entry.components.size() - 1));
            const QString &fileName = entry.components.back();
            if (!isValidName(fileName))
                return WriterError::invalidName(fileName);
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
    // The text is generated on this thread while a second thread compresses and writes the
    // previous megabyte, so writing costs little more than the compression itself. The bytes
    // are the same as compressing in one go: bzip2's output does not depend on how its input
    // was handed over.
    bz_stream stream{};
    std::unique_ptr<char[]> out;
    qint64 total = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::string pending, handed;
    bool working = false, finishing = false, quit = false;
    std::optional<WriterError> failure;
    std::thread compressor;

    // Runs the compressor over `input` until it is consumed (or, finishing, until the stream
    // ends), writing each run's output in full before the next run.
    auto compress = [&](std::string &input, int action) -> std::optional<WriterError> {
        stream.next_in = input.data();
        stream.avail_in = unsigned(input.size());
        for (;;) {
            stream.next_out = out.get();
            stream.avail_out = unsigned(kOutputBuffer);
            const int rc = BZ2_bzCompress(&stream, action);
            if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END)
                return WriterError::compression();
            const std::size_t produced = kOutputBuffer - stream.avail_out;
            for (std::size_t done = 0; done < produced;) {
                const ssize_t n = ::write(fd, out.get() + done, produced - done);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return WriterError::output();
                }
                done += std::size_t(n);
            }
            total += qint64(produced);
            if (total > limit)
                return WriterError::tooLarge();
            if (action == BZ_RUN ? stream.avail_in == 0 : rc == BZ_STREAM_END)
                break;
        }
        input.clear();
        return std::nullopt;
    };

    auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return working || finishing || quit; });
            if (quit && !working && !finishing)
                return;
            const bool last = finishing && !working;
            lock.unlock();
            auto error = compress(handed, last ? BZ_FINISH : BZ_RUN);
            lock.lock();
            if (error && !failure)
                failure = std::move(error);
            working = false;
            if (last || failure) {
                finishing = false;
                quit = true;
                changed.notify_all();
                return;
            }
            changed.notify_all();
        }
    };

    auto handOver = [&](bool last) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !working || failure.has_value(); });
        if (failure || quit)
            return false;
        std::swap(pending, handed);
        if (last)
            finishing = true;
        else
            working = true;
        changed.notify_all();
        if (last)
            changed.wait(lock, [&] { return quit; });
        return true;
    };

    // However this function is left, the compressing thread is stopped and joined and the
    // stream ended; `streamStarted` tells whether there is a stream to end.
    bool streamStarted = false;
    struct Stop {
        std::thread &thread;
        std::mutex &mutex;
        std::condition_variable &changed;
        bool &quit;
        bz_stream &stream;
        bool &started;
        ~Stop()
        {
            {
                std::lock_guard lock(mutex);
                quit = true;
                changed.notify_all();
            }
            if (thread.joinable())
                thread.join();
            if (started)
                BZ2_bzCompressEnd(&stream);
        }
    } stop{compressor, mutex, changed, quit, stream, streamStarted};

    const auto validation = write(directories, cid, generator, [&](const std::string &piece) {
        if (!compressor.joinable()) {
            if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) {
                failure = WriterError::compression();
                return false;
            }
            streamStarted = true;
            out = std::make_unique_for_overwrite<char[]>(kOutputBuffer);
            pending.reserve(kPendingCapacity);
            handed.reserve(kPendingCapacity);
            compressor = std::thread(work);
        }
        pending += piece;
        return pending.size() < kFlushAt || handOver(false);
    });
    // The compressing thread may have failed meanwhile; handOver looks at that under the lock.
    if (compressor.joinable() && !validation)
        handOver(true);
    if (compressor.joinable()) {
        {
            std::lock_guard lock(mutex);
            quit = true;
            changed.notify_all();
        }
        compressor.join();
    }
    if (validation)
        return R::failure(*validation);
    if (failure)
        return R::failure(*failure);
    return R(total);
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
    const auto n = std::uint64_t(bytes.size());
    if (n > UINT_MAX)
        return R::failure(WriterError::compression());
    const std::uint64_t room = std::min<std::uint64_t>(n + n / 100 + 601, UINT_MAX);
    QByteArray out(qsizetype(room), Qt::Uninitialized);
    unsigned length = unsigned(room);
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(bytes.constData()), unsigned(n), 9, 0, 0)
        != BZ_OK)
        return R::failure(WriterError::compression());
    out.truncate(qsizetype(length));
    return R(std::move(out));
}
