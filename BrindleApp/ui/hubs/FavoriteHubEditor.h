#pragma once
// The sheet that edits one favourite hub: shown name, nickname, encoding, group, note and
// connecting at launch. The address is shown, not edited; the record is checked the way a
// connection would use it before the save operation gets it.
#include "BrindleApp/hublink/HubFavorite.h"
#include "BrindleApp/platform/Result.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class FavoriteHubEditor : public QDialog {
    Q_OBJECT
public:
    using Save = std::function<Result<Unit, QString>(const HubFavorite &)>;

    FavoriteHubEditor(const HubFavorite &favorite, const QStringList &groups, Save save, QWidget *parent = nullptr);

    const HubFavorite &favorite() const { return m_favorite; }
    void save();

private:
    HubFavorite m_favorite;
    Save m_save;
    QLineEdit *m_name;
    QLineEdit *m_nickname;
    QComboBox *m_encoding;
    QComboBox *m_group;
    QLineEdit *m_note;
    QCheckBox *m_autoConnect;
    QLabel *m_error;
};
