#pragma once
// Receives the XML parser's events for one file list and builds its nodes under the strict
// element rules: every limit is tested before the element is used, names must be single safe
// path components, duplicates never reach the list, numbers and hashes must have their exact
// form. The first failure wins and stops the parser; later events change nothing.
#include "QueueCore/DCFileList.h"
#include "QueueCore/DCFileListError.h"
#include "QueueCore/DCFileListLimits.h"
#include "QueueCore/PageReserve.h"
#include "QueueCore/SeededByteHash.h"

#include <expat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

class DCFileListXMLDelegate {
public:
    DCFileListXMLDelegate(const DCFileListLimits &limits, std::stop_token stop = {});
    DCFileListXMLDelegate(const DCFileListXMLDelegate &) = delete;
    DCFileListXMLDelegate &operator=(const DCFileListXMLDelegate &) = delete;

    // Installs this delegate's handlers on the parser; the parser must outlive the parse only.
    void attach(XML_Parser parser);

    void startElement(const char *name, const char **attributes);
    void endElement();
    void characters();
    void cdata();
    void processingInstruction();
    void declaration(); // a document type or entity declaration that reached the parser
    // An allocation failed inside one of the handlers above: the handlers run inside the
    // parser's C code, which an exception must not cross, so they stop the parse and note it.
    void noteMemoryExhausted() noexcept;

    const std::optional<DCFileListError> &failure() const { return m_failure; }
    bool memoryExhausted() const { return m_memoryExhausted; }
    bool completed() const { return m_completed; }
    qint64 nodeCount() const { return m_list.nodeCount(); }
    // The finished list; call once, after a successful parse.
    DCFileList takeList();

    // The name rule: not empty, not "." or "..", at most limit bytes, no control characters,
    // separators, C1 controls or line/paragraph separators.
    static bool isEntryName(std::string_view name, qint64 limit);

private:
    struct Slot {
        std::uint32_t hash;
        std::int32_t idPlusOne; // 0: empty
    };
    struct NameSet {
        std::vector<Slot> table;
        std::size_t count = 0;
    };

    // The attributes a folder or file element may carry, found in one pass (the parser refuses
    // an element naming one attribute twice); absent ones are null.
    struct EntryAttributes {
        const char *name = nullptr;
        std::size_t nameLength = 0;
        const char *size = nullptr;
        const char *tth = nullptr;
        const char *incomplete = nullptr;
        const char *video = nullptr;      // MV
        const char *audio = nullptr;      // MA
        const char *resolution = nullptr; // WH
        const char *bitrate = nullptr;    // BR
        const char *seconds = nullptr;    // TS
    };

    void fail(DCFileListError error);
    void rootRule(const char *name, const char **attributes);
    void entryRule(bool isDirectory, const EntryAttributes &attributes);
    bool nameSetContains(NameSet &set, std::string_view name, std::uint32_t hash) const;
    void nameSetInsert(NameSet &set, std::uint32_t hash, std::int32_t id);
    void resetNameSet(NameSet &set);

    std::optional<QString> validatedBase(const char *value);
    // Whether a hash is there (nullptr is none), false after failing the list for a malformed
    // one; its five-bit digits go to `packed`.
    std::optional<bool> validatedHash(const char *value, const char *label, std::uint8_t *packed);
    std::optional<qint64> validatedSize(const char *value);
    std::optional<bool> flag(const char *value);
    std::int32_t media(const EntryAttributes &attributes);

    DCFileListLimits m_limits;
    qint64 m_entryCap;
    std::stop_token m_stop;
    XML_Parser m_parser = nullptr;
    // Pages of node records and names made ready on another thread once the list is large.
    std::unique_ptr<PageReserve> m_reserve;
    DCFileList m_list;
    std::optional<DCFileListError> m_failure;
    bool m_memoryExhausted = false;
    bool m_completed = false;
    std::vector<std::int32_t> m_stack;
    std::vector<qint64> m_pathLengths;
    std::vector<NameSet> m_childNames; // one per open level, reused as levels open and close
    qint64 m_skipping = 0; // open elements being ignored; they count towards the depth limit too
    SeededByteHash m_hash;
};
