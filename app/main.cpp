// kwprint: the exam-affairs client. Start-up creates the data module first, then the login window.
#include "DocumentCatalogue.h"
#include "QtPrompts.h"
#include "QtTranslations.h"
#include "UiFont.h"
#include "ubasedb.h"
#include "ufrm_login.h"
#include "xsxx.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Step 1, the units' own initialisation (the object-id generator's machine part and counter),
    // has run before main.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kwprint"));
    // No display name: the window system would append it to every caption, and the captions are
    // given exactly ("登     录", "学生"). The program's title goes on the error box instead.
    // Chinese text in Simplified Chinese forms wherever a widget does not name its own font.
    QApplication::setFont(kw::ui::uiFont(11));
    // Qt's own dialogs and buttons speak the client's language (Chinese) too.
    kw::ui::installQtTranslations(app);

    QString error;
    const ClientSettings settings =
        ClientSettings::from(QApplication::arguments().mid(1), QProcessEnvironment::systemEnvironment(), &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "kwprint: %s\n", qPrintable(error));
        return 2;
    }

    // The catalogue is the program's own table: a row naming what the window lacks is a fault of
    // this build, refused before anyone signs in.
    if (const QString fault = kw::documents::catalogueFault(kw::documents::documents()); !fault.isEmpty()) {
        std::fprintf(stderr, "kwprint: the document catalogue is broken: %s\n", qPrintable(fault));
        return 3;
    }

    kw::ui::QtPrompts prompts(QStringLiteral("考务打印"));
    kw::sys::Prompts::install(&prompts);

    // The data module lives for the whole run; creating it opens no connection.
    Tbasedb data(settings);
    basedb = &data;

    // The login window is the main form until a login hands over to the main window, built from the
    // login's session; closing whichever is the main form ends the run.
    frm_login = new Tfrm_login;
    frm_login->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(frm_login, &Tfrm_login::signedIn, &Txsxxform::open);
    frm_login->show();
    const int code = app.exec();

    // Windows still open at the end close now, while the data module and the prompts still exist:
    // their tables may ask whether to save.
    delete xsxxform;
    delete frm_login;
    basedb = nullptr;
    kw::sys::Prompts::install(nullptr);
    return code;
}
