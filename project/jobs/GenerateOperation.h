#pragma once
// Makes a test-signal asset: per channel a generator rendered into a sample
// file with its summaries (whole 256-entry tables per 65536 frames),
// registered with the asset controller. Every channel restarts the
// generator; the noises continue their shared random sequences. The
// instructions are checked before any file exists; a failed or cancelled
// job leaves no file and no registration.

#include "project/document/AssetJob.h"

#include <atomic>

QBL_DECLARE_ERROR(GenerateOperationError);

class GenerateOperation : public AssetJob {
public:
    // Frames per block, and per summary table.
    static constexpr uint32_t blockFrames = 65536;

    QBL_CLASS(GenerateOperation)
    GenerateOperation() : AssetJob(Kind::Generate) {}
    float progress() const override { return m_progress.load(std::memory_order_relaxed); }

    // Codes of refused instructions.
    enum Refusal { UnknownWaveform = 1, BadFrequency, BadSampleRate, BadLength, BadLevel, BadChannelCount };
    // The refusal of a set of instructions, 0 when the job would take
    // them: the one check of the job and of the forms that fill them in.
    // A periodic waveform needs a frequency above 0 and at most half the
    // rate (a tone above that cannot be sampled).
    static int refusalOfInstructions(const QVariantMap& instructions);

protected:
    void main() override;

private:
    std::atomic<float> m_progress{0};
};
