#pragma once
// What a render covers: the whole workspace, its selection, one file per
// region label or one per track label; and whether it goes on past the end
// to keep a tail, for how long and down to which level.

#include "project/render/RenderPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>


class RenderContentPane : public RenderPane {
    Q_OBJECT
public:
    QBL_CLASS(RenderContentPane)
    static constexpr double MaximumTailLength = 3600;

    bool hasSelection() const;
    bool hasRegions() const;
    bool hasTracks() const;

    QComboBox* contentPopup() { view(); return m_contentPopup; }
    QCheckBox* retainTailButton() { view(); return m_retainTailButton; }
    QLineEdit* maximumTailLengthText() { view(); return m_maximumTailLengthText; }
    QLineEdit* minimumTailLevelText() { view(); return m_minimumTailLevelText; }

    void paneWillAppear() override;
    // A tail that never falls silent would write until the disk is full.
    QString reasonNotToContinue() override;
    QVariantMap instructions() override;
    void itemChanged();

protected:
    QWidget* loadView() override;

private:
    void updateItemFlags();
    std::optional<double> tailLength() const;
    std::optional<double> tailLevel() const;

    QPointer<QComboBox> m_contentPopup;
    QPointer<QCheckBox> m_retainTailButton;
    QPointer<QLineEdit> m_maximumTailLengthText;
    QPointer<QLineEdit> m_minimumTailLevelText;
};
