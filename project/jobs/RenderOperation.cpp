/*
 * Renders a workspace to audio files, or a DDP image, in the renders folder of its package, with a
 * cue sheet on request. On the main thread prepare checks the instructions, builds a graph of
 * workspace copies and sets up its writer; main then runs the stream on the job's thread, once, or
 * once per channel when a filename scheme is given. Each result is written to a hidden job folder
 * and moved into the package by place. A refused preparation leaves an error that makes main
 * return at once. m_lock guards the writer, the graph, the results and the errors, and the graph
 * goes back to the main thread for release.
 */
#include "project/jobs/RenderOperation.h"

#include "project/document/DocumentPackage.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThread.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLAudioChannelManager.h"
#include "project/core/QBLAudioChannelSet.h"
#include "project/core/QBLAudioConnection.h"
#include "project/core/QBLAudioProcessorDock.h"
#include "project/core/QBLAudioRouter.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLErrorText.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLRouterAudioProcessor.h"
#include "project/core/QBLTimeLine.h"
#include "project/document/DocumentModel.h"
#include "project/document/Label.h"
#include "project/document/Layer.h"
#include "project/document/MasterLayer.h"
#include "project/document/MetadataItem.h"
#include "project/document/Workspace.h"
#include "project/files/QBLAudioFileContent.h"
#include "project/files/QBLAudioFileDDPContent.h"
#include "project/jobs/BurnLayout.h"
#include "project/files/QBLAudioFileWriterAudioProcessor.h"
#include "project/files/QBLAudioFilenameScheme.h"
#include "project/files/QBLAudioLabel.h"
#include "project/jobs/JobGraph.h"
#include "project/processors/TNZDitherAudioProcessor.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTimeZone>
#include <QUuid>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

QBL_REGISTER_CLASS(RenderOperation, RenderJob);

