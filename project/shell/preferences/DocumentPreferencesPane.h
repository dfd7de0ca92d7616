/*
 * Holds four popups, null until loadView makes them, and the one handler that writes their choices
 * to the user defaults.
 */
#pragma once
// The values new layers, edits and workspaces start with.

#include "platform/ui/ViewController.h"

class QComboBox;

class DocumentPreferencesPane : public ViewController {
    Q_OBJECT
public:
    QBL_CLASS(DocumentPreferencesPane)

    QComboBox* layerSpacingBeforePopup = nullptr;
    QComboBox* layerSpacingAfterPopup = nullptr;
    QComboBox* editFadeTypePopup = nullptr;
    QComboBox* workspaceDisplayLengthPopup = nullptr;

    void itemChanged(QObject* sender);

protected:
    QWidget* loadView() override;
};
