// The burn head as the drive sees it: sectors of 16-bit little-endian
// stereo from one pull each, starting at the first track's sector, never
// past the request, without allocating.

#include "project/core/QBLAudioBus.h"
#include "project/core/QBLAudioStream.h"
#include "project/core/QBLBufferList.h"
#include "project/jobs/BurnAudioProcessor.h"

#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Plays `value` on every sample, or the sample time (modulo 2^15), and
// counts its pulls and the sample times they asked for.
class BurnTestSource : public QBLAudioProcessor {
public:
    QBL_CLASS(BurnTestSource)
    bool initializeForRender(QBLErrorRef*) override { return true; }
    void render(QBLAudioBufferList& buffer, QBLAudioOutputBus&, QBLAudioStreamRenderInfo& info) override
    {
        // What the tests read back: pulls counts calls, while lastTime and frames hold only the
        // latest call's values.
        ++pulls;
        lastTime = info.sampleTime();
        frames = buffer.frames();
        // Writes two channels whatever the buffer has, so the graph must supply stereo. With
        // useTime the ramp steps by 1/32768 per frame, which a float holds exactly, so scaling by
        // 32768 gives back the integer sample time modulo 32768.
        for (uint64_t c = 0; c < 2; ++c)
            for (uint64_t f = 0; f < buffer.frames(); ++f)
                buffer.channel(c)[f] = useTime ? float((info.sampleTime() + int64_t(f)) % 32768) / 32768.0f : value;
    }
    float value = 0;
    bool useTime = false;
    int pulls = 0;
    int64_t lastTime = -1;
    uint64_t frames = 0;
};
// The graph description below names this class by string, so it has to be registered.
QBL_REGISTER_CLASS(BurnTestSource, QBLAudioProcessor);

struct Graph {
    std::shared_ptr<QBLAudioStream> stream;
    std::shared_ptr<BurnAudioProcessor> head;
    std::shared_ptr<BurnTestSource> source;

    explicit Graph(uint64_t startSector = 0)
    {
        // The source feeds the connection and the burn head takes from it. The identifiers here
        // must match the lookups below.
        const QVariantMap description{
            {"processors", QVariantList{QVariantMap{{"class", "BurnAudioProcessor"}, {"identifier", "burnHead"},
                                                    {"isRenderHead", true}},
                                        QVariantMap{{"class", "BurnTestSource"}, {"identifier", "source"}}}},
            {"connections", QVariantList{QVariantMap{{"identifier", "headInput"}, {"input", "source"}, {"output", "burnHead"}}}}};
        stream = QBLAudioStream::withDescription(description);
        head = std::dynamic_pointer_cast<BurnAudioProcessor>(stream->processorWithIdentifier("burnHead"));
        source = std::dynamic_pointer_cast<BurnTestSource>(stream->processorWithIdentifier("source"));
        // Set ahead of initialize and start, so the stream starts with its position in place.
        head->setStartSector(startSector);
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(stream->initialize());
        EXPECT_TRUE(stream->start());
    }
    ~Graph()
    {
        stream->stop();
        stream->uninitialize();
    }
};

int16_t sampleAt(const std::vector<unsigned char>& bytes, size_t index)
{
    // The low byte comes first. Bytes 00 80 join to 0x8000, and the cast to int16_t makes that
    // -32768.
    return int16_t(uint16_t(bytes[2 * index]) | uint16_t(bytes[2 * index + 1]) << 8);
}

}  // namespace

