#pragma once
// A place on the transport's time line where something happens: stop, jump
// or turn around, each separately for forward and reverse play, and an
// action hook. The fields are atomics: the interface changes them while the
// render thread searches the landmarks.

#include <QString>

#include <atomic>
#include <memory>
#include <type_traits>

class QBLConductorLandmark {
protected:
    // Only landmark<T>() makes one, so every landmark knows whether its
    // class has an action of its own. Subclasses pass it on
    // (`using QBLConductorLandmark::QBLConductorLandmark;`).
    class Key {
        friend class QBLConductorLandmark;
        explicit Key(bool action) : hasAction(action) {}
        bool hasAction;
    };

public:
    explicit QBLConductorLandmark(Key key) : m_hasAction(key.hasAction) {}
    QBLConductorLandmark(const QBLConductorLandmark&) = delete;
    QBLConductorLandmark& operator=(const QBLConductorLandmark&) = delete;
    virtual ~QBLConductorLandmark() = default;

    // A new landmark of class T.
    template <class T = QBLConductorLandmark>
    static std::shared_ptr<T> landmark()
    {
        static_assert(std::is_base_of_v<QBLConductorLandmark, T>);
        // &T::action names the base's hook unless T (or a class between)
        // overrides it.
        constexpr bool acts = !std::is_same_v<decltype(&T::action), decltype(&QBLConductorLandmark::action)>;
        return std::make_shared<T>(Key(acts));
    }

    // Runs on the render thread when the transport reaches the landmark. A
    // class that overrides it (publicly) makes its landmarks count even
    // without a flag; C++ cannot ask an object for that, its maker notes it.
    virtual void action() {}
    bool hasAction() const { return m_hasAction; }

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
    const bool m_hasAction;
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
