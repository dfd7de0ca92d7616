/*
 * Puts one message through its getters, a copy, an archive round trip and then the setters of each
 * class it belongs to. The casts are separate tests, not a chain, so an object that matches
 * several classes runs through several blocks in order. The message is changed in place, and the
 * caller gets it back altered.
 */
#pragma once
// The checks every fuzzed MIDI message goes through.

#include "project/core/QBLMIDIMessage.h"

#include <cstdlib>
#include <cstring>

// Reads, sets and prints everything a message has.
inline void exercise(QBLMIDIMessage& m)
{
    (void)m.name();
    (void)m.logDescription();
    (void)m.description();
    (void)m.category();
    (void)m.timestamp();
    // The copy and the archive are compared before any setter runs, so they are held to the
    // message as it arrived.
    const auto copy = m.copy();
    if (!copy->isEqualToMessage(m))
        std::abort();
    const auto back = QBLMIDIMessage::unarchive(m.archivedData());
    if (!back || !back->isEqualToMessage(m))
        std::abort();
    if (auto* v = dynamic_cast<QBLMIDIVoiceMessage*>(&m)) {
        v->setChannel(v->channel());
    }
    if (auto* n = dynamic_cast<QBLMIDINoteMessage*>(&m)) {
        // Goes past the 7-bit range of a MIDI note on purpose: note 60 asks for 260.
        n->setNote(n->note() + 200u);
        n->setVelocity(n->velocity());
    }
    if (auto* a = dynamic_cast<QBLMIDIAftertouchMessage*>(&m))
        a->setPressure(a->pressure());
    if (auto* c = dynamic_cast<QBLMIDIControllerMessage*>(&m)) {
        c->setNumber(c->number());
        // Stretches the value beyond both ends: 0 becomes -1 and 1 becomes 2. The integer setter
        // then writes back whatever was stored.
        c->setFloatValue(c->floatValue() * 3 - 1);
        c->setValue(c->value());
    }
    if (auto* p = dynamic_cast<QBLMIDIProgramChangeMessage*>(&m))
        p->setNumber(p->number());
    if (auto* p = dynamic_cast<QBLMIDIChannelPressureMessage*>(&m))
        p->setPressure(p->pressure());
    if (auto* w = dynamic_cast<QBLMIDIPitchWheelMessage*>(&m)) {
        w->setFloatValue(w->floatValue() * 2);
        w->setValue(w->value());
    }
    if (auto* s = dynamic_cast<QBLMIDISysexMessage*>(&m)) {
        const uint8_t* data = s->sysexData();
        size_t sum = 0;
        // Touches each byte the length promises, so a length beyond the buffer becomes a real bad
        // read; a length of 0 leaves the pointer unused.
        for (size_t i = 0; i < s->sysexDataLength(); ++i)
            sum += data[i];
        (void)sum;
        (void)s->manufacturerID();
    }
    if (auto* q = dynamic_cast<QBLMIDIMTCQuarterFrameMessage*>(&m))
        q->setTimecode(q->timecode());
    if (auto* p = dynamic_cast<QBLMIDISongPositionMessage*>(&m))
        p->setBeat(p->beat());
    if (auto* s = dynamic_cast<QBLMIDISongSelectMessage*>(&m))
        s->setSongNumber(s->songNumber());
    if (auto* u = dynamic_cast<QBLMIDIUniversalMessage*>(&m)) {
        // The flag stays flipped, so later blocks and the final descriptions see the changed
        // message.
        u->setIsRealtime(!u->isRealtime());
        u->setSysexID(u->sysexID());
    }
    if (auto* f = dynamic_cast<QBLMIDIMTCFullFrameMessage*>(&m)) {
        f->setRate(f->rate());
        f->setType(f->type());
        f->setHours(f->hours());
        f->setMinutes(f->minutes());
        f->setSeconds(f->seconds());
        f->setFrames(f->frames());
    }
    if (auto* h = dynamic_cast<QBLMIDISDSHeaderMessage*>(&m)) {
        (void)h->sampleNumber();
        const uint32_t rate = h->rate();
        h->setRate(rate);
        (void)h->frames();
        (void)h->wordForFrame(h->frames());
        (void)h->frameForWord(h->frames());
        // The loop is read first because it is written back and then removed, which covers both
        // states of the optional.
        const auto loop = h->loop();
        h->setLoop(loop);
        h->setLoop(std::nullopt);
        h->setDepth(h->depth());
    }
    if (auto* p = dynamic_cast<QBLMIDISDSMessage*>(&m))
        p->setPacketNumber(p->packetNumber());
    if (auto* d = dynamic_cast<QBLMIDISDSDataMessage*>(&m)) {
        if (d->data()) {
            uint8_t copyOfData[120];
            // A non-null data() must cover 120 bytes. The local copy keeps setData() from being
            // handed the pointer data() returned.
            std::memcpy(copyOfData, d->data(), sizeof copyOfData);
            d->setData(copyOfData);
        }
        // From 127 bytes on, the length of a full SDS data packet, the checksum must match, even
        // if the input came with a wrong one; at 126 bytes a mismatch passes.
        if (!d->confirmChecksum() && d->length() >= 127)
            std::abort();
    }
    (void)m.logDescription();
    (void)m.description();
}
