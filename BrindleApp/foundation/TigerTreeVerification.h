#pragma once
// A verified file: the root the helper computed (equal to the expected one) and the size.
#include "BrindleApp/foundation/TigerTreeRoot.h"

struct TigerTreeVerification {
    TigerTreeRoot root;
    qint64 size = 0;
    friend bool operator==(const TigerTreeVerification &, const TigerTreeVerification &) = default;
};
