/*
 * Reads duration, resolution, codecs and bit rates from local media files through libavformat,
 * which is loaded on demand. read() first filters by size and extension, then obtains the function
 * table from libav(), opens the file, and fills a summary from its streams with the help of
 * codecCode() and describe(). Any failure on the way yields the empty summary, not an error. The
 * function table is the only library state shared between calls, and it is filled once.
 */
#include "BrindleApp/share/MediaReader.h"

#include "AppLocalization/L10n.h"

#include <QFile>

#include <cmath>
#include <dlfcn.h>
#include <type_traits>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace {
// Halves round away from zero: 90.5 becomes 91. The argument must be finite, which callers ensure.
qint64 roundHalfAway(double v) { return qint64(std::llround(v)); }

// libavformat and the hundred libraries it pulls in are loaded the first time a media file is
// examined, not when the program starts: linked in, they made every start of the application, and
// of every program that links the share, load 135 libraries and spend a tenth of a second of
// processor time on it.
struct Libav {
    // The types are taken from the headers through decltype, which needs no symbol at link time,
    // so calls are type-checked without linking the library.
    decltype(&avformat_alloc_context) allocContext = nullptr;
    decltype(&avformat_open_input) openInput = nullptr;
    decltype(&avformat_find_stream_info) findStreamInfo = nullptr;
    decltype(&avformat_close_input) closeInput = nullptr;
    decltype(&av_dict_set) dictSet = nullptr;
    decltype(&av_dict_free) dictFree = nullptr;
    // True only when every function was found; a partly filled table is never handed out.
    bool loaded = false;
};

// Null when the libraries cannot be loaded; they stay loaded until the program ends.
const Libav *libav()
{
    // Initialization of a local static runs once even with several threads calling, and a failed
    // attempt is remembered too: the libraries are not tried again during this run.
    static const Libav functions = [] {
        Libav f;
        // The versions the headers describe, so the structures read here are the library's own.
        void *format = ::dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW resolves all symbols at this point, so an incomplete library fails here and not
        // in the middle of a later call. RTLD_LOCAL keeps its symbols from being used to resolve
        // other libraries.
        void *util = ::dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!format || !util)
            return f;
        // The pointer type is deduced from the target, so a table entry and its cast cannot drift
        // apart; the name in the string still has to match the field by hand.
        auto find = [](void *library, const char *name, auto &into) {
            into = reinterpret_cast<std::remove_reference_t<decltype(into)>>(::dlsym(library, name));
            return into != nullptr;
        };
        decltype(&av_log_set_level) setLevel = nullptr;
        // The chain stops at the first missing function and leaves loaded false, which makes
        // libav() return null.
        f.loaded = find(format, "avformat_alloc_context", f.allocContext) &&
                   find(format, "avformat_open_input", f.openInput) &&
                   find(format, "avformat_find_stream_info", f.findStreamInfo) &&
                   find(format, "avformat_close_input", f.closeInput) && find(util, "av_dict_set", f.dictSet) &&
                   find(util, "av_dict_free", f.dictFree) && find(util, "av_log_set_level", setLevel);
        // Silences the library's own messages, which would otherwise go to standard error for
        // damaged files. The setting applies to the library as a whole, not to a single file.
        if (f.loaded)
            setLevel(AV_LOG_QUIET);
        return f;
    }();
    // The pointer refers to the static table and stays valid for as long as the program runs, so
    // callers neither copy nor free it.
    return functions.loaded ? &functions : nullptr;
}

// The containers a shared media file comes in; nothing that follows links to other files or
// to the network.
constexpr const char *kFormats = "mov,mp4,m4a,3gp,3g2,mj2,mp3,aac,aiff,wav,caf,flac,matroska,webm,avi,asf,mpeg,"
                                 "mpegts,mpegvideo,ogg,au";
}

