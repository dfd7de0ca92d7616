#pragma once
// Dither of the rendered output: on or off, the maker and its settings. The
// render places a dither only for a maker it knows ("tellvane"); the pane's
// instructions name none otherwise. The box is read from the stored
// settings once, when the sheet loads, so moving between panes keeps it.

#include "project/render/RenderPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QStackedWidget>

class RenderDitherPane : public RenderPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderDitherPane)
    static constexpr const char* DefaultsKey = "RenderDitherPane_instructions_withManufacturers";
    static QVariantMap factorySettings();

    RenderDitherPane();

    QCheckBox* enabledButton() { view(); return m_enabledButton; }
    QComboBox* manufacturerPopup() { view(); return m_manufacturerPopup; }
    QStackedWidget* manufacturerTabView() { view(); return m_manufacturerTabView; }
    QComboBox* tellvaneDepthPopup() { view(); return m_tellvaneDepthPopup; }
    QComboBox* tellvaneShapePopup() { view(); return m_tellvaneShapePopup; }
    QComboBox* tellvaneAmountPopup() { view(); return m_tellvaneAmountPopup; }
    QCheckBox* tellvaneAutoBlankingButton() { view(); return m_tellvaneAutoBlankingButton; }

    void paneWillAppear() override;
    QVariantMap instructions() override;
    // The action of every control.
    void itemChanged(QObject* sender);

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    QVariantMap stored(bool* repaired) const;
    void selectManufacturerTab();
    void store();

    QPointer<QCheckBox> m_enabledButton;
    QPointer<QComboBox> m_manufacturerPopup;
    QPointer<QStackedWidget> m_manufacturerTabView;
    QPointer<QComboBox> m_tellvaneDepthPopup;
    QPointer<QComboBox> m_tellvaneShapePopup;
    QPointer<QComboBox> m_tellvaneAmountPopup;
    QPointer<QCheckBox> m_tellvaneAutoBlankingButton;
};