TEST(BurnProducer, FloatSamplesBecomeRoundedClippedLittleEndianIntegers)
{
    Graph graph;
    ASSERT_TRUE(graph.head && graph.source);
    // Scaling is by 32768: 1.0 would give 32768, one past the top, so it clips to 32767; 0.99999
    // gives 32767.67, which rounds up and clips too. 0.6 of a step rounds away from zero on both
    // sides, 0.4 drops to 0, and NaN becomes 0.
    const struct {
        float value;
        int16_t expected;
    } cases[] = {{1.0f, 32767},          {-1.0f, -32768},   {0.99999f, 32767}, {1.5f, 32767}, {-1.5f, -32768},
                 {std::numeric_limits<float>::quiet_NaN(), 0}, {0.6f / 32768, 1}, {-0.6f / 32768, -1}, {0.4f / 32768, 0}, {0.25f, 8192}};
    std::vector<unsigned char> sector(BurnAudioProcessor::sectorBytes);
    for (const auto& c : cases) {
        graph.source->value = c.value;
        ASSERT_EQ(graph.head->produce(sector.data(), sector.size()), sector.size());
        // The first frame's left and right, then the sector's last sample: 588 frames of two make
        // 1176.
        for (size_t i : {size_t(0), size_t(1), size_t(1175)})
            EXPECT_EQ(sampleAt(sector, i), c.expected) << c.value << " sample " << i;
    }
}

TEST(BurnProducer, OnePullPerSectorFromTheStartSectorNeverPastTheRequest)
{
    Graph graph(150);
    graph.source->useTime = true;
    // Three whole sectors and a part: three pulls of 588 frames, the part
    // zeroed, nothing written after it.
    std::vector<unsigned char> bytes(3 * BurnAudioProcessor::sectorBytes + 100 + 16, 0xAB);
    // The last 16 bytes are a guard outside the request. The return value counts whole sectors
    // only, leaving out the 100 zeroed bytes.
    EXPECT_EQ(graph.head->produce(bytes.data(), bytes.size() - 16), 3 * BurnAudioProcessor::sectorBytes);
    EXPECT_EQ(graph.source->pulls, 3);
    EXPECT_EQ(graph.source->frames, 588u);
    // The pulls ask for frames 88200, 88788 and 89376; the last is sector 152.
    EXPECT_EQ(graph.source->lastTime, (150 + 2) * 588);
    // Left then right, time counting from the start sector's first frame.
    EXPECT_EQ(sampleAt(bytes, 0), 150 * 588 % 32768);
    // Both channels carry the same ramp: 88200 modulo 32768 is 22664, and the next frame gives
    // 22665.
    EXPECT_EQ(sampleAt(bytes, 1), 150 * 588 % 32768);
    EXPECT_EQ(sampleAt(bytes, 2), (150 * 588 + 1) % 32768);
    for (size_t i = 3 * BurnAudioProcessor::sectorBytes; i < bytes.size() - 16; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    for (size_t i = bytes.size() - 16; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], 0xAB) << i;
    // The position runs on across calls; a request under a sector pulls nothing.
    EXPECT_EQ(graph.head->produce(bytes.data(), 100), 0u);
    EXPECT_EQ(graph.source->pulls, 3);
    graph.head->produce(bytes.data(), BurnAudioProcessor::sectorBytes);
    // Sector 153 follows directly, so the short request above did not move the position.
    EXPECT_EQ(graph.source->lastTime, (150 + 3) * 588);
}

TEST(BurnProducer, AThousandSectorsAllocateNothing)
{
    Graph graph;
    graph.source->value = 0.3f;
    std::vector<unsigned char> sector(BurnAudioProcessor::sectorBytes);
    // One sector ahead of the count, so that anything set up on first use is left out of it.
    graph.head->produce(sector.data(), sector.size());
    const long before = CountingAllocator::allocations();
    CountingAllocator::setCounting(true);
    for (int s = 0; s < 1000; ++s)
        graph.head->produce(sector.data(), sector.size());
    // Counting stops before the checks, whose own allocations would otherwise be counted.
    CountingAllocator::setCounting(false);
    EXPECT_EQ(CountingAllocator::allocations(), before);
    // The uncounted sector and the thousand counted ones; this shows that the loop really pulled.
    EXPECT_EQ(graph.source->pulls, 1001);
}
