#include "project/document/ExchangeJob.h"

QBL_REGISTER_CLASS(ExchangeJob, RegisteredObject);

std::shared_ptr<ExchangeJob> ExchangeJob::make(const QString& className)
{
    return ClassRegistry::shared().create<ExchangeJob>(className);
}
