#pragma once

// Sound playback as the screens' logic sees it: the Qt layer plays WAV files (CQtSoundPlayer,
// QtSoundPlayer.h), tests use the silent player, which only records what it was asked.

#include <string>
#include <vector>

namespace krel {

class CSoundPlayer {
public:
    virtual ~CSoundPlayer() = default;
    // Starts playing a sound file and returns at once; a sound that is still playing stops.
    virtual void Play(const std::string& file) = 0;
};

class CSilentSoundPlayer : public CSoundPlayer {
public:
    void Play(const std::string& file) override { m_played.push_back(file); }
    [[nodiscard]] const std::vector<std::string>& Played() const { return m_played; }

private:
    std::vector<std::string> m_played;
};

} // namespace krel