namespace {

const QString Track = QStringLiteral("track");
const QString Index = QStringLiteral("index");

// A string is refused even when it spells a number, so "44100" fails just as a missing key does,
// and `value` is then left untouched.
bool renderOperationNumberValue(const QVariantMap& map, const QString& key, double* value)
{
    const QVariant v = map.value(key);
    bool ok = false;
    if (!v.isValid() || v.typeId() == QMetaType::QString)
        return false;
    *value = v.toDouble(&ok);
    return ok;
}

// Missing and null values both become an empty string, which the cue sheet code reads as "leave
// this field out".
QString plainText(const QVariant& value)
{
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// A file name that stays in its folder: one component, not "." or "..".
bool isSingleName(const QString& name)
{
    // A slash would lead into another folder and a zero character would cut the name short in
    // system calls, so both are refused along with the two dot names.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// ASCII for the cue sheet, double quotes turned single so quoted fields
// stay whole.
QString cueText(const QString& text)
{
    // The converted bytes may end in a terminating zero, which must not get into the text of the
    // sheet.
    QByteArray ascii = QBLExtension::lossyASCIICString(text);
    if (ascii.endsWith('\0'))
        ascii.chop(1);
    ascii.replace('"', '\'');
    // A cue sheet is read line by line, so a line break inside a title would end its command early
    // and turn the rest into a bogus one.
    ascii.replace('\n', ' ');
    ascii.replace('\r', ' ');
    return QString::fromLatin1(ascii);
}

// Makes a plain QBLAudioLabel that can be moved and cut without touching the layer's label. The
// "class" entry is dropped because the copy is of the base class whatever the source was.
std::shared_ptr<QBLAudioLabel> coreCopy(const QBLAudioLabel& label)
{
    auto copy = std::make_shared<QBLAudioLabel>();
    QVariantMap properties = label.properties();
    properties.remove(QStringLiteral("class"));
    copy->setProperties(properties);
    return copy;
}


}  // namespace

RenderOperation::RenderOperation()
{
    // This UUID names the job folder, the written files and the package's note of them. It is set
    // once here, since main recognises the writer's file by this prefix and fail clears the note
    // by it.
    m_filename = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // A save whose listing is older keeps the files this job places.
    DocumentPackage::noteRenderStem(m_filename);
}

RenderOperation::~RenderOperation()
{
    // A job released without running (or on the main thread after it ran)
    // takes its graph apart here.
    std::shared_ptr<JobGraph> graph;
    {
        // The graph moves into a local declared outside this block, so it is taken apart after
        // m_lock has been released.
        std::lock_guard lock(m_lock);
        m_writer.reset();
        graph = std::move(m_graph);
    }
}

QString RenderOperation::filename() const
{
    std::lock_guard lock(m_lock);
    return m_filename;
}

QList<QUrl> RenderOperation::resultURLs() const
{
    std::lock_guard lock(m_lock);
    return m_resultURLs;
}

QBLErrorRef RenderOperation::error() const
{
    std::lock_guard lock(m_lock);
    // The action is added on reading; m_error itself keeps the plain cause.
    return qblErrorWithAction(m_error, QBLLocalizedString(QStringLiteral("Render_action_rendering")));
}

QBLErrorRef RenderOperation::cueSheetError() const
{
    std::lock_guard lock(m_lock);
    return m_cueSheetError;
}

QStringList RenderOperation::leftOutEffects() const
{
    std::lock_guard lock(m_lock);
    return m_leftOutEffects;
}

float RenderOperation::progress() const
{
    std::lock_guard lock(m_lock);
    // The writer counts only while main is inside a pass. Before the first pass, between passes
    // and after releaseGraph has dropped the writer, the answer is 0.
    return m_writer && m_running ? m_writer->progress() : 0.0f;
}

std::shared_ptr<JobGraph> RenderOperation::graph() const
{
    std::lock_guard lock(m_lock);
    return m_graph;
}

// ---- preparing (main thread)

void RenderOperation::prepare(const std::shared_ptr<Workspace>& workspace, const QVariantMap& instructions)
{
    // The outcome is not returned but kept in m_error, which main looks at before anything else. A
    // refusal that brought no error of its own gets NoWorkspace, so it can't pass for success.
    QBLErrorRef failure;
    if (!workspace)
        failure = RenderOperationError::errorWithCode(NoWorkspace);
    else if (!prepareGraph(*workspace, instructions, &failure) && !failure)
        failure = RenderOperationError::errorWithCode(NoWorkspace);
    // prepareGraph takes m_lock itself, so it must have returned before the lock is taken here.
    std::lock_guard lock(m_lock);
    m_error = failure;
    if (m_graph)
        m_leftOutEffects = m_graph->leftOutEffects();
    // Nothing of a refused job is kept.
    if (failure) {
        // prepareGraph stores the graph early, so a later refusal, such as a bad range for a DDP
        // image, would otherwise leave a half-built graph behind.
        m_writer.reset();
        m_graph.reset();
        m_leftOutEffects.clear();
    }
}

// Works from cheap checks to costly steps: the instructions first, then the package, the graph,
// the writer, the labels and the cue sheet data. It returns false as soon as one fails and leaves
// the clean-up to prepare. m_writer is set last, so other threads don't see a writer that is still
// being set up.
bool RenderOperation::prepareGraph(const Workspace& workspace, const QVariantMap& instructions, QBLErrorRef* error)
{
    const QString format = instructions.value(QStringLiteral("format")).toString();
    const bool ddp = format == QLatin1String("DDP");
    double rate = 0;
    // Writing the test as !(rate > 0) refuses zero and negative rates, and isfinite refuses
    // infinity and NaN.
    if (!renderOperationNumberValue(instructions, QStringLiteral("sampleRate"), &rate) || !std::isfinite(rate) || !(rate > 0))
        return QBLFail<RenderOperationError>(error, BadSampleRate);
    const uint64_t channels = JobGraph::channelCount(workspace);
    if (channels < 1 || channels > QBLAudioFileContent::maximumChannels)
        return QBLFail<RenderOperationError>(error, BadChannelCount);
    // Without "start" and "end" the range is the whole workspace. A key that is present but not a
    // number is an error and doesn't fall back to that default.
    double start = 0, end = workspace.length();
    if (instructions.contains(QStringLiteral("start")) && !renderOperationNumberValue(instructions, QStringLiteral("start"), &start))
        return QBLFail<RenderOperationError>(error, BadRange);
    if (instructions.contains(QStringLiteral("end")) && !renderOperationNumberValue(instructions, QStringLiteral("end"), &end))
        return QBLFail<RenderOperationError>(error, BadRange);
    // An empty range such as 10 to 10 is refused. A DDP image skips this test because its range is
    // worked out from the track labels further down.
    if (!ddp && (!std::isfinite(start) || !std::isfinite(end) || !(start < end) || start < 0))
        return QBLFail<RenderOperationError>(error, BadRange);

    // The file names of a scheme are known before anything is written.
    m_schemeExpression = instructions.value(QStringLiteral("schemeExpression")).toString();
    m_channelAbbreviations.clear();
    if (!m_schemeExpression.isEmpty()) {
        const auto set = QBLAudioChannelManager::manager().setForNumberOfChannels(channels);
        const auto scheme = QBLAudioFilenameScheme::schemeWithExpression(m_schemeExpression);
        // A channel the set doesn't describe goes by its number counted from 1, so the third
        // channel, k = 2, becomes "3". main looks the abbreviations up by pass, so their order
        // must be the channel order.
        for (uint64_t k = 0; k < channels; ++k) {
            const QString abbreviation = set && qsizetype(k) < set->countOfDescriptions()
                                             ? set->objectInDescriptionsAtIndex(qsizetype(k)).abbreviation()
                                             : QString::number(k + 1);
            m_channelAbbreviations.append(abbreviation);
            // The extension is a placeholder, as the real one comes from the writer. A scheme that
            // puts a slash into a name is refused here, before anything is rendered.
            if (!isSingleName(scheme->filenameForName(m_filename, abbreviation, QStringLiteral("ext"))))
                return QBLFail<RenderOperationError>(error, BadScheme);
        }
    }

    const auto document = workspace.document();
    // The controller is kept, not the folder: rendersFolder asks it again later, because the
    // package can move while the job runs.
    m_controller = document ? document->assetController() : nullptr;
    if (!m_controller || !m_controller->assetDirectory().isLocalFile())
        return QBLFail<RenderOperationError>(error, NoPackage);

    // The converter of every layer copy, by name.
    const QString converterName = instructions.value(QStringLiteral("converter")).toString();
    if (!JobGraph::converterMaker(instructions))
        return QBLFail<RenderOperationError>(
            error, UnknownConverter,
            cocoaFormat(QBLLocalizedString(QStringLiteral("RenderOperation_action_converter")), converterName));
    JobGraph::Options options;
    options.offlineLayerEffects = true;
    options.converter = JobGraph::converterMaker(instructions);

    auto graph = std::make_shared<JobGraph>(JobGraph::streamWithResource(QStringLiteral("RenderStream.plist"), error));
    if (!graph->stream())
        return false;
    {
        // Stored before the graph is complete, so that prepare can read the effects left out of it
        // and can drop it after a failure.
        std::lock_guard lock(m_lock);
        m_graph = graph;
    }
    const auto& stream = *graph->stream();
    auto writer = std::dynamic_pointer_cast<QBLAudioFileWriterAudioProcessor>(
        stream.processorWithIdentifier(QStringLiteral("writer")));
    auto dock = std::dynamic_pointer_cast<QBLAudioProcessorDock>(stream.processorWithIdentifier(QStringLiteral("ditherDock")));
    const auto ditherInput = stream.connectionWithIdentifier(QStringLiteral("ditherInput"));
    auto router = std::dynamic_pointer_cast<QBLRouterAudioProcessor>(stream.processorWithIdentifier(QStringLiteral("router")));
    // The casts give null for a missing processor as well as for one of another type, so one test
    // covers both kinds of mismatch with RenderStream.plist.
    if (!writer || !dock || !ditherInput || !router)
        return QBLFail<JobGraphError>(error, JobGraph::MissingNode);
    // The snapshot comes before assemble, and the writer's labels below are read from its copies,
    // so later edits to the workspace don't reach the job.
    if (!graph->snapshot(workspace, error))
        return false;
    const auto last = graph->assemble(channels, options, error);
    if (!last)
        return false;
    graph->connect(last, ditherInput);
    m_numberOfChannels = channels;
    // The graph is whole from here on: set up for the first pass.
    setUpPass(*router, 0);

    // The writer.
    writer->setOperation(weak_from_this());
    writer->setBaseFilename(m_filename);
    writer->setFormat(format);
    // Kept for the messages of namingFile. The extension of a placed file is taken from the file
    // the writer really produced.
    m_extension = QBLAudioFileContent::extensionOfClass(QBLAudioFileContent::fileContentClassForFormat(format));
    writer->setEncoding(QBLExtension::fourCharCode(instructions.value(QStringLiteral("encoding")).toString()));
    writer->setSampleRate(rate);
    // With a scheme each pass writes one channel to its own file, so six channels make six mono
    // files.
    writer->setNumberOfChannels(m_schemeExpression.isEmpty() ? channels : 1);
    writer->setBitDepth(instructions.value(QStringLiteral("bitDepth")).toULongLong());
    writer->setFloatingPoint(instructions.value(QStringLiteral("isFloatingPoint")).toBool());
    // The instructions give kbit/s and the writer takes bit/s: 320 becomes 320000. A missing bit
    // rate comes out as 0.
    writer->setBitrate(instructions.value(QStringLiteral("bitrate")).toULongLong() * 1000);
    // A quality setting takes the place of the detailed encoder settings: the Ogg Vorbis and FLAC
    // keys below are not copied when it is present.
    const bool hasQuality = instructions.contains(QStringLiteral("quality"));
    if (hasQuality)
        writer->setQuality(instructions.value(QStringLiteral("quality")).toFloat());
    writer->setRetainTail(instructions.value(QStringLiteral("retainTail")).toBool());
    writer->setMaximumTailLength(instructions.value(QStringLiteral("maximumTailLength")).toDouble());
    // Decibels to linear amplitude: -60 gives 10^(-60/20) = 0.001. A missing key reads as 0 dB,
    // which is 1.0.
    writer->setMinimumTailLevel(std::pow(10.0f, instructions.value(QStringLiteral("minimumTailLevel")).toFloat() / 20.0f));

    QVariantMap properties;
    // Absent keys are left out altogether, so they don't arrive as null values.
    auto copyKeys = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (instructions.contains(QLatin1String(key)))
                properties.insert(QLatin1String(key), instructions.value(QLatin1String(key)));
    };
    if (ddp) {
        copyKeys({"includeCDTEXT", "md5Method"});
    } else if (format == QLatin1String("Ogg Vorbis Audio File")) {
        if (!hasQuality)
            copyKeys({"method", "targetBitRate", "lowpassFilter", "impulseBias", "minimumBitRate", "maximumBitRate"});
    } else if (format == QLatin1String("FLAC Audio File")) {
        // The whole group hangs on "midSideEncoding": without that key the other three are not
        // passed on even if they are present.
        if (!hasQuality && instructions.contains(QStringLiteral("midSideEncoding")))
            copyKeys({"midSideEncoding", "qlpPrecision", "orderModels", "maxOrder"});
    } else if (format == QLatin1String("MP3 Audio File")) {
        properties.insert(QStringLiteral("method"), instructions.value(QStringLiteral("vbr")).toBool()
                                                        ? QStringLiteral("vbr")
                                                        : QStringLiteral("cbr"));
        // Unset is plain stereo, so that a sheet's unticked box is heard.
        properties.insert(QStringLiteral("useJointStereo"), instructions.value(QStringLiteral("jointStereo")).toBool());
    }
    writer->setFileContentProperties(properties);

    // Labels of the copies, layer by layer, then the master layer's.
    QList<std::shared_ptr<QBLAudioLabel>> labels;
    // These are separate copies because the code below moves them onto the sector grid and then to
    // the file's own time, which must not change the layers.
    for (const auto& layer : graph->layers())
        for (const auto& label : layer->labels())
            labels.append(coreCopy(*label));
    for (const auto& label : graph->masterLayer()->labels())
        labels.append(coreCopy(*label));
    if (ddp) {
        // Sectors of 588 frames at 44.1 kHz: the range and every track and
        // index move onto that grid, each by the rule a burn uses, so the
        // image's table counts whole sectors from its first one and agrees
        // with a burn of the same workspace.
        uint64_t first = UINT64_MAX, last = 0;
        for (const auto& label : labels) {
            if (label->type() != Track && label->type() != Index)
                continue;
            // The end is held at or after the start because both are unsigned: a smaller end would
            // make to - from wrap round to a huge length. Sectors last 1/75 second, so a label
            // from 150 to 4500 gets location 2 and length 58.
            const uint64_t from = frameStart(*label), to = std::max(frameEnd(*label), from);
            label->setLocation(double(from) / 75);
            label->setLength(double(to - from) / 75);
            // Only tracks set the range of the image. An index outside every track doesn't stretch
            // it.
            if (label->type() == Track) {
                first = std::min(first, from);
                last = std::max(last, to);
            }
        }
        // `first` still has its starting value when there was no track label, and an image can't
        // be made without one.
        if (first == UINT64_MAX)
            return QBLFail<QBLAudioFileDDPContentError>(error, 7);
        // Replaces whatever "start" and "end" the instructions gave: the image runs from its
        // earliest track start to its latest track end.
        start = double(first) / 75;
        end = double(last) / 75;
        if (!(start < end))
            return QBLFail<RenderOperationError>(error, BadRange);
    }
    // Files keep label positions relative to their own start.
    for (const auto& label : labels) {
        // Labels wholly outside the range are dropped, while one that merely touches or overlaps
        // it stays at full length. With a range of 10 to 20, a label at 12 moves to 2 and one from
        // 8 to 12 moves to -2. A DDP image keeps all its labels.
        if (!ddp && (label->end() < start || label->start() > end))
            continue;
        label->setLocation(label->location() - start);
        writer->insertObjectInLabelsAtIndex(label, writer->countOfLabels());
    }
    for (const auto& item : workspace.metadata())
        if (item && item->value().isValid() && !item->value().isNull())
            writer->metadata().insert(item->key(), item->value());

    // The dither slot.
    if (instructions.contains(QStringLiteral("ditherType"))) {
        // One value puts a dither processor into the dock and any other value empties it. Without
        // the key the dock stays as the stream's resource set it up.
        if (instructions.value(QStringLiteral("ditherType")).toString() == QLatin1String("tellvane")) {
            auto dither = QBLAudioProcessor::create<TNZDitherAudioProcessor>(error);
            if (!dither)
                return false;
            dither->setBitDepth(instructions.value(QStringLiteral("ditherBitDepth")).toULongLong());
            dither->setAmount(instructions.value(QStringLiteral("ditherAmount")).toString());
            dither->setAutoBlankingEnabled(instructions.value(QStringLiteral("ditherAutoBlanking")).toBool());
            dither->setNoiseShaping(instructions.value(QStringLiteral("ditherShape")).toString());
            dock->setProcessor(dither);
        } else {
            dock->setProcessor(nullptr);
        }
    }
    // The second number is a length, not an end: 10 to 70 becomes {10, 60}. A DDP image is
    // rendered in steps of 588 frames, one sector each.
    writer->setRange({start, end - start});
    writer->setRenderFrames(ddp ? 588 : 256);

    // The cue sheet reads the workspace's own labels and metadata.
    m_includeCueSheet = instructions.value(QStringLiteral("includeCueSheet")).toBool();
    m_name = instructions.value(QStringLiteral("name")).toString();
    m_cueSheet = {};
    if (m_includeCueSheet) {
        // The text and times are copied out now, on the main thread, so that writeCueSheet needs
        // nothing from the workspace when it runs on the job's thread.
        m_cueSheet.catalog = plainText(workspace.metadataValueForKey(QStringLiteral("ean/upc")));
        m_cueSheet.title = plainText(workspace.metadataValueForKey(QStringLiteral("title")));
        m_cueSheet.performer = plainText(workspace.metadataValueForKey(QStringLiteral("performers")));
        m_cueSheet.songwriter = plainText(workspace.metadataValueForKey(QStringLiteral("songwriter")));
        // The first word of the format serves as the type on the FILE line: "MP3 Audio File" gives
        // "MP3".
        m_cueSheet.fileType = format.section(QLatin1Char(' '), 0, 0);
        m_cueSheet.start = start;
        m_cueSheet.end = end;
        // The master layer goes last, as with the writer's labels. This order matters later
        // because the sheet's sort keeps it for labels that start together.
        QList<std::shared_ptr<Layer>> sources = workspace.layers();
        sources.append(workspace.masterLayer());
        for (const auto& layer : sources)
            for (const auto& label : layer->labels()) {
                if (label->type() != Track && label->type() != Index)
                    continue;
                CueLabel cue;
                cue.track = label->type() == Track;
                // Workspace time, not yet relative to the file; cueSheetText subtracts the start
                // of the range.
                cue.start = label->start();
                cue.end = label->end();
                cue.title = plainText(label->valueForKey(QStringLiteral("name")));
                cue.performer = plainText(label->valueForKey(QStringLiteral("performer")));
                cue.songwriter = plainText(label->valueForKey(QStringLiteral("songwriter")));
                cue.isrc = plainText(label->valueForKey(QStringLiteral("isrc")));
                cue.scms = label->valueForKey(QStringLiteral("scms")).toBool();
                cue.preEmphasis = label->valueForKey(QStringLiteral("preEmphasis")).toBool();
                m_cueSheet.labels.append(cue);
            }
    }
    // From here on main finds the job ready: it does nothing unless both the writer and the graph
    // are set.
    std::lock_guard lock(m_lock);
    m_writer = writer;
    return true;
}

// Chooses the channels that reach the writer. With a scheme, pass 2 ties input 2 to the single
// output 0; without one, each input goes to the output of the same number. main calls this before
// it initializes the stream for a pass.
void RenderOperation::setUpPass(QBLRouterAudioProcessor& router, uint64_t pass) const
{
    const bool scheme = !m_schemeExpression.isEmpty();
    router.setNumberOfInputChannels(m_numberOfChannels);
    router.setNumberOfOutputChannels(scheme ? 1 : m_numberOfChannels);
    auto ties = QBLAudioRouter::router();
    if (scheme)
        ties->tieInputChannel(pass, 0);
    else
        for (uint64_t j = 0; j < m_numberOfChannels; ++j)
            ties->tieInputChannel(j, j);
    router.setRouter(ties);
}

// ---- the job's thread

QString RenderOperation::rendersFolder() const
{
    // The asset controller follows the package through saves.
    const QUrl assets = m_controller ? m_controller->assetDirectory() : QUrl();
    // An empty result means there is no package on disk at the moment, and callers must test for
    // it. Otherwise the folder is the neighbour of the asset directory: "Song.sonavel/assets"
    // leads to "Song.sonavel/renders".
    if (!assets.isLocalFile())
        return {};
    return QFileInfo(assets.toLocalFile()).dir().filePath(QStringLiteral("renders"));
}

// Moves a finished file into the renders folder under the first free name and reports the final
// address through `placed`. That name may differ from base and extension, so callers must use the
// address. It is called without m_lock held.
bool RenderOperation::place(const QString& from, const QString& base, const QString& extension, QUrl* placed,
                            QBLErrorRef* error)
{
    const QString action = cocoaFormat(QBLLocalizedString(QStringLiteral("QBLFile_action_moving")), base);
    PlatformError failure;
    // A save that swaps the package takes the old "renders" folder away:
    // read it again and try there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Read again on every attempt, since a path kept from the last one may point into a
        // package that has been replaced.
        const QString folder = rendersFolder();
        if (folder.isEmpty())
            return QBLFail<RenderOperationError>(error, NoPackage, action);
        // A folder that already exists is fine. ENOENT means that the package around it is gone,
        // which another attempt may cure; any other error ends the attempts.
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0 && errno != EEXIST) {
            if (errno == ENOENT)
                continue;
            failure = PlatformError::fromErrno(errno);
            break;
        }
        // Noted in the package the file enters, before it is there: the
        // record the job began with may have gone with a save since.
        const QString package = QFileInfo(folder).absolutePath();
        if (package.endsWith(QLatin1String(".sonavel"))
            && !DocumentPackage::recordJobFiles(package, DocumentPackage::JobFolder::Renders, m_filename)) {
            if (errno == ENOENT)
                continue;
            failure = PlatformError::fromErrno(errno);
            break;
        }
        QString finalPath;
        if (FileManager::moveToFirstFreeName(from, folder, base, extension, &finalPath, &failure)) {
            *placed = QUrl::fromLocalFile(finalPath);
            return true;
        }
        // ENOENT can mean that the target folder vanished or that the source file did. Only the
        // first is worth another try, so the source is looked for.
        if (failure.code != ENOENT || !QFileInfo::exists(from))
            break;
    }
    if (error)
        *error = QBLError::errorWithNSError(failure, action);
    return false;
}

