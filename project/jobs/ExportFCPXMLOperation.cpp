/*
 * Renders each layer of a workspace to its own WAVE file and describes the set in one FCPXML
 * document. setDocument has to run first: it fills m_stems with a layer copy, a stream and a
 * writer each, and main then renders them in turn and records each file's URL, which xml uses to
 * decide what to list. Setup errors are stored until main runs: m_prepareError ends the whole job,
 * a stem's own failure just that stem. Each way out of main passes through releaseGraphs, which
 * hands the graphs to the main thread. Progress goes through two atomics and m_writers, the result
 * through m_lock.
 */
#include "project/jobs/ExportFCPXMLOperation.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThread.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Document.h"
#include "project/document/Layer.h"
#include "project/document/LayerChain.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFileWAVEContent.h"
#include "project/files/QBLAudioFileWriterAudioProcessor.h"
#include "project/jobs/FCPXMLBookmark.h"
#include "project/jobs/JobGraph.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QXmlStreamWriter>

#include <cerrno>
#include <cmath>

QBL_REGISTER_CLASS(ExportFCPXMLOperation, ExchangeJob);

namespace {

// Names come from users: what XML cannot carry is left out rather than
// making a file no reader takes.
QString xmlText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A proper surrogate pair is copied as a unit and stepped over; otherwise its low half
        // would be met alone on the next round and dropped by the test below.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[++i];
            continue;
        }
        // Tab, line feed and carriage return are the only control characters below 0x20 that XML
        // 1.0 allows, so "A", 0x01, "B" comes out as "AB".
        if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
            continue;
        out += text[i];
    }
    return out;
}

}  // namespace

ExportFCPXMLOperation::ExportFCPXMLOperation() = default;

// Once main has run, releaseGraphs has emptied m_stems and the loop finds nothing to do.
ExportFCPXMLOperation::~ExportFCPXMLOperation()
{
    // A job never run still holds its graphs; it is released where it was
    // made or last held, after the job's thread is done with it.
    for (Stem& stem : m_stems)
        if (stem.stream && stem.copy && stem.tap) {
            // Undoes the rerouting made in prepare, so that disassemble meets the chain as
            // assemble connected it. The output has to leave the writer before it goes back to the
            // fader input.
            stem.stream->disconnectOutputBus(stem.tap);
            stem.stream->connectOutputBus(stem.tap, stem.copy->faderInputConnection());
            LayerChain::disassemble(*stem.stream, *stem.copy);
        }
}

// Gives time as a fraction over the sample rate, so it falls on a whole sample: 1.5 seconds at
// 44100 is "66150/44100s".
QString ExportFCPXMLOperation::timeDescription(double seconds, double rate)
{
    return QString::asprintf("%.0f/%.0fs", std::round(seconds * rate), rate);
}

// The job's thread sets the URL under the same lock after the XML has its final name; before that,
// and after a failed run, it is empty.
QUrl ExportFCPXMLOperation::resultURL() const
{
    std::lock_guard lock(m_lock);
    return m_resultURL;
}

float ExportFCPXMLOperation::progress() const
{
    // Zero until setDocument has filled m_writers. This acquire pairs with the release store
    // there, so a non-zero count means the writers can be read.
    const uint64_t count = m_countOfLayers.load(std::memory_order_acquire);
    if (count == 0)
        return 0.0f;
    const uint64_t cursor = std::min(m_layerCursor.load(std::memory_order_acquire), count);
    // With four layers, one finished and the second half written, this gives (1 + 0.5) / 4 =
    // 0.375. After the last layer the cursor equals the count, no writer is looked up and the
    // result is 1. The writer is null for a layer whose setup failed early.
    const float current = cursor < m_writers.size() && m_writers[cursor] ? m_writers[cursor]->progress() : 0.0f;
    return std::min(1.0f, (float(cursor) + current) / float(count));
}

// ---- main thread

