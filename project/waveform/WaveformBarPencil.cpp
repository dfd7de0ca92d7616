// Pencil mode: drawing samples. Entry turns the shown range of each channel
// of the current layer into an in-memory asset under one edit; a stroke
// (WaveformPencilTool) writes into one of them; exit writes each as a raw
// float file with its summaries, points the edits at the files and adds an
// asset of the drawing.

#include "project/waveform/WaveformBar.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UndoManager.h"
#include "platform/ui/MouseEvent.h"
#include "project/arrangement/QBLAudioArrangementAsset.h"
#include "project/arrangement/QBLAudioArrangementAssetController.h"
#include "project/arrangement/QBLWaveform.h"
#include "project/core/QBLError.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Asset.h"
#include "project/document/Channel.h"
#include "project/document/Document.h"
#include "project/document/Edit.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/waveform/WaveformBarLayers.h"
#include "project/waveform/WaveformPencilTool.h"
#include "project/waveform/WaveformViews.h"
#include "project/waveform/WaveformWaveform.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QUuid>
#include <QtEndian>

#include <bit>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <optional>

Q_LOGGING_CATEGORY(lcWaveformPencil, "sonavel.waveform.pencil")

namespace {

const char* const kSummaryClasses[] = {"QBLMinMaxWaveform", "QBLMagnitudeWaveform", "QBLRMSWaveform", "QBLMeanWaveform"};

// The entry's undo group goes by the tool's name, which tells it from the
// strokes' groups on the undo stack.
QString entryActionName()
{
    return QBLLocalizedString(QStringLiteral("Commands_waveformMenu_tool_pencil"));
}

}  // namespace

const QList<std::shared_ptr<Edit>>& WaveformBar::pencilEditingEdits() const
{
    static const QList<std::shared_ptr<Edit>> none;
    return m_pencilEditingEdits ? *m_pencilEditingEdits : none;
}

// ---- entering

void WaveformBar::enterPencilCursorModeForRange(double location, double length)
{
    const auto ws = currentWorkspace();
    const auto layer = ws ? ws->currentLayer() : nullptr;
    const double sr = layer ? layer->sampleRate() : 0;
    if (!layer || !(sr > 0) || !std::isfinite(location) || !std::isfinite(length) || m_pencilEditingEdits) {
        m_pencilRefused = true;
        return;
    }
    const qint64 f0 = qint64(std::floor(sr * location));
    const qint64 n = qint64(std::ceil((location + length) * sr)) - f0;
    const qsizetype channels = layer->countOfChannels();
    // Bounded by the view width in practice; a range far beyond is refused.
    if (n <= 0 || n > (qint64(1) << 26) || channels <= 0) {
        m_pencilRefused = true;
        return;
    }
    const _NSDoubleRange range{double(f0) / sr, double(n) / sr};

    // Every channel's audio first: a channel that cannot be read changes nothing.
    QList<QByteArray> buffers;
    for (qsizetype c = 0; c < channels; ++c) {
        QByteArray buffer(qsizetype(n) * qsizetype(sizeof(float)), 0);
        const auto channel = layer->objectInChannelsAtIndex(c);
        if (!channel || !channel->assetController()
            || !channel->getAudio(reinterpret_cast<float*>(buffer.data()), uint64_t(n), range)) {
            qCWarning(lcWaveformPencil) << "cannot read channel" << c << "for the pencil";
            m_pencilRefused = true;
            return;
        }
        buffers.append(buffer);
    }

    ws->setWaveformDisplayLocation(range.location);
    ws->setWaveformDisplayLength(range.length);
    QList<std::shared_ptr<Edit>> edits;
    for (qsizetype c = 0; c < channels; ++c) {
        const auto channel = layer->objectInChannelsAtIndex(c);
        QString key;
        channel->assetController()->addAssetData(buffers[c], sr, &key);
        // A copy of its own, and the asset holds the only reference to the
        // buffer strokes write in place.
        m_pencilOriginals.append(QByteArray(buffers[c].constData(), buffers[c].size()));
        buffers[c] = QByteArray();
        auto edit = Edit::edit();
        edit->setAssetKey(key);
        edit->setLocation(range.location);
        edit->setLength(range.length);
        edit->setAssetStart(0);
        edits.append(edit);
        channel->removeRange(range);
        channel->insertEdits({edit}, IndexSet(0));
    }
    m_pencilEditingEdits = edits;
    ws->setWaveformDisplayHold(true);
    QPointer<WaveformBar> self(this);
    ws->undoManager()->registerUndo(this, [self] {
        if (self)
            self->cancelPencilCursorMode();
    });
    ws->undoManager()->setActionName(entryActionName());
}

void WaveformBar::discardUnchangedPencilDrawing()
{
    const auto ws = currentWorkspace();
    UndoManager* undo = ws ? ws->undoManager() : nullptr;
    // Only while the entry's own closed group is what Undo takes back: a
    // group still open may hold other changes of the same turn, and a
    // stroke drawn over again to the same samples stays a step of its own.
    while (undo && isPencilEditing() && !pencilDrawingChanged() && undo->groupingLevel() == 0 && undo->canUndo()
           && undo->undoActionName() == entryActionName())
        undo->undo();
}

