#pragma once

#include "LoginSession.h"
#include "uRtcMemDataSetII.h"

#include <QWidget>

class QButtonGroup;
class QGroupBox;
class QProgressBar;
class QRadioButton;

namespace kw::ui {
class LabeledEdit;
class SmoothButton;
class SmoothLabel;
}

/// The first window: asks for the account and password, checks them with one query against the
/// account table, fills the data module's login context and hands the session on (signedIn), from
/// which start-up builds the main window.
class Tfrm_login : public QWidget
{
    Q_OBJECT

public:
    /// Builds the window with its controls and its table bound to the data module's client.
    explicit Tfrm_login(QWidget *parent = nullptr);
    ~Tfrm_login() override;

    /// The login command: checks the account, fills the login context, hands the session on, then
    /// hides and releases the window.
    void AdvSmoothButton1Click();

    kw::ui::SmoothLabel *AdvSmoothLabel1 = nullptr; ///< the heading
    kw::ui::LabeledEdit *edt_usr = nullptr;         ///< the account
    kw::ui::LabeledEdit *edt_pwd = nullptr;         ///< the password
    QGroupBox *RadioGroup1 = nullptr;               ///< the school type (hidden; "中学" chosen)
    kw::ui::SmoothButton *AdvSmoothButton1 = nullptr; ///< the login button
    TRtcMemDataSetII usertb;                        ///< carries the account query

Q_SIGNALS:
    /// A login succeeded for \a session; the window goes once the handlers connected here have run.
    void signedIn(const LoginSession &session);

private:
    void buildUi();
    int radioIndex() const;

    QButtonGroup *m_types = nullptr;
    QProgressBar *m_progress = nullptr;
};

/// The login window of the run, until a login succeeds.
extern Tfrm_login *frm_login;
