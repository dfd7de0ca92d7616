/*
 * Imports a Final Cut Pro XML file in two phases. On the job's thread main() parses the file into
 * a small element tree, walks its sequence into layer plans made of plain data, then imports the
 * media of each audio asset and checks it against the plans that use it. Each finished asset is
 * sent to the main thread to become a model object, and layers() later builds the layers there,
 * matching plans to assets by id. A bad time refuses the whole import before any media is read,
 * while lesser oddities just add a warning. m_lock guards the plans, warnings, refusal and current
 * media import.
 */
#include "project/jobs/ImportFCPXMLOperation.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/MainThread.h"
#include "platform/media/MediaMixReader.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/core/QBLExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Arrangement.h"
#include "project/document/Asset.h"
#include "project/document/Automation.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Effect.h"
#include "project/document/Layer.h"
#include "project/document/ValueMap.h"
#include "project/jobs/FCPXMLBookmark.h"
#include "project/jobs/ImportOperation.h"
#include "project/processors/QBLFaderAudioProcessor.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include <cmath>

QBL_REGISTER_CLASS(ImportFCPXMLOperation, ExchangeJob);

namespace fcpxml {

// Each element owns its children through unique_ptr, so plain pointers to elements stay valid
// while vectors grow and for as long as the root lives.
struct Element {
    QString name;
    QList<std::pair<QString, QString>> attributes;
    QString text;
    std::vector<std::unique_ptr<Element>> children;

    // A missing attribute and an empty one both read as empty, and the callers treat them alike.
    QString attribute(const QString& key) const
    {
        for (const auto& [k, v] : attributes)
            if (k == key)
                return v;
        return {};
    }
    // Looks at direct children, not deeper ones; null when there is none.
    const Element* first(const QString& childName) const
    {
        for (const auto& child : children)
            if (child->name == childName)
                return child.get();
        return nullptr;
    }
    // In document order, which later sets the order of the layers. The pointers belong to the
    // tree.
    QList<const Element*> all(const QString& childName) const
    {
        QList<const Element*> found;
        for (const auto& child : children)
            if (child->name == childName)
                found.append(child.get());
        return found;
    }
};

}  // namespace fcpxml

namespace {

using fcpxml::Element;

// NSXMLParser's codes, as the property-list reader reports them.
constexpr qint64 InternalError = 1;
constexpr qint64 EmptyDocumentError = 4;
constexpr qint64 PrematureDocumentEndError = 5;
constexpr qint64 NotWellBalancedError = 85;
constexpr qint64 DelegateAbortedParseError = 512;

QString parsingAction()
{
    return QStringLiteral("Parsing the Final Cut Pro XML file");
}

// The line number goes into the description text because the wrapped platform error has no field
// for it.
QBLErrorRef parseError(qint64 code, const QString& reason, qint64 line)
{
    PlatformError platform{QStringLiteral("NSXMLParserErrorDomain"), code, {}};
    platform.userInfo.insert(QStringLiteral("NSDebugDescription"), QStringLiteral("%1 (line %2)").arg(reason).arg(line));
    return QBLError::errorWithNSError(platform, parsingAction());
}

// The document type may only name itself: no entity declarations (where
// entity bombs live), no external subset; nesting is bounded.
std::unique_ptr<Element> parse(const QByteArray& data, QBLErrorRef* error)
{
    QXmlStreamReader reader(data);
    // Names are kept as written, with any prefix, and these are what first() and all() compare.
    reader.setNamespaceProcessing(false);
    // A second barrier beside the DTD check below: a declared entity may not expand to even one
    // character.
    reader.setEntityExpansionLimit(0);
    std::unique_ptr<Element> root;
    // The stack of elements not yet closed, as plain pointers into the tree that root owns.
    std::vector<Element*> open;
    qint64 code = 0;
    QString reason;
    // Ends at the first refusal as well as at the end of the input; the code is turned into an
    // error after the loop.
    while (!reader.atEnd() && code == 0) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // entityDeclarations() lists just the unparsed external entities, so the raw text is
            // searched too, to catch ordinary internal ones.
            if (!reader.entityDeclarations().isEmpty() || reader.text().contains(QLatin1String("<!ENTITY"))) {
                code = DelegateAbortedParseError;
                reason = QStringLiteral("entity declarations are not accepted");
            } else if (!reader.dtdSystemId().isEmpty() || !reader.dtdPublicId().isEmpty()) {
                code = DelegateAbortedParseError;
                reason = QStringLiteral("external document types are not accepted");
            }
            break;
        case QXmlStreamReader::EntityReference:
            code = DelegateAbortedParseError;
            reason = QStringLiteral("undeclared entity reference");
            break;
        case QXmlStreamReader::StartElement: {
            // Checked before the element is made. The limit also bounds the recursion with which
            // nested unique_ptrs destroy the tree.
            if (open.size() >= size_t(ImportFCPXMLOperation::maximumElementDepth)) {
                code = DelegateAbortedParseError;
                reason = QStringLiteral("elements nested too deeply");
                break;
            }
            auto element = std::make_unique<Element>();
            element->name = reader.qualifiedName().toString();
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element->attributes.append({attribute.qualifiedName().toString(), attribute.value().toString()});
            // Taken before the move, since element is empty afterwards.
            Element* raw = element.get();
            if (open.empty())
                root = std::move(element);
            else
                open.back()->children.push_back(std::move(element));
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.empty())
                open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Only a bookmark's text is read; the file's size bounds the rest.
            if (!open.empty() && open.back()->name == QLatin1String("bookmark"))
                open.back()->text += reader.text();
            break;
        case QXmlStreamReader::Invalid:
            switch (reader.error()) {
            case QXmlStreamReader::PrematureEndOfDocumentError:
                // Input that ends early is reported as empty if no element was ever opened, and as
                // cut off otherwise.
                code = root ? PrematureDocumentEndError : EmptyDocumentError;
                break;
            case QXmlStreamReader::NotWellFormedError:
                code = NotWellBalancedError;
                break;
            default:
                code = InternalError;
                break;
            }
            reason = reader.errorString();
            break;
        default:
            break;
        }
    }
    // The reader can finish without complaint and without an element; callers rely on a non-null
    // root whenever no error is given.
    if (code == 0 && !root) {
        code = EmptyDocumentError;
        reason = QStringLiteral("no element");
    }
    if (code != 0) {
        if (error)
            *error = parseError(code, reason, reader.lineNumber());
        return nullptr;
    }
    return root;
}