// Entries are lower case and have no dot, the form examines() looks up. The set is built on the
// first call and then returned by reference.
const QSet<QString> &MediaReader::extensions()
{
    static const QSet<QString> set{
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),  QStringLiteral("m4a"),
        QStringLiteral("mp3"), QStringLiteral("aac"), QStringLiteral("aiff"), QStringLiteral("aif"),
        QStringLiteral("wav"), QStringLiteral("caf"), QStringLiteral("flac"), QStringLiteral("mkv"),
        QStringLiteral("avi"), QStringLiteral("wmv"), QStringLiteral("mpg"),  QStringLiteral("mpeg"),
        QStringLiteral("ts"),  QStringLiteral("m2ts"), QStringLiteral("ogg"), QStringLiteral("opus"),
        QStringLiteral("webm"), QStringLiteral("3gp"), QStringLiteral("au")};
    return set;
}

bool MediaReader::examines(const QString &path)
{
    // Restricts the search to the last path component, so a dot in a folder name is not mistaken
    // for an extension. Without a slash, lastIndexOf gives -1 and the whole string is used.
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    if (dot <= 0)
        return false;
    // Only the part after the last dot counts, in any letter case: "clip.old.MKV" is looked up as
    // "mkv", while ".mp3" was already turned away above because its dot is at position 0.
    return extensions().contains(last.mid(dot + 1).toLower());
}

QString MediaReader::codecCode(int codecId, quint32 containerTag)
{
    // The enumerators are compile-time constants from the header, so this needs no loaded library.
    // For the codecs listed, the container's tag is ignored and the same codec reads the same in
    // every container.
    switch (AVCodecID(codecId)) {
    case AV_CODEC_ID_H264: return QStringLiteral("avc1");
    case AV_CODEC_ID_HEVC: return QStringLiteral("hvc1");
    case AV_CODEC_ID_MPEG4: return QStringLiteral("mp4v");
    case AV_CODEC_ID_AV1: return QStringLiteral("av01");
    case AV_CODEC_ID_VP8: return QStringLiteral("vp08");
    case AV_CODEC_ID_VP9: return QStringLiteral("vp09");
    case AV_CODEC_ID_MPEG1VIDEO: return QStringLiteral("mp1v");
    case AV_CODEC_ID_MPEG2VIDEO: return QStringLiteral("mp2v");
    case AV_CODEC_ID_MJPEG: return QStringLiteral("jpeg");
    case AV_CODEC_ID_THEORA: return QStringLiteral("theo");
    case AV_CODEC_ID_WMV1: return QStringLiteral("WMV1");
    case AV_CODEC_ID_WMV2: return QStringLiteral("WMV2");
    case AV_CODEC_ID_WMV3: return QStringLiteral("WMV3");
    case AV_CODEC_ID_VC1: return QStringLiteral("WVC1");
    case AV_CODEC_ID_PRORES: return QStringLiteral("apcn");
    case AV_CODEC_ID_AAC: return QStringLiteral("mp4a");
    case AV_CODEC_ID_MP3: return QStringLiteral(".mp3");
    case AV_CODEC_ID_MP2: return QStringLiteral(".mp2");
    case AV_CODEC_ID_MP1: return QStringLiteral(".mp1");
    case AV_CODEC_ID_AC3: return QStringLiteral("ac-3");
    case AV_CODEC_ID_EAC3: return QStringLiteral("ec-3");
    case AV_CODEC_ID_ALAC: return QStringLiteral("alac");
    case AV_CODEC_ID_FLAC: return QStringLiteral("fLaC");
    case AV_CODEC_ID_OPUS: return QStringLiteral("opus");
    case AV_CODEC_ID_VORBIS: return QStringLiteral("vorb");
    case AV_CODEC_ID_WMAV1: return QStringLiteral("WMA1");
    case AV_CODEC_ID_WMAV2: return QStringLiteral("WMA2");
    case AV_CODEC_ID_AMR_NB: return QStringLiteral("samr");
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_U8:
        // Sample width, byte order and integer or float format are deliberately merged into one
        // code.
        return QStringLiteral("lpcm");
    case AV_CODEC_ID_PCM_MULAW: return QStringLiteral("ulaw");
    case AV_CODEC_ID_PCM_ALAW: return QStringLiteral("alaw");
    default:
        break;
    }
    // Otherwise the container's own code, its printable bytes from the most significant down.
    QByteArray code;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((containerTag >> shift) & 0xFF);
        if (c >= 0x20 && c <= 0x7E)
            code.append(c);
    }
    return QString::fromLatin1(code).trimmed();
}

