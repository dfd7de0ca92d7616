#include "platform/midi/SequencerEventCoding.h"

#include "platform/audiodevice/Alsa.h"

SequencerEventDecoder::SequencerEventDecoder()
{
    // The decoder writes into the caller's buffer; its own buffer is unused.
    if (alsa::available() && snd_midi_event_new(16, &m_decoder) == 0)
        snd_midi_event_no_status(m_decoder, 1);
}

SequencerEventDecoder::~SequencerEventDecoder()
{
    if (m_decoder)
        snd_midi_event_free(m_decoder);
}

bool SequencerEventDecoder::decode(const snd_seq_event_t& event, std::vector<uint8_t>& out)
{
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        if ((event.flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE || !event.data.ext.ptr)
            return false;
        const auto* data = static_cast<const uint8_t*>(event.data.ext.ptr);
        out.insert(out.end(), data, data + event.data.ext.len);
        return event.data.ext.len > 0;
    }
    if (!m_decoder)
        return false;
    // The longest decoding is a parameter-number event: four controller
    // messages of three bytes.
    unsigned char buffer[16];
    snd_midi_event_reset_decode(m_decoder);
    const long n = snd_midi_event_decode(m_decoder, buffer, sizeof buffer, &event);
    if (n <= 0)
        return false;
    out.insert(out.end(), buffer, buffer + n);
    return true;
}

SequencerEventEncoder::SequencerEventEncoder()
{
    if (!alsa::available())
        return;
    m_encodeByte = snd_midi_event_encode_byte;
    m_resetEncode = snd_midi_event_reset_encode;
    // System exclusive runs never reach it, so a message's worth of buffer does.
    snd_midi_event_new(16, &m_encoder);
}

SequencerEventEncoder::~SequencerEventEncoder()
{
    if (m_encoder)
        snd_midi_event_free(m_encoder);
}
