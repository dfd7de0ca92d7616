#pragma once
// The speed units: time-pitch (Rubber Band, faster engine), the new
// time-pitch (finer engine) and the varispeed. Their input time line starts
// at the output position scaled by the playback rate at the first request
// after an initialization, then advances by what the unit takes.

#include "project/processors/APLAudioUnitAudioProcessor.h"

class QBLAudioStream;

class APLSpeedRequests {
public:
    void restart() { m_firstRender = true; }
    // Pulls `buffer` from the processor's input on the source time line.
    void pull(APLAudioUnitAudioProcessor& processor, QBLAudioBufferList& buffer, QBLAudioStreamRenderInfo* info,
              float playbackRate);

private:
    bool m_firstRender = true;
    int64_t m_sampleTime = 0;
};

class APLTimePitchAudioProcessor : public APLAudioUnitAudioProcessor {
public:
    QBL_CLASS(APLTimePitchAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;
    float playbackRate() const { return valueForParameter(0, 0, 0); }
    void setPlaybackRate(float rate) { setValue(rate, 0, 0, 0); }
    float cents() const { return valueForParameter(1, 0, 0); }
    void setCents(float cents) { setValue(cents, 1, 0, 0); }
    // 0...1 as the unit's render quality 0...127.
    float quality() const;
    void setQuality(float quality);

    QVariant valueForParameterKey(const QString& key) const override;
    void setValue(const QVariant& value, const QString& key) override;
    using APLAudioUnitAudioProcessor::setValue;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    void renderCallback(QBLAudioBufferList& buffer) override;

    // Initialization leaves the resampler out (making it clears a large
    // buffer, which a graph that never plays need not); it plays at rate 1
    // until prepareResamplers makes it. Set before initializing.
    void setResamplerOnDemand(bool onDemand);
    // Makes the resampler of each of the stream's varispeeds that waits for
    // it: before its device starts, never on the render thread.
    static bool prepareResamplers(const QBLAudioStream& stream, QBLErrorRef* error = nullptr);

protected:
    std::vector<KeyedParameter> keyedParameters() const override { return {{"playbackRate", 0}, {"cents", 1}}; }

private:
    APLSpeedRequests m_requests;
};

class APLNewTimePitchAudioProcessor : public APLTimePitchAudioProcessor {
public:
    QBL_CLASS(APLNewTimePitchAudioProcessor)
    bool init(QBLErrorRef* error = nullptr) override;
};

class APLVarispeedAudioProcessor : public APLAudioUnitAudioProcessor {
public:
    QBL_CLASS(APLVarispeedAudioProcessor)

    bool init(QBLErrorRef* error = nullptr) override;
    float playbackRate() const { return valueForParameter(0, 0, 0); }
    void setPlaybackRate(float rate) { setValue(rate, 0, 0, 0); }
    float cents() const { return valueForParameter(1, 0, 0); }
    void setCents(float cents) { setValue(cents, 1, 0, 0); }
    float quality() const;
    void setQuality(float quality);

    QVariant valueForParameterKey(const QString& key) const override;
    void setValue(const QVariant& value, const QString& key) override;
    using APLAudioUnitAudioProcessor::setValue;
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    void renderCallback(QBLAudioBufferList& buffer) override;

    // Initialization leaves the resampler out (making it clears a large
    // buffer, which a graph that never plays need not); it plays at rate 1
    // until prepareResamplers makes it. Set before initializing.
    void setResamplerOnDemand(bool onDemand);
    // Makes the resampler of each of the stream's varispeeds that waits for
    // it: before its device starts, never on the render thread.
    static bool prepareResamplers(const QBLAudioStream& stream, QBLErrorRef* error = nullptr);

protected:
    std::vector<KeyedParameter> keyedParameters() const override { return {{"playbackRate", 0}, {"cents", 1}}; }

private:
    APLSpeedRequests m_requests;
};
