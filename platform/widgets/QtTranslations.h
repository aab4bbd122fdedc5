#pragma once

#include <QLocale>

class QCoreApplication;

namespace kw::ui {

/// The language Qt's own texts (file, print and colour dialogs, standard buttons) are shown in:
/// \a system when it is a Chinese locale, else Simplified Chinese, the language of this client.
QLocale qtTextLocale(const QLocale &system = QLocale::system());

/// Loads Qt's own translations for qtTextLocale() into \a app: from a "translations" folder beside
/// the executable when there is one (an installation that carries its own), else from Qt's. Returns
/// false when none was found; Qt's texts then stay in English.
bool installQtTranslations(QCoreApplication &app);

} // namespace kw::ui