// The leading decimal number of a text ("-6dB" is -6); 0 when there is
// none, infinite when it is too large for a double.
double leadingNumber(const QString& text)
{
    const QByteArray bytes = text.trimmed().toLatin1();
    qsizetype end = 0;
    const auto digitsFrom = [&](qsizetype at) {
        qsizetype k = at;
        while (k < bytes.size() && bytes[k] >= '0' && bytes[k] <= '9')
            ++k;
        return k;
    };
    qsizetype k = 0;
    if (k < bytes.size() && (bytes[k] == '+' || bytes[k] == '-'))
        ++k;
    const qsizetype intEnd = digitsFrom(k);
    // Digits on either side of the point are enough: ".5" and "5." are numbers, while "-" and "."
    // alone give 0.
    bool digits = intEnd > k;
    k = intEnd;
    if (k < bytes.size() && bytes[k] == '.') {
        const qsizetype fracEnd = digitsFrom(k + 1);
        digits = digits || fracEnd > k + 1;
        k = fracEnd;
    }
    if (!digits)
        return 0;
    end = k;
    // An exponent counts if digits follow it: "2e3s" is 2000, but "3e" stays 3 because end still
    // points behind the mantissa.
    if (k < bytes.size() && (bytes[k] == 'e' || bytes[k] == 'E')) {
        qsizetype e = k + 1;
        if (e < bytes.size() && (bytes[e] == '+' || bytes[e] == '-'))
            ++e;
        const qsizetype expEnd = digitsFrom(e);
        if (expEnd > e)
            end = expEnd;
    }
    bool ok = false;
    const double value = QString::fromLatin1(bytes.left(end)).toDouble(&ok);
    if (std::isinf(value))
        return value;  // too large a number; the callers that check times see it
    return ok && std::isfinite(value) ? value : 0;
}

// Levels: a number too large to hold reads as none, as before.
double finiteLeadingNumber(const QString& text)
{
    const double value = leadingNumber(text);
    return std::isfinite(value) ? value : 0;
}

// An element as a refusal names it: its kind and its name or reference.
QString elementDescription(const Element& element)
{
    // A clip named Interview becomes: clip “Interview”. Without a name the reference is used, and
    // without either the bare kind.
    const QString name = element.attribute(QStringLiteral("name"));
    if (!name.isEmpty())
        return QStringLiteral("%1 “%2”").arg(element.name, name);
    const QString ref = element.attribute(QStringLiteral("ref"));
    if (!ref.isEmpty())
        return QStringLiteral("%1 “%2”").arg(element.name, ref);
    return element.name;
}

// The shortest form that reads back as the same double, so no precision is lost on the way through
// text.
QString pointText(double x, double y)
{
    return QStringLiteral("{%1, %2}").arg(QString::number(x, 'g', QLocale::FloatingPointShortest),
                                          QString::number(y, 'g', QLocale::FloatingPointShortest));
}

QVariantList points(std::initializer_list<std::pair<double, double>> list)
{
    QVariantList out;
    for (const auto& [x, y] : list)
        out.append(pointText(x, y));
    return out;
}

// Cubic control points rising from 0 to 1, with x as a fraction of the fade's length. A missing
// type counts as easeIn; "linear" and unknown types get the straight line at the end.
QVariantList fadeInPoints(const QString& type)
{
    if (type.isEmpty() || type == QLatin1String("easeIn"))
        return points({{0, 0}, {0.33, 0.67}, {0.67, 1.0}, {1.0, 1.0}});
    if (type == QLatin1String("easeOut"))
        return points({{0, 0}, {0.33, 0.0}, {0.67, 0.33}, {1.0, 1.0}});
    if (type == QLatin1String("easeInOut"))
        return points({{0, 0}, {0.33, 0.0}, {0.67, 1.0}, {1.0, 1.0}});
    return points({{0, 0}, {0.33, 0.33}, {0.67, 0.67}, {1.0, 1.0}});
}

