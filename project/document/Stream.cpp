#include "project/document/Stream.h"

#include "platform/foundation/PropertyList.h"
#include "project/core/QBLConductorAudioProcessor.h"
#include "project/document/PlaybackLandmarks.h"

#include <QFile>

QBL_REGISTER_CLASS(Stream, QBLAudioStream);

Stream::Stream() = default;

Stream::~Stream()
{
    // The conductor calls back into this object from the render thread.
    QBLAudioStream::stop();
    QBLAudioStream::uninitialize();
    if (m_conductor)
        m_conductor->setDelegate(nullptr);
}

bool Stream::init(PlatformError* error)
{
    QBLErrorRef failure;
    if (initStream(&failure))
        return true;
    if (error && failure)
        *error = PlatformError{failure->domain(), failure->code(), failure->userInfo()};
    return false;
}

bool Stream::initStream(QBLErrorRef* error)
{
    QVariantMap description;
    QFile file(resourcePathForClass(className()));
    if (file.open(QIODevice::ReadOnly))
        description = PropertyList::read(file.readAll()).toMap();
    if (!initWithDescription(description, error))
        return false;

    m_conductor = std::dynamic_pointer_cast<QBLConductorAudioProcessor>(processorWithIdentifier(QStringLiteral("conductor")));
    if (!m_conductor)
        return QBLFail<QBLAudioStreamError>(error, 6, QStringLiteral("conductor"));
    m_conductor->setDelegate(this);
    m_stopLandmark = QBLConductorLandmark::landmark<QBLConductorLandmark>();
    m_endContentLandmark = QBLConductorLandmark::landmark<EndContentLandmark>();
    m_selectionStartLandmark = QBLConductorLandmark::landmark<SelectionStartLandmark>();
    m_selectionEndLandmark = QBLConductorLandmark::landmark<SelectionEndLandmark>();
    m_conductor->insertObjectInLandmarksAtIndex(m_stopLandmark, 0);
    m_conductor->insertObjectInLandmarksAtIndex(m_endContentLandmark, 1);
    m_conductor->insertObjectInLandmarksAtIndex(m_selectionStartLandmark, 2);
    m_conductor->insertObjectInLandmarksAtIndex(m_selectionEndLandmark, 3);
    return true;
}

void Stream::setDocument(const std::shared_ptr<Document>& document)
{
    m_document = document;
}

void Stream::assemble(const std::shared_ptr<Workspace>&) {}
void Stream::disassemble(const std::shared_ptr<Workspace>&) {}
bool Stream::assembleLayer(Layer&, QBLErrorRef*) { return true; }
void Stream::disassembleLayer(Layer&) {}
bool Stream::updateOutputDevice(QBLErrorRef*) { return true; }
void Stream::updateRouterChannels() {}
void Stream::updateRouter() {}
void Stream::updateEnabledForLayer(Layer&) {}
void Stream::updateLevelForLayer(Layer&) {}
void Stream::updateRoutingForLayer(Layer&) {}
void Stream::devicesChanged() {}
void Stream::updateVarispeed() {}
void Stream::updateVolume() {}
