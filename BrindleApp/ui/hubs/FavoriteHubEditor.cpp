/*
 * Edits a copy of a hub favourite in a dialog and passes the result to a callback given by the
 * caller. The constructor fills the fields from the favourite and shows the address as read-only
 * text. save() copies the fields back, validates the address and the connection settings, and only
 * then calls the callback. A failure at any of these steps appears in the error line and leaves
 * the dialog open for another try.
 */
#include "BrindleApp/ui/hubs/FavoriteHubEditor.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/foundation/TrimBlanks.h"
#include "BrindleApp/hublink/HubAddress.h"
#include "BrindleApp/hublink/HubConnectionConfiguration.h"
#include "BrindleApp/hublink/HubScheme.h"
#include "BrindleApp/hubwindow/HubConnectionDraft.h"
#include "BrindleApp/ui/hubs/HubSheetParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FavoriteHubEditor::FavoriteHubEditor(const HubFavorite &favorite, const QStringList &groups, Save save, QWidget *parent)
    : QDialog(parent), m_favorite(favorite), m_save(std::move(save))
{
    setObjectName(QStringLiteral("hub.favorite.editor"));
    setWindowTitle(favorite.displayName());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    m_name = new QLineEdit(favorite.name, this);
    m_name->setObjectName(QStringLiteral("hub.favorite.name"));
    // The address shows through when the name is left empty.
    m_name->setPlaceholderText(favorite.address);
    form->addRow(L10n::tr(ru("Название:")), m_name);
    auto *address = new QLabel(favorite.address, this);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address->setForegroundRole(QPalette::PlaceholderText);
    form->addRow(L10n::tr(ru("Адрес:")), address);
    m_nickname = new QLineEdit(favorite.nickname, this);
    m_nickname->setObjectName(QStringLiteral("hub.favorite.nickname"));
    form->addRow(L10n::tr(ru("Ник:")), m_nickname);
    m_encoding = new QComboBox(this);
    m_encoding->setObjectName(QStringLiteral("hub.favorite.encoding"));
    for (HubTextEncoding e : allHubTextEncodings) {
        const QString label = e == HubTextEncoding::utf8          ? QStringLiteral("UTF-8")
                              : e == HubTextEncoding::windows1251 ? QStringLiteral("Windows-1251")
                                                                  : QStringLiteral("Windows-1252");
        m_encoding->addItem(label, rawValue(e));
    }
    // The stored text is turned into an encoding and back before the lookup, so a spelling that
    // matches no item's data still selects an entry.
    m_encoding->setCurrentIndex(m_encoding->findData(rawValue(HubConnectionDraft::encoding(favorite.encoding))));
    // The stored text changes only when the user picks a value (other texts read as UTF-8).
    connect(m_encoding, &QComboBox::activated, this,
            [this](int index) { m_favorite.encoding = m_encoding->itemData(index).toString(); });
    form->addRow(L10n::tr(ru("Кодировка:")), m_encoding);
    m_group = new QComboBox(this);
    m_group->setObjectName(QStringLiteral("hub.favorite.group"));
    // save() reads the item's data, not its label, so the translated "no group" entry is stored as
    // an empty string.
    m_group->addItem(L10n::tr(ru("Без группы")), QString());
    for (const QString &g : groups)
        m_group->addItem(g, g);
    // findData() gives -1 for a group missing from the list, and max(0, -1) turns that into row 0,
    // "no group".
    m_group->setCurrentIndex(std::max(0, m_group->findData(favorite.group)));
    form->addRow(L10n::tr(ru("Группа:")), m_group);
    m_note = new QLineEdit(favorite.description, this);
    m_note->setObjectName(QStringLiteral("hub.favorite.note"));
    m_note->setPlaceholderText(L10n::tr(ru("Только для вас")));
    form->addRow(L10n::tr(ru("Заметка:")), m_note);
    m_autoConnect = new QCheckBox(L10n::tr(ru("Подключать при запуске")), this);
    m_autoConnect->setObjectName(QStringLiteral("hub.favorite.autoConnect"));
    m_autoConnect->setChecked(favorite.autoConnect);
    form->addRow(QString(), m_autoConnect);
    column->addLayout(form);
    column->addWidget(HubSheetParts::note(
        L10n::tr(ru("Пароль хаба хранится в связке ключей: его запоминают, когда хаб спросит его при подключении.")),
        this));
    m_error = HubSheetParts::errorLine(this);
    column->addWidget(m_error);
    const auto buttons = HubSheetParts::buttons(this, L10n::tr(ru("Сохранить")));
    column->addLayout(buttons.row);
    connect(buttons.confirm, &QPushButton::clicked, this, &FavoriteHubEditor::save);
    setFixedWidth(440 + 48);
}

void FavoriteHubEditor::save()
{
    // Blanks and tabs around the name go at once, whatever happens next.
    const QString typed = m_name->text();
    const QString name = TrimBlanks::spacesAndTabs(typed).toString();
    m_name->setText(name);
    // The copy is updated before any check. A failed attempt leaves the typed values in it, but
    // they do not reach the callback, and the next attempt overwrites them.
    m_favorite.name = name;
    // Unlike the name, the nickname is taken as typed, so surrounding blanks reach the validation
    // below.
    m_favorite.nickname = m_nickname->text();
    m_favorite.group = m_group->currentData().toString();
    m_favorite.description = m_note->text();
    m_favorite.autoConnect = m_autoConnect->isChecked();

    // The address cannot be edited here, yet the stored one may still be invalid, so it is checked
    // before its scheme is used.
    const auto address = HubAddress::validating(m_favorite.address);
    if (!address.ok()) {
        HubSheetParts::showError(m_error, address.error().errorDescription());
        return;
    }
    // For an ADC address the check uses UTF-8 whatever the box shows. This affects only the
    // validation; the encoding stored in the favourite stays as it was.
    const HubTextEncoding encoding =
        isADC(address.value().scheme()) ? HubTextEncoding::utf8 : HubConnectionDraft::encoding(m_favorite.encoding);
    // This configuration is temporary: it is built only to learn whether the address, nickname and
    // encoding are acceptable together.
    const auto checked = HubConnectionConfiguration(address.value(), m_favorite.nickname, QString(), encoding).validated();
    if (!checked.ok()) {
        HubSheetParts::showError(m_error, checked.error().errorDescription());
        return;
    }
    // An empty callback counts as success, so the dialog then simply closes. Otherwise the
    // callback may refuse, and its message is shown like a validation error.
    const auto saved = m_save ? m_save(m_favorite) : Result<Unit, QString>(Unit{});
    if (!saved.ok()) {
        HubSheetParts::showError(m_error, saved.error());
        return;
    }
    accept();
}