// The falling counterpart, with a different default: here just "linear" gives the straight line,
// while a missing, unknown or "easeIn" type gets the eased curve at the end.
QVariantList fadeOutPoints(const QString& type)
{
    if (type == QLatin1String("linear"))
        return points({{0, 1.0}, {0.33, 0.67}, {0.67, 0.33}, {1.0, 0}});
    if (type == QLatin1String("easeOut"))
        return points({{0, 1.0}, {0.33, 0.33}, {0.67, 0}, {1.0, 0}});
    if (type == QLatin1String("easeInOut"))
        return points({{0, 1.0}, {0.33, 1.0}, {0.67, 0}, {1.0, 0}});
    return points({{0, 1.0}, {0.33, 1.0}, {0.67, 0.67}, {1.0, 0}});
}

// A fader effect holding one automation of its scalar, as a shape added to
// a layer makes it.
std::shared_ptr<Effect> faderEffect(const QString& name, double location, double length, const QString& type,
                                    const QVariantList& controlPoints)
{
    auto automation = Automation::automation();
    automation->setLocation(location);
    automation->setLength(length);
    // The range ends at 1, which is why importAudio holds louder keyframes at unity.
    automation->setMinimum(0);
    automation->setMaximum(1);
    automation->setParameterKey(QStringLiteral("scalar"));
    automation->valueMap()->setProperties({{QStringLiteral("type"), type}, {QStringLiteral("controlPoints"), controlPoints}});
    automation->documentValueMap()->setAutomation(automation);
    auto fader = std::make_shared<QBLFaderAudioProcessor>();
    fader->init();
    auto effect = Effect::effect();
    effect->setProcessor(fader);
    effect->setName(name);
    effect->insertAutomations(QList<AutomationPtr>{automation}, IndexSet(0));
    return effect;
}

// Codes mean something only within their own error class, so the class is compared first. Errors
// of other classes, codes not listed and null come back unchanged.
QBLErrorRef mediaError(const QBLErrorRef& failure)
{
    // The media path's codes, as this job names them.
    if (failure && failure->className() == AVFoundationImportError::staticClassName()) {
        const QString action = QBLLocalizedString(QStringLiteral("ImportFCPXMLOperationError_action_preparing"));
        switch (failure->code()) {
        case MediaMixReader::NoDemuxer:
            return ImportFCPXMLOperationError::errorWithCode(ImportFCPXMLOperation::NoMediaAsset, action);
        case MediaMixReader::Unreadable:
            return ImportFCPXMLOperationError::errorWithCode(ImportFCPXMLOperation::Unreadable, action);
        case MediaMixReader::NoAudio:
            return ImportFCPXMLOperationError::errorWithCode(ImportFCPXMLOperation::NoAudioTrack, action);
        case MediaMixReader::DecoderFailed:
            return ImportFCPXMLOperationError::errorWithCode(ImportFCPXMLOperation::NoMixOutput, action);
        case MediaMixReader::ZeroDuration:
            return ImportFCPXMLOperationError::errorWithCode(ImportFCPXMLOperation::ZeroDuration, action);
        default:
            break;
        }
    }
    return failure;
}

}  // namespace

ImportFCPXMLOperation::ImportFCPXMLOperation() = default;
ImportFCPXMLOperation::~ImportFCPXMLOperation() = default;

// The controller is kept apart from the document, so the job's thread can use it without going
// through the model.
void ImportFCPXMLOperation::setDocument(const std::shared_ptr<Document>& document)
{
    ExchangeJob::setDocument(document);
    m_target = document;
    m_controller = document ? document->assetController() : nullptr;
}

float ImportFCPXMLOperation::progress() const
{
    const uint64_t count = m_countOfAssets.load(std::memory_order_acquire);
    // No total is known until main() has counted the assets, and a file without assets stays at 0.
    if (count == 0)
        return 0.0f;
    float current = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_media)
            current = m_media->progress();
    }
    const uint64_t cursor = std::min(m_assetCursor.load(std::memory_order_acquire), count);
    // With four assets, one done and the next half read, this gives (1 + 0.5) / 4 = 0.375. Cursor
    // and media are read at different moments, so an asset ending in between can be counted twice;
    // the minimum keeps the result at 1 or below.
    return std::min(1.0f, (float(cursor) + current) / float(count));
}

QStringList ImportFCPXMLOperation::warnings() const
{
    std::lock_guard lock(m_lock);
    return m_warnings;
}

// Returns a copy, so callers can go through the plans without holding the lock.
QList<ImportFCPXMLOperation::LayerPlan> ImportFCPXMLOperation::layerPlans() const
{
    std::lock_guard lock(m_lock);
    return m_plans;
}

// A warning does not stop the import, in contrast to refuse(); the part it speaks of is left out
// or adjusted.
void ImportFCPXMLOperation::warn(const QString& text)
{
    qWarning("FCPXML import: %s", qUtf8Printable(text));
    std::lock_guard lock(m_lock);
    m_warnings.append(text);
}

namespace {

// Seconds of a time text; not finite when the text's numbers overflow or
// divide by 0.
double timeValue(const QString& text)
{
    // Times are seconds, either plain or as a fraction: "5s" is 5 and "1001/30000s" is about
    // 0.0334. The unit falls away because leadingNumber() stops at it.
    const QStringList parts = text.split(QLatin1Char('/'));
    // A missing attribute therefore means 0 seconds and is not an error.
    if (text.isEmpty() || parts.isEmpty())
        return 0;
    double value = leadingNumber(parts[0]);
    // A denominator of 0, or one without digits, gives infinity or NaN, which timeFromText() turns
    // into a refusal.
    if (parts.size() > 1)
        value /= leadingNumber(parts[1]);
    return value;
}

}  // namespace

