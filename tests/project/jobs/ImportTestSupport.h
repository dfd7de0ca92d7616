#pragma once
// What the tests of the direct import paths share: a job on a temporary
// asset folder, the tools that make and read fixtures, and checks of what a
// finished job left.

#include "project/jobs/ImportOperation.h"

#include "JobsTestSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ImportTest {

struct Job : ImportOperation {
    using ImportOperation::main;
};

inline std::shared_ptr<Job> job(const JobsTest::AssetFolder& folder, const QString& path,
                                const QVariantMap& instructions = {})
{
    auto job = std::make_shared<Job>();
    job->setAssetController(folder.controller);
    job->setSource(QUrl::fromLocalFile(path));
    job->setInstructions(instructions);
    return job;
}

inline QString tool(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

// Runs a tool that must succeed.
inline void make(const char* name, const QStringList& arguments)
{
    ASSERT_EQ(runTool(tool(name), arguments), 0) << name << ' ' << qPrintable(arguments.join(' '));
}

inline QByteArray output(const char* name, const QStringList& arguments)
{
    int code = -1;
    const QByteArray out = runToolForOutput(tool(name), arguments, &code);
    EXPECT_EQ(code, 0) << name << ' ' << qPrintable(arguments.join(' '));
    return out;
}

inline std::vector<float> floats(const QByteArray& data)
{
    std::vector<float> samples(size_t(data.size()) / sizeof(float));
    std::memcpy(samples.data(), data.constData(), samples.size() * sizeof(float));
    return samples;
}

inline QVariantList channels(const ImportOperation& job) { return job.arrangement().value("channels").toList(); }

inline QVariantMap edit(const QVariant& channel)
{
    return channel.toMap().value("edits").toList().value(0).toMap();
}

// The sample file of each channel, read back.
inline std::vector<std::vector<float>> samples(const JobsTest::AssetFolder& folder, const ImportOperation& job)
{
    std::vector<std::vector<float>> all;
    for (const QVariant& channel : channels(job))
        all.push_back(JobsTest::readFloats(folder.path(edit(channel).value("assetKey").toString())));
    return all;
}

// Entries of every summary of every channel: one per 256 frames.
inline void expectSummariesOnTheGrid(const JobsTest::AssetFolder& folder, const ImportOperation& job)
{
    for (const QVariant& channel : channels(job)) {
        const QString key = edit(channel).value("assetKey").toString();
        const qint64 frames = QFileInfo(folder.path(key)).size() / 4;
        for (const char* summary : {"QBLMinMaxWaveform", "QBLMagnitudeWaveform", "QBLRMSWaveform", "QBLMeanWaveform"}) {
            const qint64 bytes = QFileInfo(folder.path(key + '.' + summary)).size();
            const qint64 entrySize = QByteArray(summary) == "QBLMinMaxWaveform" ? 4 : 2;
            EXPECT_EQ(bytes / entrySize, (frames + 255) / 256) << qPrintable(key) << ' ' << summary;
        }
    }
}

// A failed or cancelled job: no arrangement, no file, nothing registered.
inline void expectNothingLeft(const JobsTest::AssetFolder& folder, const ImportOperation& job)
{
    EXPECT_TRUE(job.arrangement().isEmpty());
    EXPECT_EQ(folder.files(), QStringList());
    EXPECT_TRUE(folder.controller->assetKeys().isEmpty());
}

inline QString domainOf(const ImportOperation& job) { return job.error() ? job.error()->domain() : QString(); }

}  // namespace ImportTest
