#pragma once

// Saves pictures of widgets as PNG files into one folder, for the galleries and screenshot
// programs of the toolkit, the screens and the setup wizard (scripts/screenshots.sh runs them):
// each picture saved is named on standard output, each that could not be saved on standard error.
// They all take their pictures in one look, the same on every machine.

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <utility>

namespace krel::gallery {

// Qt's Fusion style and DejaVu Sans at 9 points, once the application object exists.
inline void UsePictureLook() {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
}

class Shots {
public:
    explicit Shots(QString dir) : m_dir(std::move(dir)) { QDir().mkpath(m_dir); }
    // The widget as it is drawn once the pending events are handled, as DIR/name.png.
    void Save(QWidget* w, const QString& name) {
        QApplication::processEvents();
        Save(w->grab(), name);
    }
    void Save(const QPixmap& picture, const QString& name) {
        const QString path = m_dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!picture.save(path)) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(path));
            m_failed = true;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    }
    [[nodiscard]] bool Failed() const { return m_failed; }

private:
    QString m_dir;
    bool m_failed = false;
};

} // namespace krel::gallery