// The lenient reading: a time that is not finite becomes 0. The import itself goes through time(),
// which refuses such a value.
double ImportFCPXMLOperation::secondsForTimeDescription(const QString& text)
{
    const double value = timeValue(text);
    return std::isfinite(value) ? value : 0;
}

QString ImportFCPXMLOperation::sourceName() const
{
    return QFileInfo(sourceURL().toLocalFile()).fileName();
}

// The first refusal is kept. The walk may go on through sibling elements after it, and later
// complaints must not hide the original cause.
void ImportFCPXMLOperation::refuse(qint64 code, const QString& action)
{
    std::lock_guard lock(m_lock);
    if (!m_refusal)
        m_refusal = ImportFCPXMLOperationError::errorWithCode(code, action);
}

QBLErrorRef ImportFCPXMLOperation::refusal() const
{
    std::lock_guard lock(m_lock);
    return m_refusal;
}

bool ImportFCPXMLOperation::timeFromText(const Element& element, const char* key, const QString& text,
                                         double* seconds)
{
    const double value = timeValue(text);
    *seconds = 0;
    qint64 code = 0;
    // This test comes first because NaN is neither below 0 nor above the limit and would pass the
    // other two.
    if (!std::isfinite(value))
        code = TimeNotFinite;
    else if (value < 0)
        code = TimeNegative;
    else if (value > ImportOperation::maximumTime)
        code = TimePastTimeLine;
    if (code) {
        // The message names the attribute, its text, the element and the file, so the user can
        // find the spot in the XML.
        refuse(code, cocoaFormat(QBLLocalizedString(QStringLiteral("ImportFCPXMLOperationError_action_readingTime")),
                                 QString::fromLatin1(key), text, elementDescription(element), sourceName()));
        return false;
    }
    *seconds = value;
    return true;
}

// Reads one attribute of an element. On false the refusal is already recorded and the caller just
// has to return.
bool ImportFCPXMLOperation::time(const Element& element, const char* key, double* seconds)
{
    return timeFromText(element, key, element.attribute(QLatin1String(key)), seconds);
}

// ---- the job's thread

void ImportFCPXMLOperation::main()
{
    QBLErrorRef failure;
    const QUrl source = sourceURL();
    PlatformError readError;
    // Requires a regular file and limits its size, which also bounds the memory the element tree
    // can take.
    const auto data = source.isLocalFile()
                          ? FileManager::readRegularFile(source.toLocalFile(), &readError, maximumFileSize)
                          : std::nullopt;
    if (!data) {
        // A URL that is not local was never opened, so it gets a "no such file" error in place of
        // an empty one.
        if (!source.isLocalFile())
            readError = PlatformError::fromErrno(ENOENT);
        return setError(QBLError::errorWithNSError(readError, parsingAction()));
    }
    const auto root = parse(*data, &failure);
    if (!root)
        return setError(failure);
    // A plain pointer into the tree owned by root above, for importSequence() to look up media. It
    // must be cleared before main() returns and the tree is destroyed.
    m_root = root.get();

    const Element* project = root->first(QStringLiteral("project"));
    // Resources are expected inside the project, or directly under the root when there is no
    // project. In the second case nothing is planned and just the assets are imported.
    const Element* resources = project ? project->first(QStringLiteral("resources"))
                                       : root->first(QStringLiteral("resources"));
    if (!resources)
        return setError(ImportFCPXMLOperationError::errorWithCode(NoResources, parsingAction()));

    // The sequence is planned first: a time that cannot be placed refuses
    // the file before any media is read.
    if (project)
        if (const Element* sequence = project->first(QStringLiteral("sequence"))) {
            // The references of the ref-clips being followed at the moment, used to notice one
            // that leads back to itself.
            QStringList mediaPath;
            importSequence(*sequence, 0, 0, mediaPath);
        }
    // Whatever ends the job before its end makes no layers.
    const auto end = [this](const QBLErrorRef& error) {
        {
            // layers() builds from the plans, so an ended job must not leave any behind.
            std::lock_guard lock(m_lock);
            m_plans.clear();
        }
        m_root = nullptr;
        setError(error);
    };
    // The sequence walk returns nothing; this is where a bad time met anywhere inside it ends the
    // job.
    if (const QBLErrorRef refused = refusal())
        return end(refused);

    // Each asset checks the plans placing it, found by its id once here.
    const QList<LayerPlan> plans = layerPlans();
    // Holds pointers into plans, which is const and lives until the end of main(), so they stay
    // valid.
    QHash<QString, QList<const LayerPlan*>> plansByRef;
    for (const LayerPlan& plan : plans)
        plansByRef[plan.ref].append(&plan);
    const QList<const Element*> assets = resources->all(QStringLiteral("asset"));
    // Set before the first import, so that progress() has a total to divide by.
    m_countOfAssets.store(uint64_t(assets.size()), std::memory_order_release);
    const QString folder = QFileInfo(source.toLocalFile()).absolutePath();
    // The folder's index is written once for every file registered here.
    if (m_controller)
        m_controller->beginIndexBatch();
    bool stopped = false;
    QBLErrorRef stoppedBy;
    for (const Element* asset : assets) {
        if (isCancelled()) {
            stopped = true;
            break;
        }
        // Assets without audio are passed over but still move the cursor; otherwise progress would
        // stop short of the end.
        if (asset->attribute(QStringLiteral("hasAudio")) != QLatin1String("1")) {
            m_assetCursor.fetch_add(1, std::memory_order_acq_rel);
            continue;
        }
        // One asset that fails ends the whole import, because a layer without its media would
        // leave a hole in the sequence.
        if (!importAsset(*asset, folder, plansByRef.value(asset->attribute(QStringLiteral("id"))), &failure)) {
            stopped = true;
            stoppedBy = isCancelled() ? nullptr : failure;
            break;
        }
        m_assetCursor.fetch_add(1, std::memory_order_acq_rel);
    }
    QBLErrorRef indexFailure;
    // endIndexBatch() stands before !stopped on purpose: the batch is closed however the loop
    // ended. Its own failure is reported when nothing stopped the job earlier.
    if (m_controller && !m_controller->endIndexBatch(&indexFailure) && !stopped) {
        stopped = true;
        stoppedBy = indexFailure;
    }
    if (stopped)
        return end(stoppedBy);

    // A cancel that came after the last file was in still makes no layers.
    if (isCancelled())
        return end(nullptr);
    // On success the plans stay in place for layers(); just the pointer into the tree is cleared.
    m_root = nullptr;
    setError(nullptr);
}

