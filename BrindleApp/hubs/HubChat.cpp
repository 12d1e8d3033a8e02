#include "BrindleApp/hubs/HubChat.h"

#include "BrindleApp/hublink/HubNeighbourChecks.h"

// The helper link checks chat text by the same rules; one definition serves both.
Result<Unit, HubError> HubChat::validateText(const QString &text) { return hublink::validateChatText(text); }
