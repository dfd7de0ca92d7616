#pragma once
// ALSA sequencer events to MIDI bytes and back. Decoded messages always
// carry their status byte (the assembler above has no running status);
// system exclusive events pass their data unchanged, however the sender split
// them.

#include <alsa/asoundlib.h>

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
        snd_midi_event_reset_encode(m_encoder);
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
                snd_midi_event_reset_encode(m_encoder);
                i = end;
                continue;
            }
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            if (snd_midi_event_encode_byte(m_encoder, bytes[i], &event) == 1) {
                if (const int err = output(event))
                    return err;
            }
            ++i;
        }
        return 0;
    }

private:
    snd_midi_event_t* m_encoder = nullptr;
};
