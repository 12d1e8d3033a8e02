#pragma once
// The connect-to-hub window: the address field with its history and inline completion, the
// favourite hubs with a filter, nickname, password and encoding, adding and removing favourites,
// clearing the history, and connecting. The typed password lives only in its field: it reaches
// the connect operation as an argument and is emptied on every way out of the window.
#include "BrindleApp/hublink/HubTextEncoding.h"
#include "BrindleApp/hubwindow/HubAddressFieldState.h"
#include "BrindleApp/platform/Result.h"

#include <QComboBox>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class HubBrowserStore;
class HubConnectionDraft;
class HubTableModel;
class NativeTableColumnLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QToolButton;
class UserDefaults;
struct HubFavorite;

// The address field: an editable combo box that tells the window when its list opens and closes,
// so that one Return never both picks an entry and submits.
class HubAddressComboBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void showPopup() override;
    void hidePopup() override;
signals:
    void popupShown();
    void popupHidden();
};

class HubConnectionWindow : public QWidget {
    Q_OBJECT
public:
    using ConnectThrough = std::function<Result<Unit, QString>(const QString &address, const QString &nickname,
                                                               const QString &password, HubTextEncoding encoding,
                                                               bool remember)>;
    using CanConnectAddress = std::function<bool(const QString &address)>;

    // Without `connectThrough` and `canConnectAddress` the store's own connect and rule apply.
    HubConnectionWindow(HubBrowserStore &store, HubConnectionDraft &draft, UserDefaults &defaults,
                        ConnectThrough connectThrough = {}, CanConnectAddress canConnectAddress = {},
                        QWidget *parent = nullptr);
    ~HubConnectionWindow() override;

    static QString helpText();
    // The favourites shown for the filter, in the table's order.
    const std::vector<HubFavorite> &shownFavorites() const { return m_shown; }
    bool connectRule() const;
    bool canSaveFavorite() const;
    void submit();
    // The address as typed, then the connect action: Return in a field of the form.
    void submitTyped();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void retitle();
    void fromDraft();
    void fromStore();
    void refreshFavorites();
    void refreshEnablement();
    void tryFocus();
    void addFavorite();
    void removeSelectedFavorite();
    void confirmClearHistory();
    void ended();
    void completeInline(const QString &typed);

    HubBrowserStore &m_store;
    HubConnectionDraft &m_draft;
    UserDefaults &m_defaults;
    ConnectThrough m_connectThrough;
    CanConnectAddress m_canConnectAddress;

    HubAddressFieldState m_field;
    quint64 m_eventCounter = 0;
    HubAddressFieldState::Event m_event;
    bool m_updating = false;
    // The address as it stood before the key being handled, less its selected part (a completed
    // tail): an edit that leaves no more than this deleted something and is not completed.
    QString m_kept;
    QString m_lastAddress;
    QUuid m_lastRequest;
    std::optional<QString> m_lastSelected;
    QString m_query;
    int m_sortColumn = 0;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<HubFavorite> m_shown;

    HubAddressComboBox *m_address = nullptr;
    QLabel *m_favoritesLabel = nullptr;
    QLabel *m_count = nullptr;
    QLineEdit *m_search = nullptr;
    QTableView *m_table = nullptr;
    HubTableModel *m_model = nullptr;
    NativeTableColumnLayout *m_layout = nullptr;
    QLabel *m_noResults = nullptr;
    QLabel *m_nicknameLabel = nullptr;
    QLabel *m_passwordLabel = nullptr;
    QLabel *m_encodingLabel = nullptr;
    QLineEdit *m_nickname = nullptr;
    QLineEdit *m_password = nullptr;
    QComboBox *m_encoding = nullptr;
    QLabel *m_error = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_remove = nullptr;
    QToolButton *m_history = nullptr;
    QToolButton *m_help = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_connect = nullptr;
};
