/*
 * Chooses the language for Qt's own texts and installs Qt's base translation for it. The
 * translations folder beside the executable is tried before Qt's own translations path.
 */
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace kw::ui {

QLocale qtTextLocale(const QLocale &system)
{
    // Any Chinese locale, such as zh_TW, is kept as it is; every other language falls back to
    // zh_CN.
    return system.language() == QLocale::Chinese ? system : QLocale(QLocale::Chinese, QLocale::China);
}

bool installQtTranslations(QCoreApplication &app)
{
    const QLocale locale = qtTextLocale();
    const QStringList folders = {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    // With the application as its parent, an installed translator lives as long as the
    // application. One that no folder could load is deleted.
    auto *translator = new QTranslator(&app);
    for (const QString &folder : folders) {
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            app.installTranslator(translator);
            return true;
        }
    }
    delete translator;
    return false;
}

} // namespace kw::ui