// Follows the arrangement down through channels and edits to the asset keys and deletes them in
// one call. Needed when media was written and registered but can't be used.
void ImportFCPXMLOperation::discardAssetFiles(const QVariantMap& arrangement)
{
    QStringList keys;
    for (const QVariant& channel : arrangement.value(QStringLiteral("channels")).toList())
        for (const QVariant& edit : channel.toMap().value(QStringLiteral("edits")).toList()) {
            const QString key = edit.toMap().value(QStringLiteral("assetKey")).toString();
            if (!key.isEmpty())
                keys.append(key);
        }
    if (m_controller && !keys.isEmpty())
        m_controller->deleteAssets(keys);
}

bool ImportFCPXMLOperation::importAsset(const Element& asset, const QString& folder,
                                        const QList<const LayerPlan*>& plans, QBLErrorRef* error)
{
    QString path;
    // The bookmark is tried first and "src" is the fallback. If neither leads to an existing local
    // file, the asset is refused as Unlocated.
    if (const Element* bookmark = asset.first(QStringLiteral("bookmark")))
        path = FCPXMLBookmark::resolve(bookmark->text, folder);
    if (path.isEmpty()) {
        const QUrl src(asset.attribute(QStringLiteral("src")));
        if (!src.isLocalFile() || !QBLExtension::existsAsFile(src))
            return QBLFail<ImportFCPXMLOperationError>(
                error, Unlocated, QBLLocalizedString(QStringLiteral("ImportFCPXMLOperationError_action_preparing")));
        path = src.toLocalFile();
    }
    const QUrl url = QUrl::fromLocalFile(path);

    // The import job's own paths, run here: the file's stream through our
    // readers, else the media path. Labels and tags are not taken.
    auto media = std::make_shared<ImportOperation>();
    media->setAssetController(m_controller);
    // Lets the inner import see this job's cancellation; passed weakly, so the two don't keep each
    // other alive.
    media->setCancellationSource(weak_from_this());
    {
        std::lock_guard lock(m_lock);
        // Published so that progress() can add the part of this asset already read.
        m_media = media;
    }
    if (!media->importWithStream(url, QStringLiteral("ImportFCPXMLStream.plist")) && !isCancelled()) {
        // The failure of the first reader is dropped, so if the second path fails too, its error
        // is the one reported below.
        media->setError(nullptr);
        media->importWithAVFoundation(url);
    }
    {
        std::lock_guard lock(m_lock);
        // Cleared before main() moves the cursor on; otherwise this asset would keep counting both
        // as done and as current.
        m_media.reset();
    }
    if (isCancelled()) {
        // Cancelled once the file was in: what it wrote and registered goes too.
        if (!media->error())
            discardAssetFiles(media->arrangement());
        // No error is set, and main() reports a cancelled import without one.
        return false;
    }
    if (const QBLErrorRef failure = media->error())
        return QBLFail(error, mediaError(failure));
    const QVariantMap arrangement = media->arrangement();
    // The readers reported no error but delivered nothing, which counts as media without audio.
    if (arrangement.isEmpty())
        return QBLFail<ImportFCPXMLOperationError>(error, NoAudioTrack);
    // Every clip of this media starts and ends inside it, to the frame.
    double mediaLength = 0;
    for (const QVariant& channel : arrangement.value(QStringLiteral("channels")).toList())
        for (const QVariant& edit : channel.toMap().value(QStringLiteral("edits")).toList())
            mediaLength = std::max(mediaLength, edit.toMap().value(QStringLiteral("length")).toDouble());
    const double rate = media->sampleRate();
    // Compared in whole frames, so tiny errors from fractions don't refuse a clip ending on the
    // last frame: at 48000, 10.000005 s and 10 s both round to 480000. Without a usable rate the
    // seconds are compared directly.
    const auto frames = [rate](double seconds) { return rate > 0 ? std::round(seconds * rate) : seconds; };
    for (const LayerPlan* plan : plans)
        if (frames(plan->assetStart + plan->length) > frames(mediaLength)) {
            // The media was already written and registered by now, so it has to be taken back
            // before refusing.
            discardAssetFiles(arrangement);
            return QBLFail<ImportFCPXMLOperationError>(
                error, TimeOutsideMedia,
                cocoaFormat(QBLLocalizedString(QStringLiteral("ImportFCPXMLOperationError_action_placing")),
                            plan->element, sourceName()));
        }

    // Model objects are made on the main thread; the inbox keeps the order,
    // so every asset is in place before the job's end is handled there.
    const QVariantMap details{{QStringLiteral("date"), QDateTime::currentDateTime()},
                              {QStringLiteral("URL"), Asset::storedURL(url)},
                              {QStringLiteral("id"), asset.attribute(QStringLiteral("id"))}};
    const QString name = asset.attribute(QStringLiteral("name"));
    // Held weakly: a document closed meanwhile is never released here.
    dispatchToMainThread([weakDocument = m_target, name, details, arrangement] {
        // Null when the document was closed before this ran; then nothing is made.
        const auto document = weakDocument.lock();
        if (!document)
            return;
        auto made = Asset::asset();
        made->setName(name);
        // A temporary arrangement that turns the plain properties into channel objects.
        auto content = Arrangement::arrangement();
        content->setProperties(arrangement);
        const QList<ChannelPtr> channels = content->documentChannels();
        if (!channels.isEmpty()) {
            // The channels leave the temporary arrangement before they enter the asset, so they
            // don't belong to two owners.
            content->removeChannelsAtIndexes(IndexSet(IndexSet::Range{0, channels.size()}));
            made->insertChannels(channels, IndexSet(IndexSet::Range{0, channels.size()}));
        }
        // The "id" stored here is the key by which layers() finds the asset for a plan.
        made->setDetails(details);
        // Added at the end, so assets keep the file's order; where two share an id, layers() uses
        // the later one.
        document->insertObjectInAssetsAtIndex(made, document->countOfAssets());
    });
    // True means the media is in and the model object is on its way, not that it exists yet.
    return true;
}

