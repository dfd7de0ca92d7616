#pragma once
// Endpoints this process creates: a virtual input is a destination others
// send to, a virtual output a source others listen to. Both carry the owner
// mark (our process identifier), so the controller never lists them as
// physical endpoints.

#include "project/core/QBLMIDIEndpoint.h"
#include "project/core/QBLMIDIInputAssembler.h"

class QBLMIDIVirtualEndpoint : public QBLMIDIEndpoint {
public:
    ~QBLMIDIVirtualEndpoint() override;
    bool isRunning() const override { return m_running; }
    bool start(QBLErrorRef* = nullptr) override
    {
        m_running = true;
        return true;
    }
    bool stop(QBLErrorRef* = nullptr) override
    {
        m_running = false;
        return true;
    }
    // Private endpoints are hidden from other programs.
    bool isPrivate() const;
    void setIsPrivate(bool isPrivate);

protected:
    // Disposes of the endpoint (with the controller's updates suspended);
    // the most derived class calls it first, so no delivery reaches a half
    // destroyed object.
    void disposeEndpoint();
    // After a failed creation the object stays, with the reference 0.
    template <class Create>
    bool createEndpoint(const char* createKey, const char* propertyKey, Create&& create, QBLErrorRef* error);

private:
    bool m_running = false;
};

class QBLMIDIVirtualInput : public QBLMIDIVirtualEndpoint {
public:
    // Always an object; on failure its reference is 0 and *error is set.
    static std::shared_ptr<QBLMIDIVirtualInput> withName(const QString& name, QBLErrorRef* error = nullptr);
    ~QBLMIDIVirtualInput() override;
    void input(const MIDIPacketList* list);
    void sendMessage(const QBLMIDIMessageRef& message) { deliver(message); }

private:
    QBLMIDIInputAssembler m_assembler{true};
};

class QBLMIDIVirtualOutput : public QBLMIDIVirtualEndpoint, public QBLMIDIMessageSender {
public:
    static std::shared_ptr<QBLMIDIVirtualOutput> withName(const QString& name, QBLErrorRef* error = nullptr);
    ~QBLMIDIVirtualOutput() override;
    // Published at the message's stamp, or now for 0.
    bool sendMessage(const QBLMIDIMessageRef& message, QBLErrorRef* error = nullptr) override;
    // Not made for virtual outputs: logs and returns false without an error.
    bool sendMessages(const QList<QBLMIDIMessageRef>& messages, QBLErrorRef* error = nullptr) override;
    void resetTimebase() override;
};
