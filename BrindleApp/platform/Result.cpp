#include "BrindleApp/platform/Result.h"
