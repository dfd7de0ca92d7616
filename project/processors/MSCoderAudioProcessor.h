#pragma once
// Mid/side coding of stereo signals. The encoder writes mid (L + R) / 2 and
// side (L - R) / 2; the decoder writes M + S and M - S, so decoding an
// encoded signal returns it. Both refuse anything but 2 channels with code 1
// of their own error class, and pull into a work buffer they code from (a
// disabled coder copies it).

#include "project/core/QBLAudioProcessor.h"

#include <atomic>
#include <memory>

QBL_DECLARE_ERROR(MSEncoderAudioProcessorError);
QBL_DECLARE_ERROR(MSDecoderAudioProcessorError);

class MSCoderAudioProcessor : public QBLAudioProcessor {
public:
    bool init(QBLErrorRef* error = nullptr) override;

    bool enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }

    QVariantMap settings() const override;
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    bool uninitialize(QBLErrorRef* error = nullptr) override;
    bool reset(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

protected:
    virtual bool refuseChannels(QBLErrorRef* error) const = 0;
    // Writes out0 and out1 from channels a and b.
    virtual void code(const float* a, const float* b, float* out0, float* out1, size_t n) const = 0;

private:
    std::atomic<bool> m_enabled{true};
    std::shared_ptr<QBLAudioBufferList> m_work;
};

class MSEncoderAudioProcessor : public MSCoderAudioProcessor {
public:
    QBL_CLASS(MSEncoderAudioProcessor)
    QString editorClass() const override { return QStringLiteral("MSEncoderAudioProcessorEditor"); }

protected:
    bool refuseChannels(QBLErrorRef* error) const override;
    void code(const float* left, const float* right, float* mid, float* side, size_t n) const override;
};

class MSDecoderAudioProcessor : public MSCoderAudioProcessor {
public:
    QBL_CLASS(MSDecoderAudioProcessor)
    QString editorClass() const override { return QStringLiteral("MSDecoderAudioProcessorEditor"); }

protected:
    bool refuseChannels(QBLErrorRef* error) const override;
    void code(const float* mid, const float* side, float* left, float* right, size_t n) const override;
};
