#pragma once
// The door to the converter library. The library's
// header brings the DSP libraries' own AudioBufferList record, which cannot
// meet the platform's definition (the same layout and name) in one
// translation unit; so only TNZConverterEngine.cpp includes it, and lists
// cross here as the platform's records.

#include <cstdint>

struct AudioBufferList;
template <typename T>
class TNZSRCP;

// Owns one TNZSRCP<double>, made with its own constructor, and forwards to
// its members.
class TNZConverterEngine {
public:
    TNZConverterEngine();
    ~TNZConverterEngine();
    TNZConverterEngine(const TNZConverterEngine&) = delete;
    TNZConverterEngine& operator=(const TNZConverterEngine&) = delete;

    // quality 0-5 and filterType 0 (linear) or 1 (minimum phase), as the
    // library's enumerations. Offline, the converter runs through an FFT
    // where its filter allows (quality 4): several times faster, outputs
    // within a float step of the direct filter's, and it asks for input a
    // block of thousands of frames ahead (getSourceLengthMax says how much).
    int16_t setupPrepared(double sourceRate, double destRate, unsigned destMaxFrames, unsigned channels, int quality,
                          int filterType, bool offline = false);
    int16_t clear();
    // Offline conversions run faster with FFT plans measured once (about a
    // second per rate pair, on a background thread) and kept in this file;
    // process-wide, loads nothing.
    static void keepMeasuredPlansIn(const char* file);
    // Before the program ends: waits for the plan being measured, if any,
    // and measures no more.
    static void stopMeasuringPlans();
    unsigned getSourceLengthMax();
    unsigned getDestLengthMax();
    double getLatencyInSamps();
    double getFilterLengthInSamps();
    bool passesThrough() const;
    int16_t prepare(unsigned destFrames, unsigned& sourceFrames);
    int16_t processPrepared(const AudioBufferList* in, AudioBufferList* out);

private:
    TNZSRCP<double>* m_converter;
};