void ImportFCPXMLOperation::importSequence(const Element& sequence, double location, int depth, QStringList& mediaPath)
{
    // location is where this sequence begins on the main time line, and depth counts the nesting
    // so far. Both grow as the walk goes down.
    const Element* spine = sequence.first(QStringLiteral("spine"));
    if (!spine) {
        warn(QStringLiteral("a sequence without a spine is skipped"));
        return;
    }
    double offset = 0, start = 0;
    // The clip's own offset is added inside importClip(), so the sequence's location is passed on
    // unchanged.
    for (const Element* clip : spine->all(QStringLiteral("clip")))
        importClip(*clip, location, depth + 1, mediaPath);
    // Offsets inside a gap are measured on the gap's own clock, which begins at its start. With a
    // gap at 10 that starts at 3600, a clip with offset 3602 lands at 10 - 3600 + 3602 = 12.
    for (const Element* gap : spine->all(QStringLiteral("gap"))) {
        if (!time(*gap, "offset", &offset) || !time(*gap, "start", &start))
            return;
        for (const Element* clip : gap->all(QStringLiteral("clip")))
            importClip(*clip, offset + location - start, depth + 1, mediaPath);
    }
    for (const Element* refClip : spine->all(QStringLiteral("ref-clip"))) {
        const QString ref = refClip->attribute(QStringLiteral("ref"));
        // mediaPath holds the references open on this branch, not all those seen. The same media
        // used twice side by side is therefore fine, while one that contains itself is skipped.
        // The depth limit stops long chains without a loop.
        if (depth + 1 > maximumClipDepth || mediaPath.contains(ref)) {
            warn(QStringLiteral("the ref-clip \"%1\" refers to itself or nests too deeply and is skipped").arg(ref));
            continue;
        }
        const Element* project = m_root ? m_root->first(QStringLiteral("project")) : nullptr;
        const Element* resources = project ? project->first(QStringLiteral("resources")) : nullptr;
        if (!resources)
            continue;
        if (!time(*refClip, "offset", &offset))
            return;
        // Pushed before going down and popped after; there must be no return between the two, or
        // later ref-clips would be taken for loops.
        mediaPath.append(ref);
        for (const Element* media : resources->all(QStringLiteral("media")))
            if (media->attribute(QStringLiteral("id")) == ref)
                if (const Element* inner = media->first(QStringLiteral("sequence")))
                    importSequence(*inner, offset + location, depth + 1, mediaPath);
        mediaPath.removeLast();
    }
    // Clips attached to a video are placed like those in a gap, on the parent's own clock.
    for (const Element* video : spine->all(QStringLiteral("video"))) {
        if (!time(*video, "offset", &offset) || !time(*video, "start", &start))
            return;
        for (const Element* clip : video->all(QStringLiteral("clip")))
            importClip(*clip, offset + location - start, depth + 1, mediaPath);
    }
}