void ExportFCPXMLOperation::setDocument(const std::shared_ptr<Document>& document)
{
    ExchangeJob::setDocument(document);
    m_stems.clear();
    m_writers.clear();
    m_prepareError.reset();
    const auto workspace = document ? document->currentWorkspace() : nullptr;
    if (!workspace) {
        // Only stored here; main reports it when the job runs.
        m_prepareError = ExportFCPXMLOperationError::errorWithCode(NoWorkspace);
        return;
    }
    const QUrl file = document->fileURL();
    m_displayName = file.isEmpty() ? QBLLocalizedString(QStringLiteral("Document_untitled")) : QBLExtension::filename(file);
    m_totalLength = workspace->length();
    // Takes the first usable rate among the layers, so rates of 0, 48000 and 44100 give 48000. It
    // is the time base for the project's total length; each stem is timed by its own rate.
    m_totalRate = 0;
    const auto controller = document->assetController();
    const QList<std::shared_ptr<Layer>> layers = workspace->layers();
    int number = 0;
    for (const auto& layer : layers) {
        Stem stem;
        stem.number = ++number;
        stem.name = layer->name();
        stem.rate = layer->sampleRate();
        stem.channels = uint64_t(std::max<qsizetype>(layer->countOfChannels(), 0));
        stem.location = layer->location();
        stem.length = layer->length();
        if (m_totalRate <= 0 && stem.rate > 0 && std::isfinite(stem.rate))
            m_totalRate = stem.rate;
        // A layer that cannot be set up fails alone, when the job runs.
        prepare(stem, controller, &stem.failure);
        // Pushed even when null, so that m_writers and m_stems keep the same positions; progress
        // uses the stem cursor as an index into it. It has to be copied before the stem is moved.
        m_writers.push_back(stem.writer);
        m_stems.push_back(std::move(stem));
    }
    if (m_stems.empty() || m_totalRate <= 0)
        m_prepareError = ExportFCPXMLOperationError::errorWithCode(NoLayers);
    // Stored last, as it is what lets progress on another thread look at m_writers.
    m_countOfLayers.store(uint64_t(m_stems.size()), std::memory_order_release);
}

// Builds the graph that renders one layer: the layer's chain, cut off ahead of the fader and led
// into a file writer. On failure the stem keeps whatever was built so far, and the teardown
// handles only stems with a stream, a copy and a tap.
bool ExportFCPXMLOperation::prepare(Stem& stem, const std::shared_ptr<QBLAudioArrangementAssetController>& controller,
                                    QBLErrorRef* error)
{
    const auto workspace = document() ? document()->currentWorkspace() : nullptr;
    // Stem numbers start at 1, layer positions at 0.
    const auto layer = workspace ? workspace->objectInLayersAtIndex(stem.number - 1) : nullptr;
    if (!layer)
        return QBLFail<ExportFCPXMLOperationError>(error, NoWorkspace);
    stem.stream = JobGraph::streamWithResource(QStringLiteral("ExportFCPXMLStream.plist"), error);
    if (!stem.stream)
        return false;
    stem.writer = std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(
        stem.stream->processorWithIdentifier(QStringLiteral("writer")));
    const auto writerInput = stem.stream->connectionWithIdentifier(QStringLiteral("writerInput"));
    // The resource file has to define both nodes under these identifiers; without them there is
    // nowhere to send the audio.
    if (!stem.writer || !writerInput)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);

    stem.copy = layer->copy();
    if (stem.copy->arrangement())
        stem.copy->arrangement()->setAssetController(controller);
    // The result is checked only after the tap has been moved. Returning at once would leave the
    // tap unset, and the teardown would then skip a partly assembled chain. The chain gets at
    // least one channel even for a layer that has none.
    const bool assembled = LayerChain::assemble(*stem.stream, *stem.copy, nullptr, std::max<uint64_t>(stem.channels, 1), error);
    // The file takes the chain ahead of the fader: the converter and the effects.
    stem.tap = stem.copy->faderInputConnection()->outputBus();
    if (stem.tap) {
        stem.stream->disconnectOutputBus(stem.tap);
        stem.stream->connectOutputBus(stem.tap, writerInput);
    }
    if (!assembled)
        return false;
    if (!stem.tap)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);

    auto& writer = *stem.writer;
    // The job owns the writer, so the writer gets a weak reference back; a strong one would keep
    // both alive forever.
    writer.setOperation(weak_from_this());
    writer.setFormat(QBLAudioFileWAVEContent::format());
    writer.setEncoding(QBLExtension::fourCharCode(QStringLiteral("lpcm")));
    // The layer's name is free text and may change on its way to a filename, so later steps take
    // the file's place from the writer's resultURL and not from the name.
    writer.setBaseFilename(QBLExtension::safeComponent(stem.name));
    writer.setSampleRate(stem.rate);
    writer.setNumberOfChannels(stem.channels);
    writer.setBitDepth(24);
    writer.setFloatingPoint(false);
    // Whatever tail the writer keeps, the XML still gives the asset and its clip the layer's own
    // length.
    writer.setRetainTail(true);
    writer.setMaximumTailLength(10);
    writer.setMinimumTailLevel(0.0001f);
    writer.setRenderFrames(256);
    // Rendering begins at the layer's own location, so the file opens with the layer's first
    // sample, and the XML puts it back in place through the clip's offset.
    writer.setRange({stem.location, stem.length});
    return true;
}

