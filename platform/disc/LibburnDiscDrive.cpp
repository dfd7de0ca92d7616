#include "platform/disc/LibburnDiscDrive.h"

struct LibburnDiscDrive::Private {
};

std::unique_ptr<DiscDrive> LibburnDiscDrive::open(const QString& address, QString* error)
{
    if (error)
        *error = QStringLiteral("No drive at “%1”.").arg(address);
    return nullptr;
}

LibburnDiscDrive::LibburnDiscDrive() : d(std::make_unique<Private>()) {}
LibburnDiscDrive::~LibburnDiscDrive() = default;
QString LibburnDiscDrive::address() const { return {}; }
DiscDriveCapabilities LibburnDiscDrive::capabilities() const { return {}; }
bool LibburnDiscDrive::write(const DiscLayout&, std::vector<std::unique_ptr<DiscTrackSource>>, QString* error)
{
    if (error)
        *error = QStringLiteral("The drive cannot write.");
    return false;
}
DiscDriveStatus LibburnDiscDrive::status() const { return {}; }
void LibburnDiscDrive::cancel() {}
void LibburnDiscDrive::wait() {}
bool LibburnDiscDrive::eject() { return false; }
