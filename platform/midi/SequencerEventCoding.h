#pragma once
// ALSA sequencer events to MIDI bytes and back. Decoded messages always
// carry their status byte (the assembler above has no running status);
// system exclusive events pass their data unchanged, however the sender split
// them. alsa-lib is opened on first use: this header takes only its types,
// the sources reach its functions through platform/audiodevice/Alsa.h.

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

class SequencerEventDecoder {
public:
    SequencerEventDecoder();
    ~SequencerEventDecoder();
    SequencerEventDecoder(const SequencerEventDecoder&) = delete;
    SequencerEventDecoder& operator=(const SequencerEventDecoder&) = delete;

    // Appends the event's bytes; false for events that carry no MIDI bytes.
    bool decode(const snd_seq_event_t& event, std::vector<uint8_t>& out);

private:
    snd_midi_event_t* m_decoder = nullptr;
};

// Cuts bytes into events: each channel or system message one event, each
// system exclusive run (from 0xF0 through 0xF7 or the end) one variable-length
// event. `output` gets every event ready but for its addresses and timing.
class SequencerEventEncoder {
public:
    SequencerEventEncoder();
    ~SequencerEventEncoder();
    SequencerEventEncoder(const SequencerEventEncoder&) = delete;
    SequencerEventEncoder& operator=(const SequencerEventEncoder&) = delete;

    template <class Output>
    int encode(const uint8_t* bytes, size_t length, Output&& output)
    {
        if (!m_encoder)
            return ENOMEM;
        m_resetEncode(m_encoder);
        size_t i = 0;
        while (i < length) {
            if (bytes[i] == 0xF0) {
                size_t end = i + 1;
                while (end < length && bytes[end] != 0xF7 && !(bytes[end] & 0x80 && bytes[end] < 0xF8))
                    ++end;
                if (end < length && bytes[end] == 0xF7)
                    ++end;
                snd_seq_event_t event;
                snd_seq_ev_clear(&event);
                snd_seq_ev_set_sysex(&event, unsigned(end - i), const_cast<uint8_t*>(bytes + i));
                if (const int err = output(event))
                    return err;
                m_resetEncode(m_encoder);
                i = end;
                continue;
            }
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            if (m_encodeByte(m_encoder, bytes[i], &event) == 1) {
                if (const int err = output(event))
                    return err;
            }
            ++i;
        }
        return 0;
    }

private:
    // Null when alsa-lib could not be loaded (or had no memory). The
    // library's functions are kept here, one indirect call per byte as
    // through its own entry.
    snd_midi_event_t* m_encoder = nullptr;
    int (*m_encodeByte)(snd_midi_event_t*, int, snd_seq_event_t*) = nullptr;
    void (*m_resetEncode)(snd_midi_event_t*) = nullptr;
};
