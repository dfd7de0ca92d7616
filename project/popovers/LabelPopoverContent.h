#pragma once
// The inspector of one label: lock, name, type (from the types of its
// kind), location, length and end, and the metadata its type carries in an
// accessory box under the fields: loop settings, CD track data, a note's
// priority and text, an iXML sync point's type and function. Metadata
// values go through the label's undoable metadata; the content keeps no
// copy and follows the label, its items, the time format, tempo and meter.

#include "platform/foundation/ObservationSet.h"
#include "project/popovers/TimeFieldBinding.h"
#include "project/window/ClockControl.h"
#include "project/window/PopoverContent.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>

#include <memory>

class Document;
class FrameView;
class Label;

class Workspace;

class LabelPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(LabelPopoverContent)
    static constexpr double Width = 305;
    // The content's height without an accessory, and above one.
    static constexpr double PlainHeight = 282;
    static constexpr double HeightAboveBox = 294;

    LabelPopoverContent();
    ~LabelPopoverContent() override;

    std::shared_ptr<Document> document() const { return m_document; }
    void setDocument(const std::shared_ptr<Document>& document) override;
    std::shared_ptr<Workspace> workspace() const { return m_workspace; }
    void setWorkspace(const std::shared_ptr<Workspace>& workspace);
    std::shared_ptr<Label> label() const { return m_label; }
    // Observes the label; the controls follow on update().
    void setLabel(const std::shared_ptr<Label>& label);

    void update() override;
    void updateLocationTexts();
    void updateAccessory();
    // Writes the sender's value to the label; other senders do nothing.
    void itemChanged(QObject* sender);

    // The types of each kind, in menu order.
    static QStringList rangeTypes();
    static QStringList pointTypes();
    // The data of the loop, priority and sync menus.
    static QStringList loopTypes();
    static QStringList loopPhases();
    static QStringList syncLocationTypes();
    static QStringList syncFunctions();

    const ObservationSet& observations() const { return m_observations; }
    QSizeF contentSize() const { return m_contentSize; }
    // The accessory shown, or nullptr.
    QGroupBox* propertiesAccessory() const { return m_accessory; }
    QGroupBox* loopPropertiesBox() const { return m_loopBox; }
    QGroupBox* trackPropertiesBox() const { return m_trackBox; }
    QGroupBox* notePropertiesBox() const { return m_noteBox; }
    QGroupBox* syncEventPropertiesBox() const { return m_syncBox; }
    QCheckBox* lockedButton() const { return m_lockedButton; }
    QLineEdit* nameText() const { return m_nameText; }
    QComboBox* typePopup() const { return m_typePopup; }
    TimeField* locationText() const { return m_locationText; }
    TimeField* lengthText() const { return m_lengthText; }
    TimeField* endText() const { return m_endText; }
    QCheckBox* loopEnabledButton() const { return m_loopEnabledButton; }
    QComboBox* loopTypePopup() const { return m_loopTypePopup; }
    QComboBox* loopPhasePopup() const { return m_loopPhasePopup; }
    QLineEdit* isrcText() const { return m_isrcText; }
    QCheckBox* scmsButton() const { return m_scmsButton; }
    QCheckBox* preEmphasisButton() const { return m_preEmphasisButton; }
    QLineEdit* performerText() const { return m_performerText; }
    QLineEdit* composerText() const { return m_composerText; }
    QLineEdit* songwriterText() const { return m_songwriterText; }
    QLineEdit* arrangerText() const { return m_arrangerText; }
    QLineEdit* messageText() const { return m_messageText; }
    QLineEdit* otherText() const { return m_otherText; }
    QLineEdit* userText() const { return m_userText; }
    QComboBox* priorityPopup() const { return m_priorityPopup; }
    QLineEdit* noteText() const { return m_noteText; }
    QComboBox* syncEventTypePopup() const { return m_syncTypePopup; }
    QComboBox* syncEventFunctionPopup() const { return m_syncFunctionPopup; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;

private:
    void observeItem(const std::shared_ptr<QObject>& item);
    // Reacts to a changed "value" of one of the label's items.
    void itemValueChanged(const QString& key);
    void updateMetadataControls();
    void fillTypeMenu();
    void selectType();
    void updatePriority();
    QVariant value(const QString& key) const;

    std::shared_ptr<Document> m_document;
    std::shared_ptr<Workspace> m_workspace;
    std::shared_ptr<Label> m_label;
    // The items observed, so a removal drops its observation.
    QList<std::weak_ptr<QObject>> m_items;
    ObservationSet m_observations;
    TimeFieldBinding m_timeFields{m_observations};
    QSizeF m_contentSize{Width, PlainHeight};

    QPointer<FrameView> m_frameView;
    QPointer<QGroupBox> m_accessory;
    QPointer<QGroupBox> m_loopBox;
    QPointer<QGroupBox> m_trackBox;
    QPointer<QGroupBox> m_noteBox;
    QPointer<QGroupBox> m_syncBox;
    QPointer<QCheckBox> m_lockedButton;
    QPointer<QLineEdit> m_nameText;
    QPointer<QComboBox> m_typePopup;
    QPointer<TimeField> m_locationText;
    QPointer<TimeField> m_lengthText;
    QPointer<TimeField> m_endText;
    QPointer<QCheckBox> m_loopEnabledButton;
    QPointer<QComboBox> m_loopTypePopup;
    QPointer<QComboBox> m_loopPhasePopup;
    QPointer<QLineEdit> m_isrcText;
    QPointer<QCheckBox> m_scmsButton;
    QPointer<QCheckBox> m_preEmphasisButton;
    QPointer<QLineEdit> m_performerText;
    QPointer<QLineEdit> m_composerText;
    QPointer<QLineEdit> m_songwriterText;
    QPointer<QLineEdit> m_arrangerText;
    QPointer<QLineEdit> m_messageText;
    QPointer<QLineEdit> m_otherText;
    QPointer<QLineEdit> m_userText;
    QPointer<QComboBox> m_priorityPopup;
    QPointer<QLineEdit> m_noteText;
    QPointer<QComboBox> m_syncTypePopup;
    QPointer<QComboBox> m_syncFunctionPopup;
};
