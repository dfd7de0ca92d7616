#pragma once
// A place on the transport's time line where something happens: stop, jump
// or turn around, each separately for forward and reverse play, and an
// action hook. The fields are atomics: the interface changes them while the
// render thread searches the landmarks.

#include <QString>

#include <atomic>
#include <memory>

class QBLConductorLandmark {
public:
    static std::shared_ptr<QBLConductorLandmark> landmark() { return std::make_shared<QBLConductorLandmark>(); }
    virtual ~QBLConductorLandmark() = default;

    // Runs on the render thread when the transport reaches the landmark.
    // A subclass that overrides it also overrides hasAction() to answer true,
    // which makes the landmark count even without a flag.
    virtual void action() {}
    virtual bool hasAction() const { return false; }

    double location() const { return m_location.load(std::memory_order_relaxed); }
    void setLocation(double seconds) { m_location.store(seconds, std::memory_order_relaxed); }
    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool enabled) { m_enabled.store(enabled, std::memory_order_relaxed); }
    bool stopWhenForward() const { return m_stopWhenForward.load(std::memory_order_relaxed); }
    void setStopWhenForward(bool v) { m_stopWhenForward.store(v, std::memory_order_relaxed); }
    bool stopWhenReverse() const { return m_stopWhenReverse.load(std::memory_order_relaxed); }
    void setStopWhenReverse(bool v) { m_stopWhenReverse.store(v, std::memory_order_relaxed); }
    bool jumpWhenForward() const { return m_jumpWhenForward.load(std::memory_order_relaxed); }
    void setJumpWhenForward(bool v) { m_jumpWhenForward.store(v, std::memory_order_relaxed); }
    bool jumpWhenReverse() const { return m_jumpWhenReverse.load(std::memory_order_relaxed); }
    void setJumpWhenReverse(bool v) { m_jumpWhenReverse.store(v, std::memory_order_relaxed); }
    bool reverseDirectionWhenForward() const { return m_reverseWhenForward.load(std::memory_order_relaxed); }
    void setReverseDirectionWhenForward(bool v) { m_reverseWhenForward.store(v, std::memory_order_relaxed); }
    bool reverseDirectionWhenReverse() const { return m_reverseWhenReverse.load(std::memory_order_relaxed); }
    void setReverseDirectionWhenReverse(bool v) { m_reverseWhenReverse.store(v, std::memory_order_relaxed); }
    double jumpLocation() const { return m_jumpLocation.load(std::memory_order_relaxed); }
    void setJumpLocation(double seconds) { m_jumpLocation.store(seconds, std::memory_order_relaxed); }

    QString description() const;

private:
    std::atomic<double> m_location{0};
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_stopWhenForward{false};
    std::atomic<bool> m_stopWhenReverse{false};
    std::atomic<bool> m_jumpWhenForward{false};
    std::atomic<bool> m_jumpWhenReverse{false};
    std::atomic<bool> m_reverseWhenForward{false};
    std::atomic<bool> m_reverseWhenReverse{false};
    std::atomic<double> m_jumpLocation{0};
};
