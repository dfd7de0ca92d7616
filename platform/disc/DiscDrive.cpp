/*
 * Opens drives through an installed opener or, when there is none, through libburn, keeping the
 * opener behind a mutex.
 */
#include "platform/disc/DiscDrive.h"

#include "platform/disc/LibburnDiscDrive.h"

#include <mutex>

namespace {

std::mutex openerMutex;
DiscDrive::Opener& installedOpener()
{
    static DiscDrive::Opener opener;
    return opener;
}

}  // namespace

std::unique_ptr<DiscDrive> DiscDrive::open(const QString& address, QString* error)
{
    Opener opener;
    {
        std::lock_guard lock(openerMutex);
        // Copied so that the call below runs without the lock; an opener may then call setOpener
        // itself.
        opener = installedOpener();
    }
    if (opener)
        return opener(address, error);
    return LibburnDiscDrive::open(address, error);
}

DiscDrive::Opener DiscDrive::setOpener(Opener opener)
{
    std::lock_guard lock(openerMutex);
    std::swap(installedOpener(), opener);
    return opener;
}