void ExportFCPXMLOperation::releaseGraphs()
{
    // The copies and their chains are main-thread objects.
    auto stems = std::make_shared<std::vector<Stem>>(std::move(m_stems));
    // A moved-from vector has no promised content; clearing it makes sure the destructor does not
    // take the same graphs apart again.
    m_stems.clear();
    dispatchToMainThread([stems] {
        for (Stem& stem : *stems)
            if (stem.stream && stem.copy && stem.tap) {
                stem.stream->disconnectOutputBus(stem.tap);
                stem.stream->connectOutputBus(stem.tap, stem.copy->faderInputConnection());
                LayerChain::disassemble(*stem.stream, *stem.copy);
            }
        // The job's thread may still hold the last reference to the vector. Clearing it here makes
        // the stems themselves go away on the main thread in either case.
        stems->clear();
    });
}

// ---- the job's thread

bool ExportFCPXMLOperation::render(Stem& stem, QBLErrorRef* error)
{
    // Reports what went wrong in prepare. Past this point the stem has both a stream and a writer.
    if (stem.failure)
        return QBLFail(error, stem.failure);
    stem.writer->setBaseDirectory(destinationURL());
    QBLErrorRef failure;
    // start is tried only if initialize succeeded, and `failure` holds the error of the one that
    // failed. stop and uninitialize run in both cases, and the URL is taken between them. A failed
    // stem keeps an empty URL, which is how xml knows to leave it out.
    const bool ok = stem.stream->initialize(&failure) && stem.stream->start(&failure);
    stem.stream->stop();
    stem.url = ok ? stem.writer->resultURL() : QUrl();
    stem.stream->uninitialize();
    if (!ok)
        return QBLFail(error, failure);
    return true;
}

void ExportFCPXMLOperation::main()
{
    // Only stems that finished are listed, in the order rendered; `fail` deletes these files.
    QList<QUrl> written;
    auto fail = [&](QBLErrorRef error) {
        // Nothing of a cancelled or failed export stays.
        for (const QUrl& url : std::as_const(written))
            FileManager::removeItem(url.toLocalFile());
        // A cancelled job ends without an error, even if the cancel showed up as a failure in some
        // step.
        setError(isCancelled() ? nullptr : std::move(error));
        releaseGraphs();
    };
    if (m_prepareError)
        return fail(m_prepareError);
    const QUrl destination = destinationURL();
    if (!destination.isLocalFile() || !QBLExtension::existsAsDirectory(destination))
        return fail(ExportFCPXMLOperationError::errorWithCode(NoDestination));
    const QString folder = destination.toLocalFile();

    QBLErrorRef lastFailure;
    for (Stem& stem : m_stems) {
        if (isCancelled())
            return fail(nullptr);
        // A failure while cancelled ends the job. Any other is remembered and the next stem is
        // tried, so after several failures only the last one is reported.
        QBLErrorRef failure;
        if (render(stem, &failure))
            written.append(stem.url);
        else if (isCancelled())
            return fail(nullptr);
        else
            lastFailure = failure;
        // Failed stems count as well, so progress still reaches 1.
        m_layerCursor.fetch_add(1, std::memory_order_acq_rel);
    }

    // The XML goes to a hidden file first, so a name already there is never
    // touched and no half-written file carries the document's name.
    const QString hidden = QDir(folder).filePath(QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces)
                                                 + QStringLiteral(".fcpxml"));
    // Built after all stems have rendered, as it lists only those that have a URL by now.
    const QByteArray text = xml(folder);
    QFile file(hidden);
    const QString action = QBLLocalizedString(QStringLiteral("QBLFile_action_creatingFile"));
    // NewOnly makes opening fail if the name exists, so nothing is ever overwritten. If errno is
    // 0, EIO stands in, so the error never reads as success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const PlatformError failure = PlatformError::fromErrno(errno ? errno : EIO);
        return fail(QBLError::errorWithNSError(failure, action));
    }
    // The write goes into a buffer, so a full disk may show only at the flush. Both must succeed,
    // and the byte count must match.
    const bool wroteAll = file.write(text) == text.size() && file.flush();
    // Saved before close, which may change errno.
    const int writeErrno = errno;
    file.close();
    if (!wroteAll) {
        QFile::remove(hidden);
        return fail(QBLError::errorWithNSError(PlatformError::fromErrno(writeErrno ? writeErrno : EIO), action));
    }
    // The last look at cancellation: if it comes during or after a successful move, the export
    // stays.
    if (isCancelled()) {
        QFile::remove(hidden);
        return fail(nullptr);
    }
    QString placed;
    PlatformError moveFailure;
    if (!FileManager::moveToFirstFreeName(hidden, folder, QBLExtension::safeComponent(m_displayName),
                                          QStringLiteral("fcpxml"), &placed, &moveFailure)) {
        QFile::remove(hidden);
        return fail(QBLError::errorWithNSError(moveFailure, action));
    }
    {
        std::lock_guard lock(m_lock);
        m_resultURL = QUrl::fromLocalFile(placed);
    }
    // The job can end with both a result and an error: the XML is in place, but some layer failed
    // and is not in it.
    setError(lastFailure);
    releaseGraphs();
}

