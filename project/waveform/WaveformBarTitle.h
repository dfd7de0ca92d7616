#pragma once
// The waveform bar's title strip: the bar's strip with the hand, zoom and
// pencil tool buttons. A press on a button chooses its tool, or goes back to
// "normal" when it is the tool already. The pencil button is faint while
// the view is too zoomed out to draw.

#include "project/window/BarCursorModeButton.h"
#include "project/window/BarTitle.h"

#include <QMetaObject>

#include <memory>
#include <vector>

class WaveformBarTitle : public BarTitle {
    Q_OBJECT
public:
    QBL_CLASS(WaveformBarTitle)
    explicit WaveformBarTitle(QWidget* parent = nullptr);
    ~WaveformBarTitle() override;

    void setBar(Bar* bar) override;
    void updateCursorModeButtons();

    BarCursorModeButton& shiftButton() const { return *m_shiftButton; }
    BarCursorModeButton& magnifyButton() const { return *m_magnifyButton; }
    BarCursorModeButton& pencilButton() const { return *m_pencilButton; }

protected:
    void mouseDown(const MouseEvent& event) override;
    void changeEvent(QEvent* event) override;
    void layoutSublayersOfLayer(GraphicsLayer& layer) override;

private:
    void updateImages();
    void observeWorkspaces();
    void disconnectAll(std::vector<QMetaObject::Connection>& connections);

    std::shared_ptr<BarCursorModeButton> m_shiftButton;
    std::shared_ptr<BarCursorModeButton> m_magnifyButton;
    std::shared_ptr<BarCursorModeButton> m_pencilButton;
    std::vector<QMetaObject::Connection> m_barConnections;
    std::vector<QMetaObject::Connection> m_workspaceConnections;
};