// Renders pass by pass into a private folder and moves each finished file into the package, so a
// half-written file doesn't show up among the renders. If any pass or move fails, the files
// already placed are taken back and the job ends with an error and no results.
void RenderOperation::main()
{
    // The graph goes to the main thread once the locals that share it are
    // gone, so its last reference never drops here.
    const auto release = qScopeGuard([this] { releaseGraph(); });
    if (error())
        return;
    std::shared_ptr<QBLAudioFileWriterAudioProcessor> writer;
    std::shared_ptr<JobGraph> graph;
    {
        // Local references keep both objects alive for the whole run without holding the lock, so
        // progress can be polled meanwhile.
        std::lock_guard lock(m_lock);
        writer = m_writer;
        graph = m_graph;
    }
    if (!writer || !graph)
        return;
    QBLErrorRef failure;
    QList<QUrl> placed;
    auto fail = [&](QBLErrorRef error) {
        // Nothing of a failed job stays, files of earlier passes included,
        // nor the note of them.
        for (const QUrl& url : std::as_const(placed))
            FileManager::removeItem(url.toLocalFile());
        // The folder is asked for again because the package may have moved since the files were
        // placed.
        if (const QString folder = rendersFolder(); !folder.isEmpty())
            DocumentPackage::clearRecorded(QFileInfo(folder).absolutePath(), DocumentPackage::JobFolder::Renders,
                                           {m_filename});
        std::lock_guard lock(m_lock);
        m_resultURLs.clear();
        m_error = std::move(error);
    };

    // The job folder beside the package, else in the temporary folder.
    const QString hidden = QLatin1Char('.') + m_filename + QStringLiteral(".render");
    QString jobFolder;
    const QString renders = rendersFolder();
    // Going up twice from "/a/Song.sonavel/renders" gives "/a", the folder that holds the package.
    // Being next to it normally means the same volume, where moving a file is a mere rename.
    for (const QString& parent : {renders.isEmpty() ? QString() : QFileInfo(QFileInfo(renders).path()).path(),
                                  QDir::tempPath()}) {
        if (parent.isEmpty())
            continue;
        const QString candidate = QDir(parent).filePath(hidden);
        // An existing folder counts as a failure too and the next parent is tried. The job
        // therefore uses, and at the end removes, only a folder it made itself.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) {
            jobFolder = candidate;
            break;
        }
    }
    if (jobFolder.isEmpty()) {
        fail(RenderOperationError::errorWithCode(NoJobFolder));
        return;
    }
    writer->setBaseDirectory(QUrl::fromLocalFile(jobFolder));

    auto& stream = *graph->stream();
    const auto router = std::dynamic_pointer_cast<QBLRouterAudioProcessor>(stream.processorWithIdentifier(QStringLiteral("router")));
    const bool scheme = !m_schemeExpression.isEmpty();
    // One pass for each channel with a scheme, otherwise a single pass for all of them.
    const uint64_t passes = scheme ? m_numberOfChannels : 1;
    bool ok = true;
    for (uint64_t k = 0; k < passes && ok; ++k) {
        setUpPass(*router, k);
        {
            std::lock_guard lock(m_lock);
            m_running = true;
        }
        ok = stream.initialize(&failure) && stream.start(&failure);
        {
            std::lock_guard lock(m_lock);
            m_running = false;
        }
        // The stream is stopped and uninitialized after a failed pass as well, so it is shut down
        // before the job folder is removed and before the next pass sets the router.
        stream.stop();
        const QUrl written = writer->resultURL();
        stream.uninitialize();
        if (!ok) {
            // A cancelled pass keeps its error as it came; only a real failure is reworded to name
            // the file.
            if (!isCancelled())
                failure = namingFile(failure, k);
            break;
        }
        const QString path = written.toLocalFile();
        const QFileInfo info(path);
        // The writer named it "<UUID>.<extension>" (a DDP image: no extension).
        const QString extension = info.fileName().startsWith(m_filename + QLatin1Char('.'))
                                      ? info.fileName().mid(m_filename.size() + 1)
                                      : QString();
        QString base = m_filename;
        QString ext = extension;
        if (scheme) {
            const QString name = QBLAudioFilenameScheme::schemeWithExpression(m_schemeExpression)
                                     ->filenameForName(m_filename, m_channelAbbreviations.value(qsizetype(k)), extension);
            // place takes base and extension apart, so the scheme's name is split again: "X L.wav"
            // gives "X L" and "wav". A name that doesn't end in the extension is used whole, with
            // no extension added.
            if (!extension.isEmpty() && name.endsWith(QLatin1Char('.') + extension)) {
                base = name.left(name.size() - extension.size() - 1);
            } else {
                base = name;
                ext.clear();
            }
        }
        QUrl url;
        if (!place(path, base, ext, &url, &failure)) {
            failure = namingFile(failure, k);
            ok = false;
            break;
        }
        // `placed` is what fail removes from disk, while m_resultURLs is what other threads can
        // read during the run.
        placed.append(url);
        std::lock_guard lock(m_lock);
        m_resultURLs.append(url);
    }
    if (!ok) {
        fail(failure);
        FileManager::removeItem(jobFolder);
        return;
    }
    // Comes after all passes because the sheet names the first result, and before the job folder
    // goes because the sheet is first written there. A failure here is kept in m_cueSheetError and
    // the render still succeeds.
    if (m_includeCueSheet)
        writeCueSheet(jobFolder);
    FileManager::removeItem(jobFolder);
}