QString MediaReader::describe(const QString &code, double bitsPerSecond)
{
    QStringList parts;
    if (!code.isEmpty())
        parts << code;
    // The finite check comes first because rounding an infinity or NaN to an integer has no
    // defined result. A rate of 128000 gives 128.
    const qint64 kbits = std::isfinite(bitsPerSecond) ? roundHalfAway(bitsPerSecond / 1000) : 0;
    // Rates that round to zero are left out: 499 bits per second disappears and 500 is shown as 1.
    // With no code either, the result is an empty string.
    if (kbits >= 1)
        parts << L10n::tr(ru("{0} кбит/с", kbits));
    return parts.join(QLatin1Char(' '));
}

MediaSummary MediaReader::read(const QString &file, qint64 size)
{
    MediaSummary summary = MediaSummary::empty();
    // Files under 128 × 1024 bytes or with an unlisted extension are turned away before libav(),
    // so they never cause the libraries to be loaded.
    if (size < 131072 || !examines(file))
        return summary;
    // This is the point at which the first suitable file triggers the loading.
    const Libav *av = libav();
    if (!av)
        return summary;

    AVFormatContext *context = av->allocContext();
    if (!context)
        return summary;
    AVDictionary *options = nullptr;
    // Limits the library to local files, so a container that refers to a network address cannot
    // make it open a connection.
    av->dictSet(&options, "protocol_whitelist", "file", 0);
    av->dictSet(&options, "format_whitelist", kFormats, 0);
    // The explicit "file:" prefix keeps a name containing a colon from being read as some other
    // protocol. The byte array must stay alive until the open call returns.
    const QByteArray url = "file:" + QFile::encodeName(file);
    // On return the dictionary holds the options that were not used, so it has to be freed after
    // success as well as after failure.
    if (av->openInput(&context, url.constData(), nullptr, &options) != 0) {
        av->dictFree(&options);
        return summary; // the context is freed by the failed open
    }
    av->dictFree(&options);
    // Some containers state their stream parameters only in the data, so packets are read here
    // before the streams are examined. From here on, every exit must close the context.
    if (av->findStreamInfo(context, nullptr) < 0) {
        av->closeInput(&context);
        return summary;
    }
    // The duration is in AV_TIME_BASE units, that is microseconds: 90500000 becomes 91 seconds. An
    // unknown duration leaves the summary's initial value.
    if (context->duration > 0 && context->duration != AV_NOPTS_VALUE)
        summary.seconds = roundHalfAway(double(context->duration) / AV_TIME_BASE);

    // Sums the known rates of all streams except cover pictures, including those that are neither
    // video nor audio.
    double total = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream *stream = context->streams[i];
        const AVCodecParameters *codec = stream->codecpar;
        // Cover pictures of audio files are stored as video streams; they are no video track.
        if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
            continue;
        // An unknown rate counts as 0, which adds nothing to the sum and makes describe() show the
        // code alone.
        const double rate = codec->bit_rate > 0 ? double(codec->bit_rate) : 0.0;
        total += rate;
        const QString code = codecCode(int(codec->codec_id), codec->codec_tag);
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (codec->width > 0 && codec->height > 0)
                summary.resolution = QString::number(codec->width) + QLatin1Char('x') + QString::number(codec->height);
            // The first track with a non-empty description wins; a later one is considered only
            // while this is still blank.
            if (summary.video.isEmpty())
                summary.video = describe(code, rate);
        } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO && summary.audio.isEmpty()) {
            summary.audio = describe(code, rate);
        }
    }
    // Containers without per-track rates (Matroska, Ogg) still know the file's overall rate.
    if (total <= 0 && context->bit_rate > 0)
        total = double(context->bit_rate);
    // With 2500000 and 128000 bits per second the sum gives 2628 kilobits, cut to the maximum if
    // it is larger. If no rate is known, the field keeps its initial value.
    if (total > 0)
        summary.bitrate = std::min<qint64>(roundHalfAway(total / 1000), MediaSummary::kMaximumBitrate);
    // The streams belong to the context and are gone after this call; everything kept in the
    // summary has been copied out by now.
    av->closeInput(&context);
    return summary;
}
