/*
 * Renders the sample time at the stack's cursor as readable text.
 */
#include "project/core/QBLAudioStreamRenderInfo.h"

#include "platform/foundation/CocoaFormat.h"

QString QBLAudioStreamRenderInfo::description() const
{
    return cocoaFormat(QStringLiteral("sampleTime: %qi"), qint64(sampleTime()));
}
