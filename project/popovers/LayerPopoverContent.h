#pragma once
// The inspector of one layer (or of the workspace's master layer): whether
// it plays, its name, colour, level, layering and spacings, and the flatten
// and analyze commands. Every change goes straight to the layer, which
// registers its undo; a level drag is one undo step. The master layer keeps
// its name, colour, level and layering; the first layer of a workspace has
// nothing below it to layer onto.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/QBLSlider.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"
#include "project/window/PopoverContent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

class Document;
class Layer;
class Workspace;

class LayerPopoverContent : public PopoverContent, public QBLSliderDelegate {
    Q_OBJECT
public:
    QBL_CLASS(LayerPopoverContent)
    LayerPopoverContent();
    ~LayerPopoverContent() override;

    std::shared_ptr<Document> document() const { return m_document; }
    void setDocument(const std::shared_ptr<Document>& document) override;
    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    std::shared_ptr<Layer> layer() const { return m_layer; }
    void setLayer(const std::shared_ptr<Layer>& layer);

    void update() override;
    // update() sets every control: the popover shows this content again.
    bool isReusable() const override { return true; }
    // The action of the editing controls: writes the sender's value only.
    void itemChanged(QObject* sender);
    void flatten();
    void analyze();
    void analyzeSelection();

    // QBLSliderDelegate
    void sliderMoved(QBLSlider* slider) override;
    void sliderDidEndMoving(QBLSlider* slider) override;
    std::optional<QString> tipTextForSlider(QBLSlider* slider) override;
    // "%.1f dB" of the linear gain, "-∞ dB" for silence.
    static QString levelTip(double level);

    // Outlets (tests and the benchmark drive them).
    QCheckBox* enabledButton() const { return m_enabledButton; }
    QLineEdit* nameText() const { return m_nameText; }
    QComboBox* colorPopup() const { return m_colorPopup; }
    QComboBox* layeringTypePopup() const { return m_layeringTypePopup; }
    QBLSlider* levelSlider() const { return m_levelSlider; }
    TimeField* preSpacingText() const { return m_preSpacingText; }
    TimeField* postSpacingText() const { return m_postSpacingText; }
    QPushButton* flattenButton() const { return m_flattenButton; }
    QPushButton* analyzeButton() const { return m_analyzeButton; }
    QPushButton* analyzeSelectionButton() const { return m_analyzeSelectionButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    const ObservationSet& observations() const { return m_observations; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    bool isMaster() const;
    void updateEnabled();
    void updateName();
    void updateColors();
    void updateLayering();
    void updateLevel();
    void updateSpacing(TimeField* field);
    // Ends a drag's suspended undo on the layer it was started on.
    void endSuspendedUndo();

    std::shared_ptr<Document> m_document;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Layer> m_layer;
    std::weak_ptr<Layer> m_suspendedLayer;
    ObservationSet m_observations;
    TimeFieldBinding m_timeFields{m_observations};

    QPointer<QCheckBox> m_enabledButton;
    QPointer<QLineEdit> m_nameText;
    QPointer<QComboBox> m_colorPopup;
    QPointer<QComboBox> m_layeringTypePopup;
    QPointer<QBLSlider> m_levelSlider;
    QPointer<TimeField> m_preSpacingText;
    QPointer<TimeField> m_postSpacingText;
    QPointer<QPushButton> m_flattenButton;
    QPointer<QPushButton> m_analyzeButton;
    QPointer<QPushButton> m_analyzeSelectionButton;
    QPointer<QPushButton> m_closeButton;
};
