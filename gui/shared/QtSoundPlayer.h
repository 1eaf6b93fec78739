#pragma once

#include "gui/shared/SoundPlayer.h"

#include <memory>

class QSoundEffect;

namespace krel {

// Plays WAV files through Qt Multimedia, on the GUI thread, one at a time.
class CQtSoundPlayer : public CSoundPlayer {
public:
    CQtSoundPlayer();
    ~CQtSoundPlayer() override;
    CQtSoundPlayer(const CQtSoundPlayer&) = delete;
    CQtSoundPlayer& operator=(const CQtSoundPlayer&) = delete;

    void Play(const std::string& file) override;

private:
    std::unique_ptr<QSoundEffect> m_effect;
};

} // namespace krel
