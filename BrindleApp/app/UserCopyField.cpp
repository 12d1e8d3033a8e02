/*
 * Produces the clipboard text for one user or several, along with the menu titles of the fields.
 * The version for several users calls the one for a single user and joins the results, so an empty
 * text means "nothing to copy" in both. Sizes go through shareText(), which is empty for a share
 * below 1.
 */
#include "BrindleApp/app/UserCopyField.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/FileSize.h"

const QList<UserCopyField> &UserCopyFields::allCases()
{
    static const QList<UserCopyField> all{UserCopyField::nick, UserCopyField::share, UserCopyField::description,
                                          UserCopyField::tag,  UserCopyField::email, UserCopyField::all};
    return all;
}

QString UserCopyFields::title(UserCopyField field)
{
    switch (field) {
    case UserCopyField::nick: return L10n::tr(ru("Ник"));
    case UserCopyField::share: return L10n::tr(ru("Раздачу"));
    case UserCopyField::description: return L10n::tr(ru("Описание"));
    case UserCopyField::tag: return L10n::tr(ru("Тег"));
    case UserCopyField::email: return L10n::tr(ru("Почту"));
    // Leaves the switch for the return below it, which gives the title of the whole block.
    case UserCopyField::all: break;
    }
    return L10n::tr(ru("Всё о пользователе"));
}

QString UserCopyFields::shareText(qint64 share)
{
    if (share < 1)
        return {};
    // The rounded size comes first, then the exact count with digit grouping and the matching form
    // of the word for bytes.
    return FileSize::text(share, std::nullopt, L10n::locale()) + QStringLiteral(" (") + QLocale().toString(share) +
           QLatin1Char(' ') + FileSize::byteWord(share) + QLatin1Char(')');
}

QString UserCopyFields::text(UserCopyField field, const HubUser &user)
{
    switch (field) {
    case UserCopyField::nick: return user.nick;
    case UserCopyField::share: return shareText(user.share);
    case UserCopyField::description: return user.description;
    case UserCopyField::tag: return user.tag;
    case UserCopyField::email: return user.email;
    case UserCopyField::all: break;
    }
    // The labels are in the nominative ("Раздача"), unlike the menu titles, which follow
    // "Копировать" ("Раздачу"). The block also has the connection, which has no menu entry of its
    // own.
    const std::pair<QString, QString> pairs[] = {
        {L10n::tr(ru("Ник")), user.nick},         {L10n::tr(ru("Раздача")), shareText(user.share)},
        {L10n::tr(ru("Описание")), user.description}, {L10n::tr(ru("Тег")), user.tag},
        {L10n::tr(ru("Соединение")), user.connection}, {L10n::tr(ru("Почта")), user.email},
    };
    QStringList lines;
    for (const auto &[label, value] : pairs) {
        // An empty field loses its label as well. A user with no filled field yields an empty
        // text, which the version for several users leaves out.
        if (!value.isEmpty())
            lines.append(label + QStringLiteral(": ") + value);
    }
    return lines.join(QLatin1Char('\n'));
}

QString UserCopyFields::text(UserCopyField field, const std::vector<HubUser> &users)
{
    QStringList texts;
    for (const HubUser &user : users) {
        QString one = text(field, user);
        if (!one.isEmpty())
            texts.append(std::move(one));
    }
    // A block of all fields has line breaks inside it, so an empty line is needed to show where
    // the next user begins.
    return texts.join(field == UserCopyField::all ? QStringLiteral("\n\n") : QStringLiteral("\n"));
}
