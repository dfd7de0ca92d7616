/*
 * Makes exchange jobs by their registered name and wraps a job's stored error with a phrase naming
 * the file it worked on.
 */
#include "project/document/ExchangeJob.h"

#include "platform/foundation/CocoaFormat.h"
#include "project/core/QBLErrorText.h"
#include "project/core/QBLLocalizedString.h"

#include <QFileInfo>

QBL_REGISTER_CLASS(ExchangeJob, RegisteredObject);

std::shared_ptr<ExchangeJob> ExchangeJob::make(const QString& className)
{
    return ClassRegistry::shared().create<ExchangeJob>(className);
}

QBLErrorRef ExchangeJob::error() const
{
    // The class name alone picks the wording: an import names its source file, a job of another
    // class its destination.
    if (className() == QLatin1String(ImportClassName))
        return qblErrorWithAction(
            m_error, cocoaFormat(QBLLocalizedString(QStringLiteral("AssetJob_action_importingFile")),
                                 QFileInfo(m_sourceURL.toLocalFile()).fileName()));
    return qblErrorWithAction(
        m_error, cocoaFormat(QBLLocalizedString(QStringLiteral("ExchangeJob_action_exporting")),
                             QFileInfo(m_destinationURL.toLocalFile()).fileName()));
}