void ImportFCPXMLOperation::importClip(const Element& clip, double location, int depth, QStringList& mediaPath)
{
    // Bounds the recursion between clips and sequences, whose depth is set by the file.
    if (depth > maximumClipDepth) {
        warn(QStringLiteral("clips nested deeper than %1 levels are skipped").arg(maximumClipDepth));
        return;
    }
    double offset = 0, duration = 0, start = 0;
    // If one of these times is refused the whole clip is left out; main() will end the job on the
    // refusal anyway.
    if (!time(clip, "offset", &offset) || !time(clip, "duration", &duration) || !time(clip, "start", &start))
        return;
    const QString name = clip.attribute(QStringLiteral("name"));
    // Video, then audio, then nested clips: this order becomes the order of the plans and so of
    // the layers.
    for (const Element* video : clip.all(QStringLiteral("video")))
        importVideo(*video, name, offset + location, duration, start);
    for (const Element* audio : clip.all(QStringLiteral("audio")))
        importAudio(*audio, clip, name, offset + location, duration, start);
    // Nested clips are placed relative to this one: with location 10 and offset 2 they start
    // counting at 12.
    for (const Element* nested : clip.all(QStringLiteral("clip")))
        importClip(*nested, offset + location, depth + 1, mediaPath);
}

void ImportFCPXMLOperation::importVideo(const Element& video, const QString& name, double location, double length,
                                        double assetStart)
{
    double offset = 0, duration = 0;
    if (!time(video, "offset", &offset) || !time(video, "duration", &duration))
        return;
    for (const Element* audio : video.all(QStringLiteral("audio")))
        importAudio(*audio, video, name, offset + location, std::min(length, duration), assetStart);
}

void ImportFCPXMLOperation::importAudio(const Element& audio, const Element& parent, const QString& name,
                                        double location, double length, double assetStart)
{
    // The plan is filled locally and appended at the very end, so an early return leaves nothing
    // half made in the list.
    LayerPlan plan;
    const QString own = audio.attribute(QStringLiteral("name"));
    // The audio's own name wins over that of the surrounding clip.
    plan.name = own.isEmpty() ? name : own;
    plan.ref = audio.attribute(QStringLiteral("ref"));
    // Names both the audio and its parent in error messages, because an audio element often
    // carries just a reference.
    plan.element = QStringLiteral("%1 (%2)").arg(elementDescription(audio), elementDescription(parent));
    double offset = 0, duration = 0;
    if (!time(audio, "offset", &offset) || !time(audio, "duration", &duration))
        return;
    plan.location = offset + location;
    // Cut to the parent again: an audio of 8 s in a clip of 5 s is planned with 5.
    plan.length = std::min(length, duration);
    plan.assetStart = assetStart;
    // Offsets add up along the nesting and a gap's or video's start takes
    // its own back: the sum, too, lies on the time line.
    const QString placing =
        cocoaFormat(QBLLocalizedString(QStringLiteral("ImportFCPXMLOperationError_action_placing")), plan.element,
                    sourceName());
    // Possible although each single time is checked to be 0 or more, because the start of a gap or
    // video has been subtracted.
    if (plan.location < 0)
        return refuse(TimeNegative, placing);
    // The end is tested, not just the beginning, so a late clip can't run past the limit.
    if (!(plan.location + plan.length <= ImportOperation::maximumTime))
        return refuse(TimePastTimeLine, placing);
    for (const Element* adjust : parent.all(QStringLiteral("adjust-volume"))) {
        const double amount = finiteLeadingNumber(adjust->attribute(QStringLiteral("amount")));
        // An amount of 0 dB, or none, leaves hasGain false, and layers() then doesn't touch the
        // gain of the edits. -6 dB gives a factor of about 0.5. With several adjustments the last
        // non-zero amount counts.
        if (amount != 0) {
            plan.gain = std::pow(10.0, amount / 20.0);
            plan.hasGain = true;
        }
        for (const Element* param : adjust->all(QStringLiteral("param"))) {
            if (param->attribute(QStringLiteral("name")) != QLatin1String("amount"))
                continue;
            // Pairs each kind with its tag so that both go through the same checks. Fade-ins are
            // stored before fade-outs, whatever their order in the file.
            const std::pair<EffectPlan::Kind, const char*> fades[] = {{EffectPlan::FadeIn, "fadeIn"},
                                                                       {EffectPlan::FadeOut, "fadeOut"}};
            for (const auto& [kind, tag] : fades)
                for (const Element* fade : param->all(QLatin1String(tag))) {
                    double fadeLength = 0;
                    if (!time(*fade, "duration", &fadeLength))
                        return;
                    // A fade out longer than its clip would start before it.
                    if (fadeLength > plan.length)
                        return refuse(
                            FadeLongerThanClip,
                            cocoaFormat(
                                QBLLocalizedString(QStringLiteral("ImportFCPXMLOperationError_action_readingTime")),
                                QStringLiteral("duration"), fade->attribute(QStringLiteral("duration")),
                                elementDescription(*fade), sourceName()));
                    plan.effects.append({kind, fadeLength, fade->attribute(QStringLiteral("type")), {}});
                }
            const QString values = param->attribute(QStringLiteral("keyValues"));
            const QString times = param->attribute(QStringLiteral("keyTimes"));
            // Keyframes need both lists; with one missing, the param may still have given fades
            // above.
            if (values.isEmpty() || times.isEmpty())
                continue;
            const QStringList valueList = values.split(QLatin1Char(';'));
            const QStringList timeList = times.split(QLatin1Char(';'));
            // Values and times are matched by position. Extra times are ignored, but a value
            // without a time has no place, so the whole set is skipped.
            if (timeList.size() < valueList.size()) {
                warn(QStringLiteral("keyframes with fewer times than values are skipped"));
                continue;
            }
            EffectPlan volume;
            volume.kind = EffectPlan::Volume;
            for (qsizetype i = 0; i < valueList.size(); ++i) {
                // Decibels to a factor: 0 gives 1, -20 gives 0.1 and 6 about 2, which is then held
                // at 1.
                double gain = std::pow(10.0, finiteLeadingNumber(valueList[i]) / 20.0);
                if (gain > 1.0) {
                    // The automation's range ends at unity.
                    warn(QStringLiteral("a keyframe above unity gain is held at 1.0"));
                    gain = 1.0;
                }
                double at = 0;
                // A bad keyframe time refuses the import like any other time; the plan is dropped
                // here without being appended.
                if (!timeFromText(*param, "keyTimes", timeList[i], &at))
                    return;
                volume.keyframes.append({at, gain});
            }
            // Times stay in seconds for now; layers() turns them into fractions once it knows the
            // layer's length.
            plan.effects.append(volume);
        }
    }
    std::lock_guard lock(m_lock);
    m_plans.append(plan);
}

