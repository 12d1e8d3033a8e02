#pragma once
// The one translation point from the hub helper's English status and refusal texts to
// interface texts. A text the table does not know is shown exactly as the helper wrote it.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

#include <optional>

class HubHelperText {
public:
    // The interface message for a helper text; an unknown text renders as itself.
    static LocalizedMessage message(const QString &helperText);
    // The helper text in the current interface language.
    static QString display(const QString &helperText);
    // The reason worth showing for a redirect, or nothing when the text is empty or generic.
    static std::optional<QString> redirectReason(const QString &text);
    // Whether the table translates this exact text.
    static bool isKnown(const QString &helperText);
};
