// krel-draw-icons: draws the programs' icons for the desktop's icon theme, from the programs'
// own art, at the sizes of the hicolor theme.
//
//   krel-draw-icons FOLDER
//
// writes FOLDER/hicolor/<size>x<size>/apps/krel-lite-msn.png (the main window's key),
// .../apps/krel-setupguide.png (the setup wizard's padlock) and
// .../mimetypes/application-x-krel-keyring.png (key files wear the program's key). The build
// runs it; the install copies the folder into the data folder's icons.

#include "gui/mainwindow/MainFrameResources.h"
#include "setupguide/SetupGuideArt.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <functional>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: krel-draw-icons FOLDER\n");
        return 2;
    }
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/hicolor");
    struct Icon {
        const char* context;
        const char* name;
        std::function<QImage(int)> draw;
    };
    const Icon icons[] = {
        {"apps", "krel-lite-msn", krel::ProgramIconImage},
        {"apps", "krel-setupguide", krel::SetupGuideIconImage},
        {"mimetypes", "application-x-krel-keyring", krel::ProgramIconImage},
    };
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString folder = QStringLiteral("%1/%2x%2/").arg(root).arg(size);
        for (const Icon& icon : icons) {
            const QString path = folder + QString::fromLatin1(icon.context);
            if (!QDir().mkpath(path) ||
                !icon.draw(size).save(path + "/" + QString::fromLatin1(icon.name) + ".png")) {
                std::fprintf(stderr, "krel-draw-icons: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