QBLErrorRef RenderOperation::namingFile(const QBLErrorRef& error, uint64_t pass) const
{
    // Deep in the writer, and while placing it, the file has only its
    // temporary or UUID name: the user knows it by the render's name, in the
    // renders folder.
    if (!error)
        return error;
    // A render called "Mix" with the extension "wav" is reported as "Mix.wav". With a scheme the
    // name is built the way the file's own name is, with the channel of the failed pass.
    const QString base = m_name.isEmpty() ? m_filename : m_name;
    QString name = m_extension.isEmpty() ? base : base + QLatin1Char('.') + m_extension;
    if (!m_schemeExpression.isEmpty())
        name = QBLAudioFilenameScheme::schemeWithExpression(m_schemeExpression)
                   ->filenameForName(base, m_channelAbbreviations.value(qsizetype(pass)), m_extension);
    const QString folder = rendersFolder();
    const QString action = folder.isEmpty()
        ? cocoaFormat(QBLLocalizedString(QStringLiteral("RenderOperation_action_file")), name)
        : cocoaFormat(QBLLocalizedString(QStringLiteral("RenderOperation_action_fileInFolder")), name, folder);
    // Domain, code and the other details are carried over, so code that tests them still works;
    // just the description is replaced.
    PlatformError named;
    named.domain = error->domain();
    named.code = error->code();
    named.userInfo = error->userInfo();
    named.userInfo.insert(QString::fromLatin1(QBLError::descriptionKey),
                          qblErrorSentence(action, error->localizedFailureReason()));
    return QBLError::errorFromPlatformError(named);
}