bool WaveformBar::pencilDrawingChanged() const
{
    if (!m_pencilEditingEdits)
        return false;
    const auto& edits = *m_pencilEditingEdits;
    for (qsizetype c = 0; c < edits.size(); ++c) {
        const auto channel = std::dynamic_pointer_cast<Channel>(edits[c]->channel());
        const auto asset = WaveformPencilTool::dataAsset(*edits[c], channel.get());
        if (!asset || c >= m_pencilOriginals.size())
            return true;
        std::lock_guard lock(asset->lock());
        if (asset->data() != m_pencilOriginals[c])
            return true;
    }
    return false;
}

void WaveformBar::releasePencilEditing()
{
    if (!m_pencilEditingEdits)
        return;
    const auto edits = *m_pencilEditingEdits;
    m_pencilEditingEdits.reset();
    m_pencilOriginals.clear();
    const auto channel = edits.isEmpty() ? nullptr : std::dynamic_pointer_cast<Channel>(edits.first()->channel());
    const auto layer = channel ? channel->layer() : nullptr;
    if (const auto ws = layer ? layer->workspace() : currentWorkspace())
        ws->setWaveformDisplayHold(false);
}

// ---- cancelling (the entry's undo)

void WaveformBar::cancelPencilCursorMode()
{
    if (!m_pencilEditingEdits)
        return;
    const auto edits = *m_pencilEditingEdits;
    const auto channel = edits.isEmpty() ? nullptr : std::dynamic_pointer_cast<Channel>(edits.first()->channel());
    const auto layer = channel ? channel->layer() : nullptr;
    const auto ws = layer ? layer->workspace() : currentWorkspace();
    QStringList keys;
    for (const auto& edit : edits)
        keys.append(edit->assetKey());
    if (channel && channel->assetController())
        channel->assetController()->deleteAssets(keys);
    m_pencilEditingEdits.reset();
    m_pencilOriginals.clear();
    if (ws)
        ws->setWaveformDisplayHold(false);
    m_cursorMode = QStringLiteral("normal");
    updateCursor();
    emit cursorModeChanged();
    if (!ws)
        return;
    // The redo brings the tool back with a drawing of its own.
    const double location = ws->waveformDisplayLocation(), length = ws->waveformDisplayLength();
    QPointer<WaveformBar> self(this);
    ws->undoManager()->registerUndo(this, [self, location, length] {
        if (!self || self->m_pencilEditingEdits)
            return;
        self->m_pencilRefused = false;
        self->m_cursorMode = QStringLiteral("pencil");
        self->enterPencilCursorModeForRange(location, length);
        if (self->m_pencilRefused)
            self->m_cursorMode = QStringLiteral("normal");
        self->updateCursor();
        emit self->cursorModeChanged();
    });
}

// ---- leaving: the drawing becomes files and an asset

