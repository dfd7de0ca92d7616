#pragma once
// Exports the current workspace for a video editor: each layer rendered
// through its converter and effects to a 24-bit WAVE stem in the chosen
// folder, and one FCPXML file there placing each stem on its own lane.
// setDocument (main thread) copies the layers and builds one private graph
// per copy; the job's thread only initializes and runs them in turn, then
// writes the XML to a hidden file moved to the first free
// "<name>.fcpxml". A cancelled or failed export leaves neither XML nor
// stems; a layer that fails alone is left out of the XML.

#include "project/document/ExchangeJob.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QBLAudioArrangementAssetController;
class QBLAudioConnection;
class QBLAudioFileWriterAudioProcessor;
class QBLAudioOutputBus;
class QBLAudioStream;

QBL_DECLARE_ERROR(ExportFCPXMLOperationError);

class ExportFCPXMLOperation : public ExchangeJob {
public:
    QBL_CLASS(ExportFCPXMLOperation)
    enum Code {
        NoWorkspace = 1,
        // A workspace without layers, or none with audio, has no rate to
        // time the project by.
        NoLayers = 2,
        NoDestination = 3,
    };

    ExportFCPXMLOperation();
    ~ExportFCPXMLOperation() override;

    void setDocument(const std::shared_ptr<Document>& document) override;
    // (finished layers + the current writer's part) / layers.
    float progress() const override;

    // "<round(seconds × rate)>/<rate>s".
    static QString timeDescription(double seconds, double rate);

    // Read once the job has finished.
    QUrl resultURL() const;

protected:
    void main() override;

private:
    struct Stem {
        int number = 0;
        QString name;
        double rate = 0;
        uint64_t channels = 0;
        double location = 0;
        double length = 0;
        std::shared_ptr<Layer> copy;
        std::shared_ptr<QBLAudioStream> stream;
        std::shared_ptr<QBLAudioFileWriterAudioProcessor> writer;
        // The chain's end, moved from the fader input to the writer.
        std::shared_ptr<QBLAudioOutputBus> tap;
        QBLErrorRef failure;
        QUrl url;
    };
    bool prepare(Stem& stem, const std::shared_ptr<QBLAudioArrangementAssetController>& controller, QBLErrorRef* error);
    bool render(Stem& stem, QBLErrorRef* error);
    QByteArray xml(const QString& xmlFolder) const;
    void releaseGraphs();

    std::vector<Stem> m_stems;
    // Read by progress() from any thread; fixed before the job is queued.
    std::vector<std::shared_ptr<QBLAudioFileWriterAudioProcessor>> m_writers;
    std::atomic<uint64_t> m_layerCursor{0};
    std::atomic<uint64_t> m_countOfLayers{0};
    QString m_displayName;
    double m_totalLength = 0;
    double m_totalRate = 0;
    QBLErrorRef m_prepareError;

    mutable std::mutex m_lock;
    QUrl m_resultURL;
};