void RenderOperation::releaseGraph()
{
    std::shared_ptr<JobGraph> graph;
    {
        std::lock_guard lock(m_lock);
        m_writer.reset();
        // Moving the graph out leaves m_graph empty, so the destructor finds nothing to take
        // apart, whichever thread it runs on.
        graph = std::move(m_graph);
    }
    // The copies and the chain are main-thread objects.
    if (graph)
        dispatchToMainThread([graph = std::move(graph)]() mutable { graph.reset(); });
}

// ---- the cue sheet

QString RenderOperation::timeCode(double seconds)
{
    // Cue sheets count 75 frames a second, hence 4500 a minute. 9414 frames give 2 minutes, 5
    // seconds and 39 frames, "02:05:39". Minutes don't roll over into hours.
    const uint64_t frames = QBLTimeLine::saturated<uint64_t>(QBLTimeLine::bounded(seconds) * 75);
    return QString::asprintf("%02llu:%02llu:%02llu", static_cast<unsigned long long>(frames / 4500),
                             static_cast<unsigned long long>((frames / 75) % 60),
                             static_cast<unsigned long long>(frames % 75));
}

// An empty result has two meanings: without an error no label starts in the range and there is
// nothing to write; with one, a track's ISRC was refused.
QByteArray RenderOperation::cueSheetText(const CueSheet& sheet, const QString& fileName, const QDateTime& now,
                                         QBLErrorRef* error)
{
    QList<CueLabel> labels;
    // The start of a label decides, both ends of the range included. A track that began before the
    // range is left out even if it still sounds inside it.
    for (const CueLabel& label : sheet.labels)
        if (label.start >= sheet.start && label.start <= sheet.end)
            labels.append(label);
    if (labels.isEmpty())
        return {};
    // The sort is stable, so labels with the same start keep the order in which the layers gave
    // them.
    std::stable_sort(labels.begin(), labels.end(), [](const CueLabel& a, const CueLabel& b) { return a.start < b.start; });
    const QLocale c = QLocale::c();
    QString text = QStringLiteral("REM ** Cue Sheet generated by Sonavel\n");
    // The time is converted to UTC to match the fixed "+0000", and the C locale keeps the digits
    // independent of the user's settings.
    text += QStringLiteral("REM ** %1\n").arg(c.toString(now.toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000"));
    if (!sheet.catalog.isEmpty())
        text += QStringLiteral("CATALOG %1\n").arg(cueText(sheet.catalog));
    text += QStringLiteral("FILE \"%1\" %2\n").arg(cueText(fileName), cueText(sheet.fileType));
    if (!sheet.title.isEmpty())
        text += QStringLiteral("TITLE \"%1\"\n").arg(cueText(sheet.title));
    if (!sheet.performer.isEmpty())
        text += QStringLiteral("PERFORMER \"%1\"\n").arg(cueText(sheet.performer));
    if (!sheet.songwriter.isEmpty())
        text += QStringLiteral("SONGWRITER \"%1\"\n").arg(cueText(sheet.songwriter));
    // Every ISRC is checked before the first track is written. The counter rises for tracks only,
    // because the && skips the call for index labels, and it is set back before the tracks are
    // written.
    int track = 0, index = 2;
    for (const CueLabel& label : std::as_const(labels))
        if (label.track && !QBLAudioFileDDPContent::checkISRC(label.isrc, label.title, ++track, error))
            return {};
    track = 0;
    const CueLabel* previous = nullptr;
    for (const CueLabel& label : std::as_const(labels)) {
        const double start = label.start - sheet.start;
        if (!label.track) {
            // Index labels count from 02 within their track, since 01 is the start of the track
            // and 00 the pause before it.
            text += QStringLiteral("    INDEX %1 %2\n").arg(index++, 2, 10, QLatin1Char('0')).arg(timeCode(start));
            continue;
        }
        text += QStringLiteral("  TRACK %1 AUDIO\n").arg(++track, 2, 10, QLatin1Char('0'));
        if (!label.title.isEmpty())
            text += QStringLiteral("    TITLE \"%1\"\n").arg(cueText(label.title));
        if (!label.performer.isEmpty())
            text += QStringLiteral("    PERFORMER \"%1\"\n").arg(cueText(label.performer));
        if (!label.songwriter.isEmpty())
            text += QStringLiteral("    SONGWRITER \"%1\"\n").arg(cueText(label.songwriter));
        if (!label.isrc.isEmpty())
            text += QStringLiteral("    ISRC %1\n").arg(QString::fromLatin1(QBLAudioFileDDPContent::isrcCode(label.isrc)));
        if (label.preEmphasis || label.scms)
            text += QStringLiteral("    FLAGS%1%2\n")
                        .arg(label.preEmphasis ? QStringLiteral(" PRE") : QString(),
                             label.scms ? QStringLiteral(" SCMS") : QString());
        // A pause between tracks is marked from the end of the earlier one: if it ends at 180
        // seconds and the next starts at 182, the lines are INDEX 00 03:00:00 and INDEX 01
        // 03:02:00. Tracks that meet exactly get no INDEX 00.
        if (previous && previous->end != label.start)
            text += QStringLiteral("    INDEX 00 %1\n").arg(timeCode(previous->end - sheet.start));
        text += QStringLiteral("    INDEX 01 %1\n").arg(timeCode(start));
        index = 2;
        // Points into `labels`, which must therefore not change during this loop.
        previous = &label;
    }
    return text.toLatin1();
}

void RenderOperation::writeCueSheet(const QString& jobFolder)
{
    QList<QUrl> results = resultURLs();
    const QString first = results.isEmpty() ? QString() : QFileInfo(results.first().toLocalFile()).fileName();
    QString fileName = first;
    // The sheet names the audio file as users see it, with the render's name in place of the UUID,
    // although the file in the package keeps the UUID. With a scheme this is the first channel's
    // file.
    fileName.replace(m_filename, m_name);
    QBLErrorRef refusal;
    const QByteArray text = cueSheetText(m_cueSheet, fileName, QDateTime::currentDateTimeUtc(), &refusal);
    // `refusal` is null when there was simply nothing to list, so a render without track or index
    // labels reports no cue sheet error.
    if (text.isEmpty()) {
        std::lock_guard lock(m_lock);
        m_cueSheetError = refusal;
        return;
    }
    const QString path = QDir(jobFolder).filePath(m_filename + QStringLiteral(".cue"));
    const QString action = cocoaFormat(QBLLocalizedString(QStringLiteral("RenderOperation_action_writingCueSheet")),
                                       QFileInfo(path).fileName());
    QSaveFile file(path);
    QBLErrorRef failure;
    // The steps run in order and stop at the first failure. QSaveFile puts the file under its real
    // name on commit, so a short write leaves no partial sheet to be placed.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        failure = QBLFileError::errorWithCode(EIO, action);
    } else {
        QUrl url;
        if (place(path, m_filename, QStringLiteral("cue"), &url, &failure)) {
            std::lock_guard lock(m_lock);
            // Added after all audio files, which keeps the sheet last in the results.
            m_resultURLs.append(url);
            return;
        }
    }
    std::lock_guard lock(m_lock);
    m_cueSheetError = failure;
}