// ---- main thread

QList<std::shared_ptr<Layer>> ImportFCPXMLOperation::layers() const
{
    QList<std::shared_ptr<Layer>> made;
    const auto document = this->document();
    // No layers come from a job that failed or whose document is gone.
    if (!document || error())
        return made;
    // The last asset of each id, found in one pass rather than once per plan.
    QHash<QString, std::shared_ptr<Asset>> assetsById;
    for (qsizetype i = 0; i < document->countOfAssets(); ++i)
        if (const auto candidate = document->objectInAssetsAtIndex(i))
            assetsById.insert(candidate->details().value(QStringLiteral("id")).toString(), candidate);
    for (const LayerPlan& plan : layerPlans()) {
        const std::shared_ptr<Asset> asset = assetsById.value(plan.ref);
        // A plan may point to an asset that was passed over for having no audio, or carry no
        // reference at all; it makes no layer.
        if (!asset || plan.ref.isEmpty())
            continue;
        auto layer = Layer::layer();
        layer->setName(plan.name);
        // Places the whole asset at the planned position; the loops below then trim it to the
        // clip.
        layer->addAsset(asset, plan.location);
        for (qsizetype c = 0; c < layer->countOfChannels(); ++c) {
            const auto channel = layer->objectInChannelsAtIndex(c);
            for (qsizetype e = 0; e < channel->countOfEdits(); ++e) {
                const auto edit = channel->editAt(e);
                if (!edit)
                    continue;
                // Every edit gets the same length and start, so the layer's channels stay aligned
                // with each other.
                edit->setLength(plan.length);
                edit->setAssetStart(plan.assetStart);
                if (plan.hasGain)
                    edit->setGain(float(plan.gain));
            }
        }
        // Read after the edits are trimmed, because fade-outs and volume positions are measured on
        // the trimmed layer.
        const double length = layer->length();
        QList<std::shared_ptr<Effect>> effects;
        for (const EffectPlan& effect : plan.effects) {
            switch (effect.kind) {
            case EffectPlan::FadeIn:
                effects.append(faderEffect(QStringLiteral("Fade In"), 0, effect.duration, QStringLiteral("cubic"),
                                           fadeInPoints(effect.type)));
                break;
            case EffectPlan::FadeOut:
                // Placed so that it ends with the layer: length 10 and duration 2 start the fade
                // at 8. importAudio has refused fades longer than the clip.
                effects.append(faderEffect(QStringLiteral("Fade Out"), length - effect.duration, effect.duration,
                                           QStringLiteral("cubic"), fadeOutPoints(effect.type)));
                break;
            case EffectPlan::Volume: {
                // Positions are fractions of the layer: none without length.
                if (!(length > 0) || !std::isfinite(length) || effect.keyframes.isEmpty())
                    break;
                // The first and last values are repeated at 0 and 1, so the level is flat outside
                // the keyframes. For a length of 10 and keyframes 0.5 at 2 s and 1 at 6 s, the
                // points are {0, 0.5}, {0.2, 0.5}, {0.6, 1} and {1, 1}.
                QVariantList controlPoints{pointText(0.0, effect.keyframes.first().second)};
                for (const auto& [at, gain] : effect.keyframes)
                    controlPoints.append(pointText(at / length, gain));
                controlPoints.append(pointText(1.0, effect.keyframes.last().second));
                effects.append(faderEffect(QStringLiteral("Volume"), 0, length, QStringLiteral("segmented"), controlPoints));
                break;
            }
            }
        }
        // Inserted together, which keeps the order in which the plan collected them.
        if (!effects.isEmpty())
            layer->insertEffects(effects, IndexSet(IndexSet::Range{0, effects.size()}));
        made.append(layer);
    }
    return made;
}
