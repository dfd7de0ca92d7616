#pragma once
// The small popovers of the label lists: which label types the labels pane
// and the label library list (and what a click on a labels-pane row does),
// and the description of one type of the label library. None of them
// commits editing before it closes.

#include "platform/foundation/ObservationSet.h"
#include "project/window/PopoverContent.h"

#include <QCheckBox>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

// What the labels pane offers its options popover: the shown types, as a
// set with mutators; the pane signals "typesChanged" on every change.
class LabelTypeSet {
public:
    virtual QSet<QString> types() const = 0;
    virtual bool memberOfTypes(const QString& type) const { return types().contains(type); }
    virtual void addTypesObject(const QString& type) = 0;
    virtual void removeTypesObject(const QString& type) = 0;

protected:
    ~LabelTypeSet() = default;
};

// The twelve type check boxes both option popovers share.
class LabelTypesPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    // The boxes' types in `buttons` order.
    static QStringList buttonTypes();
    const QList<QCheckBox*>& buttons() const { return m_buttons; }
    QCheckBox* buttonForType(const QString& type) const;
    // Closes without moving the focus.
    void closeWithoutCommit();
    bool cancelOperation() override;

protected:
    // The boxes in a grid on a new view, with the title; `extra` below.
    QWidget* makeView(const QString& titleKey, QWidget* extra);
    virtual void typeButtonChanged(QCheckBox* button) = 0;
    void awakeFromNib() override;

private:
    QList<QCheckBox*> m_buttons;
};

class LabelsPaneDisplayOptionsPopoverContent : public LabelTypesPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(LabelsPaneDisplayOptionsPopoverContent)
    // The labels pane's click defaults, in the order of their boxes.
    static QStringList clickDefaults();

    LabelsPaneDisplayOptionsPopoverContent();
    ~LabelsPaneDisplayOptionsPopoverContent() override;

    // A view controller that is a LabelTypeSet; nullptr stops observing.
    void setLabelsPane(ViewController* pane);
    ViewController* labelsPane() const { return m_pane; }
    void update() override;
    // A click box: its state under its default; any other sender nothing.
    void itemChanged(QObject* sender);
    const QList<QCheckBox*>& clickButtons() const { return m_clickButtons; }
    const ObservationSet& observations() const { return m_observations; }

protected:
    QWidget* loadView() override;
    void awakeFromNib() override;
    void typeButtonChanged(QCheckBox* button) override;

private:
    LabelTypeSet* typeSet() const;

    QPointer<ViewController> m_pane;
    ObservationSet m_observations;
    QList<QCheckBox*> m_clickButtons;
};

class LabelLibraryDisplayOptionsPopoverContent : public LabelTypesPopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(LabelLibraryDisplayOptionsPopoverContent)
    static QString typesDefault() { return QStringLiteral("LabelLibrary_types"); }
    void update() override;

protected:
    QWidget* loadView() override;
    void typeButtonChanged(QCheckBox* button) override;
};

class LabelDescriptionPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(LabelDescriptionPopoverContent)
    QVariantMap labelDescription() const { return m_description; }
    void setLabelDescription(const QVariantMap& description) { m_description = description; }
    void update() override;
    bool cancelOperation() override;

    QLabel* imageView() const { return m_imageView; }
    QLabel* typeText() const { return m_typeText; }
    QLabel* rangeTypeText() const { return m_rangeTypeText; }
    QLabel* descriptionText() const { return m_descriptionText; }

protected:
    QWidget* loadView() override;

private:
    QVariantMap m_description;
    QPointer<QLabel> m_imageView;
    QPointer<QLabel> m_typeText;
    QPointer<QLabel> m_rangeTypeText;
    QPointer<QLabel> m_descriptionText;
};
