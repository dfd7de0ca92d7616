#pragma once
// Suspends a workspace's display location quantizing for one scope, so that
// a zoom or a drag places the view to the bit; nested scopes leave it as
// they found it.

#include "project/document/Workspace.h"

class QuantizingSuspension {
public:
    explicit QuantizingSuspension(Workspace& ws) : m_ws(ws), m_was(ws.suspendWaveformDisplayLocationQuantizing())
    {
        m_ws.setSuspendWaveformDisplayLocationQuantizing(true);
    }
    ~QuantizingSuspension() { m_ws.setSuspendWaveformDisplayLocationQuantizing(m_was); }
    QuantizingSuspension(const QuantizingSuspension&) = delete;
    QuantizingSuspension& operator=(const QuantizingSuspension&) = delete;

private:
    Workspace& m_ws;
    bool m_was;
};