void WaveformBar::exitPencilCursorMode()
{
    if (!m_pencilEditingEdits)
        return;
    const auto edits = *m_pencilEditingEdits;
    const auto first = edits.isEmpty() ? nullptr : std::dynamic_pointer_cast<Channel>(edits.first()->channel());
    const auto layer = first ? first->layer() : nullptr;
    const auto ws = layer ? layer->workspace() : nullptr;
    const auto doc = document();
    const auto assets = first ? first->assetController() : nullptr;
    const auto fail = [](const QString& what, const PlatformError& error) {
        qCWarning(lcWaveformPencil) << "cannot keep the drawing:" << what;
        QBLError::errorWithNSError(error)->alert();
    };
    if (!layer || !ws || !doc) {
        // The document closed (a save would have committed first): there is
        // nothing left to keep the drawing in.
        qCInfo(lcWaveformPencil) << "the drawing's document is gone; the drawing is dropped";
        releasePencilEditing();
        return;
    }
    if (!assets) {
        fail(QStringLiteral("no asset controller"), PlatformError::fromErrno(ENOENT));
        return;
    }
    const QString folder = assets->assetDirectory().toLocalFile();
    if (folder.isEmpty()) {
        fail(QStringLiteral("no asset folder"), PlatformError::fromErrno(ENOENT));
        return;
    }
    // Writes `bytes` to a hidden file and moves it to `name`, never over an
    // existing file. Runs on the writing threads: failures are told to the
    // main thread.
    struct Failure {
        QString name;
        PlatformError error;
    };
    const auto writeFile = [folder](const QString& name, const QByteArray& bytes) -> std::optional<Failure> {
        const QString target = folder + QLatin1Char('/') + name;
        const QString hidden = folder + QStringLiteral("/.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QFile file(hidden);
        if (QFile::exists(target) || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly)
            || file.write(bytes) != bytes.size() || !file.flush()) {
            file.remove();
            return Failure{name, PlatformError::fromErrno(EACCES, target)};
        }
        file.close();
        PlatformError error;
        if (!FileManager::moveItem(hidden, target, &error)) {
            QFile::remove(hidden);
            return Failure{name, error};
        }
        return std::nullopt;
    };

    // Files first: any failure leaves the model, the data assets and the
    // pencil as they were.
    struct Written {
        QString key;
        double rate;
        QByteArray samples;  // shared with the asset: nothing writes it while the exit runs
    };
    QList<Written> written;
    for (const auto& edit : edits) {
        const auto channel = std::dynamic_pointer_cast<Channel>(edit->channel());
        const auto asset = WaveformPencilTool::dataAsset(*edit, channel.get());
        if (!asset) {
            fail(QStringLiteral("the drawing's samples are gone"), PlatformError::fromErrno(ENOENT));
            return;
        }
        QByteArray samples;
        {
            std::lock_guard lock(asset->lock());
            samples = asset->data();
        }
        written.append({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), asset->sampleRate(), samples});
    }
    // Each channel's samples, and its summaries, on threads of their own:
    // the writes mostly wait on the kernel's copying.
    struct Outcome {
        QStringList made;
        std::optional<Failure> failure;
    };
    std::vector<std::future<Outcome>> tasks;
    for (const Written& w : written) {
        tasks.push_back(std::async(std::launch::async, [w, writeFile] {
            Outcome outcome;
            QByteArray little = w.samples;
            if constexpr (std::endian::native != std::endian::little) {
                little = QByteArray(w.samples.size(), Qt::Uninitialized);
                const auto* values = reinterpret_cast<const float*>(w.samples.constData());
                for (qsizetype i = 0; i < w.samples.size() / 4; ++i)
                    qToLittleEndian(std::bit_cast<quint32>(values[i]), little.data() + i * 4);
            }
            outcome.failure = writeFile(w.key, little);
            if (!outcome.failure)
                outcome.made.append(w.key);
            return outcome;
        }));
        tasks.push_back(std::async(std::launch::async, [w, writeFile] {
            Outcome outcome;
            const auto* values = reinterpret_cast<const float*>(w.samples.constData());
            const uint64_t frames = uint64_t(w.samples.size()) / sizeof(float);
            for (const char* className : kSummaryClasses) {
                const auto summary = QBLWaveform::waveformWithClassName(QString::fromLatin1(className));
                if (!summary)
                    continue;
                summary->computeTableForSamples(values, frames);
                const QString name = w.key + QLatin1Char('.') + QString::fromLatin1(className);
                outcome.failure = writeFile(name, summary->table());
                if (outcome.failure)
                    break;
                outcome.made.append(name);
            }
            return outcome;
        }));
    }
    QStringList made;
    std::optional<Failure> failure;
    for (auto& task : tasks) {
        Outcome outcome = task.get();
        made += outcome.made;
        if (outcome.failure && !failure)
            failure = outcome.failure;
    }
    // The asset's buffer is its own again, so strokes write it in place.
    tasks.clear();
    for (Written& w : written)
        w.samples = QByteArray();
    const auto undoFiles = [&] {
        for (const QString& name : made)
            QFile::remove(folder + QLatin1Char('/') + name);
    };
    if (failure) {
        undoFiles();
        fail(failure->name, failure->error);
        return;
    }
    QStringList newKeys;
    for (const Written& w : written) {
        QString key;
        QBLErrorRef error;
        if (!assets->addAssetAtURL(QUrl::fromLocalFile(folder + QLatin1Char('/') + w.key), w.rate, 32, true, 1, &key,
                                   &error)) {
            qCWarning(lcWaveformPencil) << "cannot register the drawing" << w.key;
            undoFiles();
            if (error)
                error->alert();
            return;
        }
        newKeys.append(key);
    }

    QStringList oldKeys;
    QList<ChannelPtr> channels;
    for (qsizetype i = 0; i < edits.size(); ++i) {
        const auto& edit = edits[i];
        const auto channel = std::dynamic_pointer_cast<Channel>(edit->channel());
        oldKeys.append(edit->assetKey());
        edit->setAssetKey(newKeys[i]);
        auto copy = Channel::channel();
        if (channel) {
            copy->setName(channel->name());
            copy->setAbbreviation(channel->abbreviation());
            copy->setOutputChannelIndexes(channel->outputChannelIndexes());
        }
        auto drawn = Edit::edit();
        drawn->setProperties(edit->properties());
        drawn->setLocation(0);
        copy->insertEdits({drawn}, IndexSet(0));
        channels.append(copy);
    }
    auto asset = Asset::asset();
    asset->setName(QBLLocalizedString(QStringLiteral("WaveformBar+Mouse_pencilEditedAssetName")).replace(QLatin1String("%@"), layer->name()));
    asset->insertChannels(channels, IndexSet(IndexSet::Range{0, IndexSet::Index(channels.size())}));
    QVariantMap details = asset->details();
    details.insert(QStringLiteral("date"), QDateTime::currentDateTime());
    asset->setDetails(details);
    doc->insertAssets({asset}, IndexSet(IndexSet::Index(doc->countOfAssets())));
    assets->deleteAssets(oldKeys);
    m_pencilEditingEdits.reset();
    m_pencilOriginals.clear();
    ws->setWaveformDisplayHold(false);
}
