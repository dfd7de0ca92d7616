#pragma once
// Heads drive a graph: the render head pulls its render chain block by block,
// the input head pushes the input chain. Each head owns the render info that
// it fills before every pass and hands down the graph.

#include "project/core/QBLAudioProcessor.h"
#include "project/core/QBLAudioStreamRenderInfo.h"

#include <atomic>

class QBLHeadAudioProcessor : public QBLAudioProcessor {
public:
    QBL_CLASS(QBLHeadAudioProcessor)

    // Fail without an error object; every head overrides them.
    virtual bool start(QBLErrorRef* error = nullptr);
    virtual bool stop(QBLErrorRef* error = nullptr);
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    QBLHeadAudioProcessor* asHead() override { return this; }

    // Reads "isInputHead" and "isRenderHead"; settings() does not write them,
    // so a copy of a head has neither role.
    bool setSettings(const QVariantMap& settings, QBLErrorRef* error = nullptr) override;

    bool isInputHead() const { return m_isInputHead; }
    void setIsInputHead(bool head) { m_isInputHead = head; }
    bool isRenderHead() const { return m_isRenderHead; }
    void setIsRenderHead(bool head) { m_isRenderHead = head; }

    QBLAudioStreamRenderInfo& info() { return m_info; }
    const QBLAudioStreamRenderInfo& info() const { return m_info; }

protected:
    void setRunning(bool running) { m_running.store(running, std::memory_order_release); }

private:
    bool m_isInputHead = false;
    bool m_isRenderHead = false;
    QBLAudioStreamRenderInfo m_info;
    std::atomic<bool> m_running{false};
};

// The name by which stream descriptions ask for the platform's device head:
// made by name, it yields a processor of the class registered as
// "QBLOSXHardwareAudioProcessor". While no device head is registered, its
// initialization fails with QBLAudioStreamError 4 naming that class.
class QBLHardwareAudioProcessor : public QBLHeadAudioProcessor {
public:
    QBL_CLASS(QBLHardwareAudioProcessor)
    static QString deviceHeadClassName() { return QStringLiteral("QBLOSXHardwareAudioProcessor"); }
    bool init(QBLErrorRef* error = nullptr) override;
};
