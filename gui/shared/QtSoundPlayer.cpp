#include "gui/shared/QtSoundPlayer.h"

#include <QSoundEffect>
#include <QUrl>

namespace krel {

CQtSoundPlayer::CQtSoundPlayer() = default;

CQtSoundPlayer::~CQtSoundPlayer() = default;

void CQtSoundPlayer::Play(const std::string& file) {
    // Made at the first sound: a program that never plays one never opens the audio output.
    if (!m_effect)
        m_effect = std::make_unique<QSoundEffect>();
    m_effect->stop();
    m_effect->setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    m_effect->play();
}

} // namespace krel
