#pragma once
// What the "Копировать" menu of the hub user table can put on the clipboard about users.
#include "BrindleApp/hublink/HubUserPage.h"

#include <QList>
#include <QString>

#include <vector>

enum class UserCopyField { nick, share, description, tag, email, all };

namespace UserCopyFields {
const QList<UserCopyField> &allCases();
QString title(UserCopyField field);
// The field's text for one user; empty when the user has none (a share of 0 or less included).
QString text(UserCopyField field, const HubUser &user);
// The non-empty texts of every user in order: blocks of `all` apart by an empty line, other
// fields one per line.
QString text(UserCopyField field, const std::vector<HubUser> &users);
// "1,5 ГБ (1 500 000 000 байт)": the size and the exact count with the declined word.
QString shareText(qint64 share);
}
