#pragma once
// The SoundCloud sheet as its openers see it (made by its class name
// "SoundCloudPanel"): it collects the upload's form fields for one render
// and ends with 1 to send, 0 to cancel.

#include <QVariantMap>

#include <memory>

class QDialog;
class WorkspaceRecord;

class SoundCloudSheet {
public:
    virtual ~SoundCloudSheet() = default;
    // Set before the sheet's view loads.
    virtual void setRender(const std::shared_ptr<WorkspaceRecord>& render) = 0;
    // The dialog begun as a sheet on the window.
    virtual QDialog* sheet() = 0;
    // SoundCloud's track fields, read from the controls now.
    virtual QVariantMap instructions() = 0;
};
