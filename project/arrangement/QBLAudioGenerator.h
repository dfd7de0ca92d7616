#pragma once
// Generators: processors with no input bus and one output bus. The asset
// controller's generator plays one asset straight from the controller.

#include "project/core/QBLAudioProcessor.h"

class QBLAudioArrangementAssetController;

class QBLAudioGenerator : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLAudioGenerator)
    uint64_t maximumNumberOfInputBuses() const override { return 0; }
    // One output bus, no input bus; never fails.
    bool init(QBLErrorRef* error = nullptr) override;
};

class QBLAudioArrangementAssetControllerAudioGenerator : public QBLAudioGenerator {
public:
    QBL_CLASS(QBLAudioArrangementAssetControllerAudioGenerator)

    // True for a mono output whose rate is the asset's (any rate without a key).
    bool initializeForRender(QBLErrorRef* error = nullptr) override;
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus& bus, QBLAudioStreamRenderInfo& info) override;

    std::shared_ptr<QBLAudioArrangementAssetController> assetController() const { return m_assetController; }
    void setAssetController(std::shared_ptr<QBLAudioArrangementAssetController> controller)
    {
        m_assetController = std::move(controller);
    }
    QString assetKey() const { return m_assetKey; }
    void setAssetKey(const QString& key) { m_assetKey = key; }

private:
    std::shared_ptr<QBLAudioArrangementAssetController> m_assetController;
    QString m_assetKey;
};
