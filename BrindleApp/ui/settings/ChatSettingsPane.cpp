/*
 * Edits the ignored nicknames and hidden phrases directly in the chat filter store, with no
 * separate apply step. Each add or remove handler changes the store and then calls refresh, which
 * refills both lists and the status line from it. The widgets therefore hold nothing of their own
 * but the typed text and the selection. Changes the store announces itself arrive through the same
 * refresh.
 */
#include "BrindleApp/ui/settings/ChatSettingsPane.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubs/ChatFilterStore.h"
#include "BrindleApp/settings/SettingsTexts.h"
#include "BrindleApp/ui/settings/EditableList.h"
#include "BrindleApp/ui/settings/SettingsPaneLayout.h"

#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

ChatSettingsPane::ChatSettingsPane(ChatFilterStore &filter, QWidget *parent) : QWidget(parent), m_filter(filter)
{
    auto *form = new SettingsForm;
    auto *ignored = form->addRow(L10n::tr(ru("Игнорировать ники:")));
    m_ignored = new EditableList(L10n::tr(ru("Ник")), QStringLiteral("chat.ignored"), 100, this);
    ignored->addWidget(m_ignored);
    ignored->addWidget(new SettingsNote(L10n::tr(
        ru("Сообщения этих пользователей скрываются на всех хабах и не сохраняются в журналах. Передачи файлов продолжаются."))));
    auto *phrases = form->addRow(L10n::tr(ru("Фильтр сообщений:")));
    m_phrases = new EditableList(L10n::tr(ru("Фраза")), QStringLiteral("chat.phrases"), 100, this);
    phrases->addWidget(m_phrases);
    phrases->addWidget(new SettingsNote(L10n::tr(ru("Сообщения с любой из этих фраз скрываются. Регистр букв не учитывается."))));
    m_status = new SettingsNote;
    m_status->setObjectName(QStringLiteral("chat.filter.status"));
    phrases->addWidget(m_status);

    connect(m_ignored, &EditableList::addRequested, this, [this](const QString &text) {
        // The store takes a list, so the single nickname is wrapped in one. The field is emptied
        // whatever the store made of it, unlike the phrase field below.
        m_filter.ignore({text});
        m_ignored->field()->clear();
        refresh();
    });
    connect(m_ignored, &EditableList::removeRequested, this, [this] {
        // The selection is copied before it is cleared; read afterwards it would be empty and
        // nothing would be removed.
        const QSet<QString> chosen = m_ignored->selection();
        m_ignored->list()->clearSelection();
        m_filter.unignore(QStringList(chosen.begin(), chosen.end()));
        refresh();
    });
    connect(m_phrases, &EditableList::addRequested, this, [this](const QString &text) {
        // A refused phrase stays in the field to be corrected.
        if (m_filter.addPhrase(text))
            m_phrases->field()->clear();
        refresh();
    });
    connect(m_phrases, &EditableList::removeRequested, this, [this] {
        const QSet<QString> chosen = m_phrases->selection();
        m_phrases->list()->clearSelection();
        // Takes the set as it is, where unignore above needs a list.
        m_filter.removePhrases(chosen);
        refresh();
    });
    // The store announces a change before making it: read it once the change is made.
    connect(&m_filter, &ChatFilterStore::aboutToChange, this, &ChatSettingsPane::refresh, Qt::QueuedConnection);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsPaneLayout(form, this), 0, Qt::AlignHCenter);
    // First fill; both lists and the status note must exist by now.
    refresh();
}

void ChatSettingsPane::refresh()
{
    m_ignored->setValues(m_filter.ignored());
    m_phrases->setValues(m_filter.phrases());
    // The field is declared as a QLabel, but the constructor puts a SettingsNote in it, which is
    // what makes this cast valid.
    static_cast<SettingsNote *>(m_status)
        ->setNote(SettingsTexts::chatSummary(m_filter.error(), m_filter.hidden()),
                  m_filter.error() ? SettingsLayout::Tone::red : SettingsLayout::Tone::secondary);
}
