#pragma once
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qvn {

// Loads Qt's own translation of its texts (among them the standard buttons of the message
// boxes: Yes, No, OK) for the user's language, from the translations Qt installs (Debian:
// qt6-translations-l10n). Where there is none for the language, the English texts stay.
// Call it once after the application object is made; returns whether one was loaded.
inline bool installQtTranslations(QApplication &app)
{
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(translator))
        return true;
    delete translator;
    return false;
}

}  // namespace qvn