// Walks the stems twice, first declaring their files as assets, then placing clips that refer to
// those assets by id. Both walks must skip the same stems, or a clip would point to an asset that
// was never declared.
QByteArray ExportFCPXMLOperation::xml(const QString& xmlFolder) const
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const bool compound = isCompoundClip();
    const QString total = timeDescription(m_totalLength, m_totalRate);
    QByteArray text;
    QXmlStreamWriter x(&text);
    x.setAutoFormatting(true);
    x.writeStartDocument(QStringLiteral("1.0"), false);
    x.writeDTD(QStringLiteral("<!DOCTYPE fcpxml>"));
    x.writeStartElement(QStringLiteral("fcpxml"));
    x.writeAttribute(QStringLiteral("version"), QStringLiteral("1.2"));
    x.writeStartElement(QStringLiteral("project"));
    x.writeAttribute(QStringLiteral("name"), xmlText(m_displayName));
    x.writeAttribute(QStringLiteral("eventID"), uuid);

    x.writeStartElement(QStringLiteral("resources"));
    // writeEmptyElement leaves the tag open for the attributes that follow and closes it at the
    // next element, so it needs no end call.
    x.writeEmptyElement(QStringLiteral("format"));
    x.writeAttribute(QStringLiteral("id"), QStringLiteral("r1"));
    x.writeAttribute(QStringLiteral("name"), QStringLiteral("FFVideoFormat720p60"));
    x.writeAttribute(QStringLiteral("frameDuration"), QStringLiteral("100/6000s"));
    x.writeAttribute(QStringLiteral("width"), QStringLiteral("1280"));
    x.writeAttribute(QStringLiteral("height"), QStringLiteral("720"));
    x.writeEmptyElement(QStringLiteral("format"));
    x.writeAttribute(QStringLiteral("id"), QStringLiteral("r2"));
    x.writeAttribute(QStringLiteral("name"), QStringLiteral("FFVideoFormatRateUndefined"));
    // In the compound form there is no project reference, so r3 is not declared and the assets
    // below must not name it.
    if (!compound) {
        x.writeEmptyElement(QStringLiteral("projectRef"));
        x.writeAttribute(QStringLiteral("id"), QStringLiteral("r3"));
        x.writeAttribute(QStringLiteral("name"), QStringLiteral("Event for %1").arg(xmlText(m_displayName)));
        x.writeAttribute(QStringLiteral("uid"), uuid);
    }
    for (const Stem& stem : m_stems) {
        if (stem.url.isEmpty())
            continue;
        const QString path = stem.url.toLocalFile();
        x.writeStartElement(QStringLiteral("asset"));
        // r1 to r3 are taken, so the first stem is r4. Numbers of left-out stems are not reused:
        // if the second of three failed, the ids are r4 and r6.
        x.writeAttribute(QStringLiteral("id"), QStringLiteral("r%1").arg(stem.number + 3));
        if (!compound)
            x.writeAttribute(QStringLiteral("projectRef"), QStringLiteral("r3"));
        x.writeAttribute(QStringLiteral("name"), xmlText(stem.name));
        x.writeAttribute(QStringLiteral("src"), QString::fromUtf8(stem.url.toEncoded()));
        x.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
        x.writeAttribute(QStringLiteral("duration"), timeDescription(stem.length, stem.rate));
        x.writeAttribute(QStringLiteral("hasAudio"), QStringLiteral("1"));
        x.writeAttribute(QStringLiteral("audioChannels"), QString::number(stem.channels));
        x.writeAttribute(QStringLiteral("audioRate"), QString::asprintf("%.0f", stem.rate));
        // Has to come after the last attribute, since an element takes no more attributes once it
        // has content.
        x.writeTextElement(QStringLiteral("bookmark"), QString::fromLatin1(FCPXMLBookmark::make(path, xmlFolder)));
        x.writeEndElement();
    }
    x.writeEndElement();  // resources

    // The compound form opens a single element here, the other one two, sequence and spine.
    // Neither is closed by hand.
    if (compound) {
        x.writeStartElement(QStringLiteral("clip"));
        x.writeAttribute(QStringLiteral("name"), QStringLiteral("Untitled Compound Clip"));
        x.writeAttribute(QStringLiteral("format"), QStringLiteral("r1"));
        x.writeAttribute(QStringLiteral("duration"), total);
        x.writeAttribute(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
    } else {
        x.writeStartElement(QStringLiteral("sequence"));
        x.writeAttribute(QStringLiteral("format"), QStringLiteral("r1"));
        x.writeAttribute(QStringLiteral("duration"), total);
        x.writeAttribute(QStringLiteral("tcStart"), QStringLiteral("0s"));
        x.writeAttribute(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
        x.writeAttribute(QStringLiteral("audioLayout"), QStringLiteral("stereo"));
        x.writeAttribute(QStringLiteral("audioRate"), QStringLiteral("48k"));
        x.writeStartElement(QStringLiteral("spine"));
    }
    // The gap lasts as long as the whole workspace and holds the stems' clips as children, so
    // their offsets count from its start.
    x.writeStartElement(QStringLiteral("gap"));
    x.writeAttribute(QStringLiteral("name"), QStringLiteral("Gap"));
    x.writeAttribute(QStringLiteral("offset"), QStringLiteral("0s"));
    x.writeAttribute(QStringLiteral("duration"), total);
    x.writeAttribute(QStringLiteral("start"), QStringLiteral("0s"));
    for (const Stem& stem : m_stems) {
        if (stem.url.isEmpty())
            continue;
        const QString length = timeDescription(stem.length, stem.rate);
        x.writeStartElement(QStringLiteral("clip"));
        // Each stem gets a lane of its own below the gap. Layer 2, at 1.5 seconds and 48000, gets
        // lane "-2" and offset "72000/48000s".
        x.writeAttribute(QStringLiteral("lane"), QStringLiteral("-%1").arg(stem.number));
        x.writeAttribute(QStringLiteral("offset"), timeDescription(stem.location, stem.rate));
        x.writeAttribute(QStringLiteral("name"), xmlText(stem.name));
        x.writeAttribute(QStringLiteral("duration"), length);
        x.writeAttribute(QStringLiteral("format"), QStringLiteral("r2"));
        x.writeAttribute(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
        x.writeEmptyElement(QStringLiteral("audio"));
        x.writeAttribute(QStringLiteral("ref"), QStringLiteral("r%1").arg(stem.number + 3));
        x.writeAttribute(QStringLiteral("duration"), length);
        x.writeAttribute(QStringLiteral("role"), QStringLiteral("music"));
        x.writeEndElement();
    }
    // Closes every element still open, which is what makes the different depths of the two forms
    // work.
    x.writeEndDocument();
    return text;
}
