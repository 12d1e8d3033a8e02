#pragma once
// The centred notice that lies over an empty table or stands in for a missing list: an icon, a
// title, an optional description and a row of buttons. Only the buttons take clicks.
#include <QWidget>

#include <functional>

class QLabel;
class QHBoxLayout;

class SharingPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit SharingPlaceholder(QWidget *parent = nullptr);
    void show(const QString &icon, const QString &title, const QString &description);
    void clearButtons();
    // A push button, or one drawn as a link.
    QWidget *addButton(const QString &title, const QString &objectName, bool link, std::function<void()> action);
    QString title() const;
    QString description() const;

private:
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_description;
    QHBoxLayout *m_buttons;
};

// Keeps `placeholder` centred over `view`'s viewport.
void overlayPlaceholder(QWidget *view, SharingPlaceholder *placeholder);
