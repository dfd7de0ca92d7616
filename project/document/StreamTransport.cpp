#include "project/document/Stream.h"

double Stream::location() const
{
    return 0;
}

void Stream::setLocation(double) {}

void Stream::playWithInstructions(const std::optional<PlaybackInstructions>&) {}

void Stream::pause() {}

void Stream::unpause() {}

void Stream::stop() {}

void Stream::conductorDidStop(QBLConductorAudioProcessor*) {}

bool Stream::scrubEnabled() const
{
    return false;
}

void Stream::setScrubEnabled(bool) {}

void Stream::setMaximumScrubRate(double) {}

void Stream::setScrubRate(double rate)
{
    if (rate == m_scrubRate)
        return;
    m_scrubRate = rate;
    emit scrubRateChanged();
}

void Stream::midiInput(QBLMIDIEndpoint*, const QBLMIDIMessageRef&) {}

void Stream::midiNoteOn(int) {}

void Stream::midiNoteOff(int) {}

void Stream::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    emit playingChanged();
}
