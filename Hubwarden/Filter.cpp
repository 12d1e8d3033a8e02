/*
 * Holds the rules of a search: normalizeQuery tidies the text, validate checks the settings and
 * returns the wire code, and accepts tests a single answer against them. validate belongs before
 * accepts, because accepts reports no error and applies no size limit for a mode it does not know.
 * Type names must match exactly, in lower case.
 */
#include "Hubwarden/Filter.h"

#include "Hubwarden/Checks.h"
#include "Hubwarden/Invalid.h"
#include "Hubwarden/WireText.h"

namespace hubbrowser {

std::uint32_t Filter::wireType() const
{
    if (type == "any")
        return 1;
    if (type == "audio")
        return 2;
    if (type == "archives")
        return 3;
    if (type == "documents")
        return 4;
    if (type == "images")
        return 6;
    if (type == "video")
        return 7;
    if (type == "directory")
        return 8;
    if (type == "tth")
        return 9;
    throw Invalid("Unsupported search type");
}

std::uint32_t Filter::validate() const
{
    const std::uint32_t code = wireType();
    require(sizeMode == "any" || sizeMode == "atLeast" || sizeMode == "atMost", "Unsupported size mode");
    // A size of exactly 2^43 passes. Mode any ignores the size, so a non-zero one is refused.
    require(sizeBytes <= kMaxBytes && !(sizeMode == "any" && sizeBytes != 0), "Invalid search size");
    if (type == "tth")
        require(validTTH(query), "TTH must contain 39 uppercase base32 characters");
    return code;
}

std::string_view Filter::extensions(std::string_view type)
{
    if (type == "images")
        return " bmp gif jpg jpeg png tif tiff webp heic avif ";
    if (type == "video")
        return " avi mp4 mkv mov mpg mpeg m4v webm wmv flv ts ";
    if (type == "audio")
        return " mp3 flac wav ogg m4a aac wma opus ";
    if (type == "archives")
        return " zip rar 7z gz bz2 tar xz zst ";
    if (type == "documents")
        return " txt pdf doc docx odt rtf epub xls xlsx ppt pptx ";
    return {};
}

bool Filter::accepts(std::string_view path, std::uint64_t size, bool isDirectory, std::string_view tth,
                     std::uint32_t freeSlots) const
{
    if (onlyFree && freeSlots == 0)
        return false;
    // A directory counts as 0 bytes, so atLeast 1 drops it and any atMost limit keeps it.
    const std::uint64_t measured = isDirectory ? 0 : size;
    if ((sizeMode == "atLeast" && measured < sizeBytes) || (sizeMode == "atMost" && measured > sizeBytes))
        return false;
    // The root alone decides here; the path is not compared with the query.
    if (type == "tth")
        return !isDirectory && tth == query;
    if (type == "directory" && !isDirectory)
        return false;
    const std::string_view list = extensions(type);
    if (!list.empty()) {
        if (isDirectory)
            return false;
        const std::size_t dot = path.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == path.size())
            return false;
        const std::string extension = kestrix::WireText::toLower(path.substr(dot + 1));
        // The added blanks force a whole-word match: Song.MP3 gives mp3 and is found, while
        // song.mp gives mp, which occurs only inside longer words.
        if (extension.empty() || list.find(" " + extension + " ") == std::string_view::npos)
            return false;
    }
    const std::string lowerPath = kestrix::WireText::toLower(path);
    const std::string lowerQuery = kestrix::WireText::toLower(query);
    // Each word may occur anywhere in the path, folder names included, and in any order. An empty
    // query passes.
    for (const auto &word : split(lowerQuery, ' '))
        if (!word.empty() && lowerPath.find(word) == std::string::npos)
            return false;
    return true;
}

std::string normalizeQuery(std::string_view text)
{
    // The limit of 64 counts bytes before blanks are collapsed.
    require(!text.empty() && text.size() <= 64 && cleanUTF8(text) && text.find_first_of("$/?\\|") == std::string_view::npos,
            "Invalid search text");
    std::string out;
    for (char c : text) {
        // Drops leading and repeated blanks, so at most one is left at the end: "  red   car "
        // becomes "red car " here and "red car" below.
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    require(!out.empty(), "Search text is empty");
    return out;
}

}
