#pragma once
// Errors of Tiger tree work.
#include "AppLocalization/LocalizedMessage.h"

enum class HashTreeError { foreignTree, malformed, unavailable, helperFailed };

LocalizedMessage userText(HashTreeError error);
