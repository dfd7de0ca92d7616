#pragma once
// The calls of the ReCycle loop library. The vendor's library has no build
// for this system, so the library the jobs use refuses to initialise with a
// status of ours, and a ReCycle file fails before any file is written;
// another implementation of these calls (a test's) renders through the
// same path.

#include <cstdint>
#include <memory>

class RecycleLibrary {
public:
    // Statuses: 1 success; 3 a loop without creator information.
    static constexpr int32_t Success = 1;
    static constexpr int32_t NoCreatorInformation = 3;
    // Ours: the library cannot be used on this system.
    static constexpr int32_t Unavailable = 101;
    // Ours: the loop's information cannot be rendered (no rate, tempo or channels).
    static constexpr int32_t InvalidLoop = 102;

    static constexpr int32_t ticksPerQuarterNote = 15360;
    static constexpr int32_t batchFrames = 65536;
    static constexpr int32_t creatorFieldLength = 256;

    struct Handle;
    // Nine fields; the ones read: channels, sample rate, slices, tempo in
    // thousandths of a beat per minute, the loop's length in ticks, and the
    // time signature.
    struct Info {
        int32_t channels = 0;
        int32_t sampleRate = 0;
        int32_t slices = 0;
        int32_t tempo = 0;
        int32_t originalTempo = 0;
        int32_t length = 0;
        int32_t numerator = 0;
        int32_t denominator = 0;
        int32_t bitDepth = 0;
    };
    struct SliceInfo {
        int32_t position = 0;   // ticks
        int32_t length = 0;
    };
    // Five zero-terminated UTF-8 texts of 256 bytes: name, copyright, URL,
    // e-mail, comments.
    struct CreatorInfo {
        char texts[5][creatorFieldLength] = {};
    };

    virtual ~RecycleLibrary() = default;
    virtual int32_t initializeDLL() = 0;
    virtual int32_t create(Handle** handle, const char* bytes, int32_t length) = 0;
    virtual int32_t getInfo(Handle* handle, int32_t size, Info* info) = 0;
    virtual int32_t startPreview(Handle* handle) = 0;
    virtual int32_t setPreviewTempo(Handle* handle, int32_t tempo) = 0;
    // Up to 65536 frames, one buffer per channel (two addresses).
    virtual int32_t renderPreviewBatch(Handle* handle, int32_t frames, float* buffers[2]) = 0;
    virtual int32_t stopPreview(Handle* handle) = 0;
    virtual int32_t getSliceInfo(Handle* handle, int32_t index, int32_t size, SliceInfo* info) = 0;
    virtual int32_t getCreatorInfo(Handle* handle, int32_t size, CreatorInfo* info) = 0;
    virtual void deleteHandle(Handle** handle) = 0;
    virtual void uninitializeDLL() = 0;
};

// The library on this system: not there.
class UnavailableRecycleLibrary : public RecycleLibrary {
public:
    int32_t initializeDLL() override { return Unavailable; }
    int32_t create(Handle**, const char*, int32_t) override { return Unavailable; }
    int32_t getInfo(Handle*, int32_t, Info*) override { return Unavailable; }
    int32_t startPreview(Handle*) override { return Unavailable; }
    int32_t setPreviewTempo(Handle*, int32_t) override { return Unavailable; }
    int32_t renderPreviewBatch(Handle*, int32_t, float*[2]) override { return Unavailable; }
    int32_t stopPreview(Handle*) override { return Unavailable; }
    int32_t getSliceInfo(Handle*, int32_t, int32_t, SliceInfo*) override { return Unavailable; }
    int32_t getCreatorInfo(Handle*, int32_t, CreatorInfo*) override { return Unavailable; }
    void deleteHandle(Handle** handle) override { *handle = nullptr; }
    void uninitializeDLL() override {}
};
