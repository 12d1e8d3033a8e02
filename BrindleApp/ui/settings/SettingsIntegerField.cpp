/*
 * Holds a typed draft against a value that lives elsewhere, read through m_get and written through
 * m_set. Return, loss of focus and hiding all end in commit(), which stores a draft that parses
 * within the bounds and then shows the stored value again. Only Return and an ordinary loss of
 * focus may raise the alert.
 */
#include "BrindleApp/ui/settings/SettingsIntegerField.h"

#include "BrindleApp/settings/SettingsIntegerText.h"
#include "BrindleApp/ui/app/PendingEdits.h"

#include <QMessageBox>

SettingsIntegerField::SettingsIntegerField(const QString &title, qint64 lower, qint64 upper, bool openUpwards, Getter get,
                                           Setter set, QWidget *parent)
    : QLineEdit(parent), m_lower(lower), m_upper(upper), m_openUpwards(openUpwards), m_get(std::move(get)), m_set(std::move(set))
{
    setAccessibleName(title);
    setAlignment(Qt::AlignRight);
    setText(QString::number(m_get()));
    connect(this, &QLineEdit::returnPressed, this, [this] { commit(true); });
}

void SettingsIntegerField::refresh()
{
    if (!hasFocus())
        setText(QString::number(m_get()));
}

void SettingsIntegerField::commit(bool reportError)
{
    // The comparison is of text: an untouched field never calls the setter, while "007" over a
    // stored 7 still goes to the parser.
    const QString current = QString::number(m_get());
    if (text() == current)
        return;
    if (const auto v = SettingsIntegerText::parsed(text(), m_lower, m_upper)) {
        m_set(*v);
    } else if (reportError && !m_alert) {
        // m_alert is set before open() because the alert takes the focus, and focusOutEvent()
        // would otherwise commit again.
        m_alert = new QMessageBox(QMessageBox::Warning, SettingsIntegerText::alertTitle(),
                                  SettingsIntegerText::validationMessage(m_lower, m_upper, m_openUpwards), QMessageBox::Ok,
                                  window());
        m_alert->setObjectName(QStringLiteral("settings.invalidValue"));
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        m_alert->setWindowModality(Qt::WindowModal);
        connect(m_alert, &QMessageBox::finished, this, [this] {
            m_alert = nullptr;
            setFocus(Qt::OtherFocusReason);
        });
        m_alert->open();
    }
    // Read again after the setter, so the field shows what its owner kept; a refused draft is
    // replaced too.
    setText(QString::number(m_get()));
}

void SettingsIntegerField::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Focus moving to our own alert is not the user leaving the field; a window closing takes a
    // valid value and quietly drops an invalid one.
    if (!m_alert)
        commit(!PendingEdits::closing(this));
}

void SettingsIntegerField::hideEvent(QHideEvent *event)
{
    commit(false);
    QLineEdit::hideEvent(event);
}
