#pragma once
// What reading a remembered password from the keyring gave: the password, or none when the keyring
// answered that it holds no such item; a failure (the keyring's own text) when it gave no answer
// (an error, a locked keyring, a dismissed prompt).
#include "BrindleApp/platform/Result.h"

#include <QString>

#include <optional>

using SavedPasswordRead = Result<std::optional<QString>, QString>;
