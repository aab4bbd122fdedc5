// kwprint: the exam-affairs client. Start-up creates the data module first, then the login window.
#include "ClientModule.h"
#include "ubasedb.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    // Step 1, the units' own initialisation (the object-id generator's machine part and counter),
    // has run before main.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kwprint"));

    QString error;
    const ClientSettings settings =
        ClientSettings::from(QApplication::arguments().mid(1), QProcessEnvironment::systemEnvironment(), &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "kwprint: %s\n", qPrintable(error));
        return 2;
    }

    // The data module lives for the whole run; creating it opens no connection.
    Tbasedb data(settings);
    basedb = &data;

    // The login window, which would become the main form and run the message loop, is not part of
    // this build yet: start-up ends here.
    std::printf("kwprint: data module ready for %s%s; the login window is not built yet, so start-up ends here.\n",
                qPrintable(settings.serverUrl.toString()), qPrintable(data.RtcCl->moduleFileName()));
    basedb = nullptr;
    return 0;
}
