#pragma once
// The quick road through a file list's XML: a strict scanner for exactly the shapes file lists
// are written in (an optional byte order mark and XML declaration, then FileListing, Directory
// and File elements or any other plainly named element, quoted attributes with the five
// predefined entities and character references, white space between tags). It hands the
// elements to the same DCFileListXMLDelegate expat would, checking UTF-8 and well-formedness
// of everything it accepts on the way.
//
// It never refuses a list itself: the moment it meets anything it does not know for certain
// (comments, document types, CDATA, processing instructions, control characters, a malformed
// or unfinished construct, a tag longer than kTagMax) or the delegate fails the list, it gives
// up, and the caller reads the whole list again from its first byte through expat, whose answer
// is authoritative. For every text it accepts, the list is the one the expat road makes.
//
// Bytes may arrive in slices of any size: a token cut by a slice boundary waits in a small
// carry buffer until the rest of it comes.
#include "BrindleApp/platform/Result.h"
#include "QueueCore/DCFileList.h"
#include "QueueCore/DCFileListError.h"
#include "QueueCore/DCFileListLimits.h"
#include "QueueCore/DCFileListXMLDelegate.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class DCFileListScanner {
public:
    // A tag, or the declaration, longer than this is left to the expat road (which bounds
    // markup tokens itself, far above this).
    static constexpr std::size_t kTagMax = 65'536;

    DCFileListScanner(const DCFileListLimits &limits, std::stop_token stop = {});
    DCFileListScanner(const DCFileListScanner &) = delete;
    DCFileListScanner &operator=(const DCFileListScanner &) = delete;

    // Follows n more bytes of the text; false once the scanner has given up (later calls then
    // do nothing). An allocation failure throws std::bad_alloc.
    bool feed(const char *data, std::size_t n);
    bool gaveUp() const { return m_gaveUp; }

    // At the end of the text: the list (or "cancelled" when the read was stopped), or nothing
    // when the expat road has to read the text. Call once.
    std::optional<Result<DCFileList, DCFileListError>> finish();

private:
    std::size_t scan(const char *p, std::size_t n);
    // One token starting at p[0] == '<': its length once whole, 0 while it may still go on.
    std::size_t tag(const char *p, std::size_t n);
    std::size_t declaration(const char *p, std::size_t n);
    std::size_t startTag(const char *p, std::size_t n);
    std::size_t endTag(const char *p, std::size_t n);
    // Decodes one attribute value into m_scratch, NUL-terminated; false after giving up.
    bool appendValue(const char *p, std::size_t n);
    void giveUp() { m_gaveUp = true; }
    bool delegateFailed() const { return m_delegate.failure() || m_delegate.memoryExhausted(); }

    std::stop_token m_stop;
    DCFileListXMLDelegate m_delegate;
    std::string m_carry;
    std::string m_scratch;                    // element name and attributes of the current tag
    std::vector<std::uint32_t> m_offsets;     // where each of them starts in m_scratch
    std::vector<std::uint32_t> m_lengths;     // their lengths
    std::vector<const char *> m_attributes;   // as the delegate takes them
    std::string m_openNames;                  // names of the open elements, back to back
    std::vector<std::uint32_t> m_openStarts;  // where each starts in m_openNames
    bool m_gaveUp = false;
    bool m_atStart = true;        // nothing seen yet: a byte order mark may come
    bool m_declarationAllowed = false;
    bool m_rootSeen = false;
    bool m_rootClosed = false;
};
