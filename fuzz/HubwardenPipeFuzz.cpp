// Command pipe intake: framing, identifiers, every command's grammar and the replies.
#include "HubwardenFuzzProfile.h"

#include "Hubwarden/CommandPipe.h"
#include "Hubwarden/Invalid.h"

#include <fcntl.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static auto session = hubfuzz::makeSession(false, "windows1251");
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    hubfuzz::nextTurn(*session);
    hubbrowser::CommandPipe pipe(*session, sink);
    try {
        pipe.feed(reinterpret_cast<const char *>(data), size);
        pipe.finish();
    } catch (const hubbrowser::Invalid &) {
        // Fatal framing: the helper would stop here.
    }
    return 0;
}
