#pragma once
// The options of the uncompressed formats: AIFF, WAVE, Sound Designer I,
// CAF, Sun/NeXT AU and Wave64. One class holds the controls; each format is
// a registered subclass that says which it shows and what it writes.

#include "project/render/RenderPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QStackedWidget>
#include <QPointer>


class RenderLinearPCMPane : public RenderFormatDetailsPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderLinearPCMPane)

    QComboBox* bitDepthPopup() { view(); return m_bitDepthPopup; }
    QCheckBox* floatingPointButton() { view(); return m_floatingPointButton; }
    QComboBox* schemePopup() { view(); return m_schemePopup; }
    QCheckBox* includeCueSheetButton() { view(); return m_includeCueSheetButton; }
    QComboBox* encodingPopup() { view(); return m_encodingPopup; }
    QStackedWidget* tabView() { view(); return m_tabView; }
    QComboBox* bitratePopup() { view(); return m_bitratePopup; }

    void paneWillAppear() override;
    QVariantMap instructions() override;
    // The action of every control: applies the enabling rules, then stores.
    void itemChanged(QObject* sender);

protected:
    struct Traits {
        QString format;          // the dictionary's "as type" term
        QString schemeExtension; // AIFF and WAVE: the scheme menu and the cue sheet
        bool floatingPoint = true;
        bool encoding = false;   // CAF: the encoding popup and the bit-rate tab
        bool alwaysPCM = false;  // WAVE: "encoding" "PCM" in every entry
        QList<int> depths{8, 16, 24, 32};
    };
    virtual Traits traits() const = 0;

    QWidget* loadView() override;

private:
    void applyDepthRule();
    bool isAAC() const;
    QString selectedScheme() const;

    QPointer<QComboBox> m_bitDepthPopup;
    QPointer<QCheckBox> m_floatingPointButton;
    QPointer<QComboBox> m_schemePopup;
    QPointer<QCheckBox> m_includeCueSheetButton;
    QPointer<QComboBox> m_encodingPopup;
    QPointer<QStackedWidget> m_tabView;
    QPointer<QComboBox> m_bitratePopup;
};

#define RENDER_PCM_PANE(Name)                       \
    class Name final : public RenderLinearPCMPane { \
    public:                                         \
        QBL_CLASS(Name)                             \
    protected:                                      \
        Traits traits() const override;             \
    };

RENDER_PCM_PANE(RenderAIFFPane)
RENDER_PCM_PANE(RenderWAVEPane)
RENDER_PCM_PANE(RenderCAFPane)
RENDER_PCM_PANE(RenderAUPane)
RENDER_PCM_PANE(RenderWAV64Pane)

// Sound Designer I holds one channel only.
class RenderSFILPane final : public RenderLinearPCMPane {
public:
    QBL_CLASS(RenderSFILPane)
    QString reasonNotToContinue() override;

protected:
    Traits traits() const override;
};

#undef RENDER_PCM_PANE
