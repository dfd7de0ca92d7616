/*
 * Checks the reading and writing of SD1 files and the reading of SD2 files down to single bytes.
 * SD1 has a 1336-byte header before its mono samples, so these tests write through the class,
 * compare or patch header fields at fixed offsets and parse again. SD2 keeps bare samples in the
 * file and its format and labels in a resource fork, which the helpers below assemble and store as
 * a "._" sidecar or an extended attribute. Multi-byte fields are big-endian. One test needs the
 * command line tools sox and sndfile-convert.
 */
#include "project/files/QBLAudioFileSDIIContent.h"
#include "project/files/QBLAudioFileSFILContent.h"

#include "project/core/QBLBufferList.h"
#include "project/core/QBLExtension.h"

#include "FilesTestSupport.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/xattr.h>

using namespace FilesTest;

namespace {

class SoundDesignerFiles : public FormatFiles {
protected:
    template <class T>
    std::shared_ptr<T> read(const QString& name, QBLErrorRef* error = nullptr) { return parsed<T>(name, error); }

    // Prepares a writer for one channel, the only count these tests write, as beginWrite() refuses
    // two. Labels are set by the caller before writing.
    static std::shared_ptr<QBLAudioFileSFILContent> sd1Writer(int bits, double rate = 44100)
    {
        auto w = std::make_shared<QBLAudioFileSFILContent>();
        w->setBitDepth(uint64_t(bits));
        w->setSampleRate(rate);
        w->setNumberOfChannels(1);
        return w;
    }
};

// Keeps the low 16 bits, high byte first: 1336 gives 05 38 and -1 gives FF FF.
QByteArray be16(int v)
{
    return QByteArray(1, char(v >> 8)) + QByteArray(1, char(v));
}

// Location and length are in seconds. A name left out is a null string and leaves the key unset,
// which is not the same as an empty name.
QBLAudioLabelRef label(const char* type, double at, double length = 0, const QString& name = {})
{
    auto l = QBLAudioLabel::labelOfType(type);
    l->setLocation(at);
    l->setLength(length);
    if (!name.isNull())
        l->setValueForKey("name", name);
    return l;
}

struct Resource {
    // Four characters exactly, padded with blanks as in "STR ", because resourceFork() copies four
    // bytes.
    const char* type;
    int id;
    QByteArray data;
};

// A classic resource fork; resources of one type must be adjacent.
QByteArray resourceFork(const QList<Resource>& resources)
{
    QByteArray data;
    QList<uint32_t> offsets;
    for (const Resource& r : resources) {
        // Offsets count from the start of the data area and point at the length field. A resource
        // of 2 bytes takes 6, so the next one starts at 6.
        offsets.append(uint32_t(data.size()));
        data += be32(uint32_t(r.data.size())) + r.data;
    }
    QList<std::pair<QByteArray, QList<int>>> types;
    for (int i = 0; i < resources.size(); ++i) {
        // Only the last group is compared, so a type that returned after another would get a
        // second entry in the type list.
        if (types.isEmpty() || types.last().first != resources[i].type)
            types.append({QByteArray(resources[i].type, 4), {}});
        types.last().second.append(i);
    }
    // Two bytes for the count and eight for each type: the name, the number of resources and the
    // offset of its references.
    const int typeListSize = 2 + 8 * int(types.size());
    QByteArray map(24, '\0');
    // Both offsets count from the start of the map: the type list at 28, and the name list after
    // the 12-byte references. With the three STR resources alone that is 28 + 10 + 36 = 74, the
    // end of the map, as no resource has a name.
    map += be16(28) + be16(28 + typeListSize + 12 * int(resources.size()));
    // The map stores counts less one, here for the types and below for the resources of each type.
    map += be16(int(types.size()) - 1);
    // Reference offsets count from the start of the type list, so the first references follow
    // directly after it.
    int ref = typeListSize;
    for (const auto& [type, members] : types) {
        map += type + be16(int(members.size()) - 1) + be16(ref);
        ref += 12 * int(members.size());
    }
    // The references must come in the order that was counted above, or the offsets would lead to
    // another type. Each takes 12 bytes: id, -1 for no name, an attribute byte, a data offset of
    // three bytes, hence mid(1), and four bytes of zero.
    for (const auto& [type, members] : types)
        for (int i : members)
            map += be16(resources[i].id) + be16(-1) + QByteArray(1, '\0') + be32(offsets[i]).mid(1) + be32(0);
    // The data area starts at 256, with the 16-byte fork header padded up to it, and the map
    // follows the data.
    const uint32_t D = 256, M = D + uint32_t(data.size());
    QByteArray fork = be32(D) + be32(M) + be32(uint32_t(data.size())) + be32(uint32_t(map.size()));
    fork += QByteArray(int(D) - fork.size(), '\0') + data + map;
    return fork;
}

// A Pascal string: one length byte, then the text, which may therefore have at most 255 bytes.
QByteArray str(const QByteArray& text)
{
    return QByteArray(1, char(text.size())) + text;
}

// The format is stored as text: bytes per sample, sample rate and channels. "2", "44100", "2"
// means 16-bit stereo.
QList<Resource> format(const char* bytes, const char* rate, const char* channels)
{
    return {{"STR ", 1000, str(bytes)}, {"STR ", 1001, str(rate)}, {"STR ", 1002, str(channels)}};
}

// Wraps the fork as the single entry of an AppleDouble file. Entry id 2 is the resource fork, and
// it starts at 38, after 4 + 4 + 16 + 2 bytes of header and 12 bytes of entry.
QByteArray appleDouble(const QByteArray& fork)
{
    return be32(0x00051607) + be32(0x00020000) + QByteArray(16, '\0') + be16(1) + be32(2) + be32(38)
           + be32(uint32_t(fork.size())) + fork;
}

}  // namespace

TEST_F(SoundDesignerFiles, SD1HeaderFieldsAndLabels)
{
    auto w = sd1Writer(16);
    QList<QBLAudioLabelRef> labels;
    labels.append(label("marker", 1.0, 0, QString(40, 'x')));
    labels.append(label("marker", 0.5, 0, QString(33, 'y')));
    // Together with the two above this makes twelve markers, two more than the header has slots
    // for.
    for (int i = 0; i < 10; ++i)
        labels.append(label("marker", 0.01 * i, 0, QString::fromUtf8("é%1").arg(i)));
    auto backward = label("loop", 0.25, 0.25, "a");
    backward->setValueForKey("loopType", "backward");
    auto pingPong = label("loop", 0.1, 0.1, "b");
    pingPong->setValueForKey("loopType", "forwardBackward");
    labels.append(backward);
    labels.append(pingPong);
    w->labels() = labels;
    ASSERT_TRUE(write(*w, {signal(1, 44100, 16, 1)}, "one.sd"));

    const QByteArray h = readFile(path("one.sd"));
    // 44100 frames of two bytes make 88200 bytes of samples after the header.
    ASSERT_EQ(h.size(), 1336 + 88200);
    EXPECT_EQ(h.left(4), be16(1336) + be16(32));
    EXPECT_EQ(h.mid(184, 4), be32(88200));
    // A marker at 1 s at 16 bits is the byte offset 88200; a name of 40
    // characters keeps 33; one of 33 fills its field.
    EXPECT_EQ(h.mid(348, 40), QByteArray(2, '\0') + be32(88200) + "\x21" + QByteArray(33, 'x'));
    EXPECT_EQ(h.mid(388, 40), QByteArray(2, '\0') + be32(44100) + "\x21" + QByteArray(33, 'y'));
    // The accent is dropped, so the name takes two bytes, "e0". The literal is split because the
    // escape \x02 would otherwise take in the hex digits e and 0.
    EXPECT_EQ(h.mid(428, 10), QByteArray(2, '\0') + be32(0) + "\x02" "e0" + QByteArray(1, '\0'));
    // Twelve markers: the first ten in label order, the slots all used.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(h[348 + 40 * i], '\0');
    // Loop 1 runs from 0.25 s to 0.5 s, which at 88200 bytes a second is 22050 to 44100.
    EXPECT_EQ(h.mid(748, 12), be32(0) + be32(22050) + be32(44100));
    EXPECT_EQ(h.mid(1020, 10), be32(44100) + be32(22) + be16(16));
    // Loop 2 runs from 0.1 s to 0.2 s, so from byte 8820 to 17640. The types read back below are
    // forward and forwardBackward: a backward loop does not keep its direction.
    EXPECT_EQ(h.mid(1324, 12), be32(8820) + be32(17640) + "\x01\x02" + be16(0));

    auto back = read<QBLAudioFileSFILContent>("one.sd");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frames(), 44100u);
    EXPECT_EQ(back->bitDepth(), 16u);
    // Ten markers and two loops, with the last two markers left out.
    ASSERT_EQ(back->labels().size(), 12);
    // Labels come back in slot order, not sorted by time, so the marker at 1 s is still first.
    EXPECT_DOUBLE_EQ(back->labels()[0]->location(), 1.0);
    EXPECT_EQ(back->labels()[0]->valueForKey("name").toString(), QString(33, 'x'));
    EXPECT_EQ(back->labels()[10]->type(), "loop");
    EXPECT_EQ(back->labels()[10]->valueForKey("loopType").toString(), "forward");
    EXPECT_DOUBLE_EQ(back->labels()[10]->length(), 0.25);
    EXPECT_EQ(back->labels()[11]->valueForKey("loopType").toString(), "forwardBackward");

    // Unused slots start with 1; loop 1 missing and loop 2 set gives one loop.
    auto sparse = sd1Writer(24, 48000);
    sparse->labels() = {label("marker", 0.5)};
    ASSERT_TRUE(write(*sparse, {signal(1, 96000, 24, 2)}, "two.sd"));
    QByteArray s = readFile(path("two.sd"));
    // 96000 frames of three bytes each.
    EXPECT_EQ(s.mid(184, 4), be32(288000));
    EXPECT_EQ(s.mid(388, 40), "\x01" + QByteArray(39, '\0'));
    EXPECT_EQ(s.mid(752, 8), be32(0xFFFFFFFF) + be32(0xFFFFFFFF));
    // Sets loop 2 alone, to bytes 300 to 600. At three bytes a frame it starts at frame 100, hence
    // the location of 100 / 48000 s.
    s.replace(1324, 8, be32(300) + be32(600));
    ASSERT_TRUE(writeFile(path("two.sd"), s));
    auto loops = read<QBLAudioFileSFILContent>("two.sd");
    ASSERT_TRUE(loops);
    ASSERT_EQ(loops->labels().size(), 2);
    EXPECT_EQ(loops->labels()[1]->type(), "loop");
    EXPECT_DOUBLE_EQ(loops->labels()[1]->location(), 100.0 / 48000);
    // A marker saved without a name must come back without the key, not with an empty name.
    EXPECT_FALSE(loops->labels()[0]->valueForKey("name").isValid());
}

TEST_F(SoundDesignerFiles, SD1SamplesRoundTripAndBadHeadersAreRefused)
{
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        auto w = sd1Writer(bits);
        // 32-bit files get 24-bit samples, which a 32-bit float holds exactly, so the comparison
        // below needs no tolerance. The odd frame count gives an odd number of bytes at 8 and 24
        // bits.
        const auto source = signal(1, 1001, std::min(bits, 24), uint32_t(bits));
        const QString name = QString("r%1.sd").arg(bits);
        ASSERT_TRUE(write(*w, {source}, name));
        auto back = read<QBLAudioFileSFILContent>(name);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->frames(), 1001u);
        auto list = QBLAudioBufferList::withChannels(1, 1001);
        ASSERT_TRUE(back->getAudio(*list, 0));
        for (uint64_t f = 0; f < 1001; ++f)
            ASSERT_EQ(list->valueAtFrame(f, 0), source->valueAtFrame(f, 0)) << f;
        // Big-endian signed: the first sample's top byte leads.
        const QByteArray bytes = readFile(path(name));
        // floor() matches dropping the low bytes of a negative number. A 16-bit sample of -1 is FF
        // FF with the top byte -1, and -1/32768 * 128 also floors to -1, where rounding toward
        // zero would give 0.
        EXPECT_EQ(int8_t(bytes[1336]), int8_t(std::floor(source->valueAtFrame(0, 0) * 128)));
    }

    // A stereo graph is refused before any file exists.
    auto stereo = sd1Writer(16);
    stereo->setNumberOfChannels(2);
    stereo->setWritingDirectory(QUrl::fromLocalFile(dir.path()));
    QBLErrorRef error;
    EXPECT_FALSE(stereo->beginWrite(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    // Files from the loop above are still here, so only names with a leading dot are counted, and
    // QDir::Hidden is needed to list those at all.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\.")).size(), 0);

    // Probing, sample sizes without a byte width, a size past the end, truncation.
    QByteArray header(1336, '\0');
    // The bytes 05 38 are 1336, the header size, with which a file is recognized.
    header.replace(0, 2, "\x05\x38");
    header.replace(1020, 4, be32(8000));
    header.replace(1028, 2, be16(16));
    // The header claims 1000 bytes but only 10 follow. The reader goes by what is there, which
    // makes 5 frames of two bytes.
    header.replace(184, 4, be32(1000));
    ASSERT_TRUE(writeFile(path("h.sd"), header + QByteArray(10, '\1')));
    EXPECT_TRUE(QBLAudioFileSFILContent::supportsURL(url("h.sd")));
    auto clamped = read<QBLAudioFileSFILContent>("h.sd");
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->frames(), 5u);
    EXPECT_TRUE(clamped->labels().isEmpty() == false);  // zeroed slots are markers
    // None of these is a sample size of one to four whole bytes, so parsing has to stop with code
    // 2.
    for (int bits : {0, 4, 12, 40}) {
        QByteArray bad = header;
        bad.replace(1028, 2, be16(bits));
        ASSERT_TRUE(writeFile(path("bad.sd"), bad));
        QBLErrorRef e;
        EXPECT_FALSE(read<QBLAudioFileSFILContent>("bad.sd", &e)) << bits;
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), 2);
    }
    // The same size in the other byte order must not pass as an SD1 file.
    ASSERT_TRUE(writeFile(path("swapped.sd"), "\x38\x05" + header.mid(2)));
    EXPECT_FALSE(QBLAudioFileSFILContent::supportsURL(url("swapped.sd")));
    // Shorter than the header itself, which is reported as code 999 and not as the bad format
    // above.
    ASSERT_TRUE(writeFile(path("short.sd"), header.left(1000)));
    QBLErrorRef shortError;
    EXPECT_FALSE(read<QBLAudioFileSFILContent>("short.sd", &shortError));
    ASSERT_TRUE(shortError);
    EXPECT_EQ(shortError->code(), 999);
}

TEST_F(SoundDesignerFiles, SD2FilesOfLibsndfileReadBitExactly)
{
    int code = 0;
    // 0.05 s at 44100 Hz gives the 2205 frames expected below. The source has 32 bits, so the
    // smaller sizes are all cut from finer material.
    run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "32", path("src.wav"), "synth", "0.05", "whitenoise"}, &code);
    ASSERT_EQ(code, 0);
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        const QString name = QString("s%1.sd2").arg(bits);
        run("sndfile-convert", {QString("-pcm%1").arg(bits), path("src.wav"), path(name)}, &code);
        ASSERT_EQ(code, 0);
        EXPECT_TRUE(QBLAudioFileSDIIContent::supportsURL(url(name)));
        // The general lookup over file types has to choose this class as well, not only the class
        // itself.
        EXPECT_EQ(QBLAudioFileContent::fileContentClassAtURL(url(name)), "QBLAudioFileSDIIContent");
        auto back = read<QBLAudioFileSDIIContent>(name);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bitDepth(), uint64_t(bits));
        EXPECT_EQ(back->numberOfChannels(), 2u);
        EXPECT_EQ(back->sampleRate(), 44100);
        EXPECT_EQ(back->frames(), 2205u);
        // The data fork is the stored samples: compare with its raw decode.
        const auto raw = integers(run("sox", {"-t", QString("s%1").arg(bits), "-B", "-r", "44100", "-c", "2", path(name),
                                              "-t", "s32", "-"},
                                          &code),
                                  4);
        ASSERT_EQ(code, 0);
        // Full 32-bit samples do not fit a 32-bit float exactly, so values are compared within
        // 2^-23 after scaling the integers by 2^-31. The raw samples are interleaved: index i is
        // frame i / 2, channel i % 2.
        if (bits == 32) {
            auto list = QBLAudioBufferList::withChannels(2, back->frames());
            ASSERT_TRUE(back->getAudio(*list, 0));
            for (uint64_t i = 0; i < raw.size(); ++i)
                ASSERT_NEAR(double(list->valueAtFrame(i / 2, i % 2)), std::ldexp(double(raw[i]), -31), std::ldexp(1.0, -23));
        } else {
            // sox widens to 32 bits by filling the high end, so shifting right by 16 or 8 gives
            // back the stored integer.
            std::vector<int32_t> expected;
            for (int32_t v : raw)
                expected.push_back(v >> (32 - bits));
            EXPECT_EQ(decoded(*back, bits), expected);
        }
    }
}

TEST_F(SoundDesignerFiles, SD2LabelsFromAppleDoubleAndAttributeForks)
{
    QList<Resource> resources = format("2", "44100", "2");
    // Six bytes, the count, then records without padding: four bytes, the position in frames,
    // eight bytes, the name length and the name. Frame 22050 is 0.5 s. Names are Mac Roman, where
    // 8E is é.
    resources.append({"sdML", 1000, QByteArray(6, '\0') + be16(2) + QByteArray(4, '\0') + be32(22050) + QByteArray(8, '\0')
                                        + be32(3) + "One" + QByteArray(4, '\0') + be32(44100) + QByteArray(8, '\0') + be32(4)
                                        + "Tw\x8Eo"});
    // Region records start after 22 bytes and are 56 bytes apart. The first fills 26 bytes up to
    // the end of its name and is padded. It runs from frame 100 to 4510, so 4410 frames or 0.1 s.
    QByteArray regions = QByteArray(22, '\0');
    regions += be32(100) + be32(4510) + QByteArray(12, '\0') + "\x05" "Verse" + QByteArray(56 - 26, '\0');
    // This region ends before it starts, which must give length 0 and not a negative one. It also
    // stops right after its name, so the last record need not be full length.
    regions += be32(900) + be32(800) + QByteArray(12, '\0') + "\x01" "B";
    resources.append({"ddRL", 1000, regions});
    // A loop record of 14 bytes. Type 118 reads as forwardBackward and 117 as forward, while 5
    // leaves the loop type unset.
    auto loop = [](uint32_t first, uint32_t end, int type) { return be32(first) + be32(end) + be16(0) + be16(type) + be16(0); };
    resources.append({"sdLL", 1000, QByteArray(6, '\0') + be16(3) + loop(0, 441, 118) + loop(441, 882, 5) + loop(10, 20, 117)});
    const QByteArray fork = resourceFork(resources);
    // At four bytes a frame this is 441000 frames, 10 s, long enough to hold all the labels.
    ASSERT_TRUE(writeFile(path("hand.sd2"), QByteArray(1764000, '\0')));
    ASSERT_TRUE(writeFile(path("._hand.sd2"), appleDouble(fork)));

    // Run for each way of storing the fork, and the results must not differ. An ASSERT in here
    // leaves only the lambda, so the later checks still run.
    auto check = [&](const QString& name) {
        auto back = read<QBLAudioFileSDIIContent>(name);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bitDepth(), 16u);
        EXPECT_EQ(back->frames(), 441000u);
        EXPECT_EQ(back->bitrate(), 1411200u);
        QStringList seen;
        // Numbers are printed with six significant digits, which hides rounding in the last
        // places. A missing name or loop type prints as nothing, which leaves the double and
        // trailing blanks in the expected strings.
        for (const auto& l : back->labels())
            seen << QString("%1 %2 %3 %4 %5")
                        .arg(l->type())
                        .arg(l->location())
                        .arg(l->length())
                        .arg(l->valueForKey("name").toString())
                        .arg(l->valueForKey("loopType").toString());
        EXPECT_EQ(seen, QStringList({"marker 0.5 0 One ", QString::fromUtf8("marker 1 0 Twéo "), "region 0.00226757 0.1 Verse ",
                                     "region 0.0204082 0 B ", "loop 0 0.01  forwardBackward", "loop 0.01 0.01  ",
                                     "loop 0.000226757 0.000226757  forward"}));
        // Reading from the end gives silence; a list of the wrong width is refused.
        auto list = QBLAudioBufferList::withChannels(2, 10);
        EXPECT_TRUE(back->getAudio(*list, back->frames()));
        auto mono = QBLAudioBufferList::withChannels(1, 10);
        QBLErrorRef error;
        EXPECT_FALSE(back->getAudio(*mono, 0, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 1);
    };
    check("hand.sd2");

    // The bare fork, as libsndfile writes it on Linux, and the attribute.
    ASSERT_TRUE(writeFile(path("bare.sd2"), QByteArray(1764000, '\0')));
    ASSERT_TRUE(writeFile(path("._bare.sd2"), fork));
    check("bare.sd2");
    ASSERT_TRUE(writeFile(path("attr.sd2"), QByteArray(1764000, '\0')));
    // Not every file system takes user attributes, so this part is skipped where setting one
    // fails.
    if (setxattr(QFile::encodeName(path("attr.sd2")).constData(), "user.com.apple.ResourceFork", fork.constData(),
                 size_t(fork.size()), 0) == 0)
        check("attr.sd2");
}

TEST_F(SoundDesignerFiles, SD2BadFormatsAndRecordsPastTheirResource)
{
    struct Case {
        const char* name;
        QList<Resource> resources;
    } refused[] = {
        {"no channels", {{"STR ", 1000, str("2")}, {"STR ", 1001, str("44100")}}},
        {"12 bits", format("1.5", "44100", "1")},
        {"40 bits", format("5", "44100", "1")},
        {"too many channels", format("2", "44100", "5000")},
        {"no rate", format("2", "abc", "1")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path("f.sd2"), QByteArray(64, '\0')));
        ASSERT_TRUE(writeFile(path("._f.sd2"), appleDouble(resourceFork(c.resources))));
        QBLErrorRef error;
        EXPECT_FALSE(read<QBLAudioFileSDIIContent>("f.sd2", &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "QBLAudioFileSDIIContentErrorDomain");
        EXPECT_EQ(error->code(), 5);
        // A reason that still contains this word would be the lookup key and not a translated
        // text.
        EXPECT_FALSE(error->localizedFailureReason().contains("failureReason"));
    }

    // Names and records that reach past their resource end the list there;
    // a region resource of 18 bytes gives none.
    QList<Resource> resources = format("2", "44100", "1");
    // Three markers are announced, but the second claims a name of 0x7FFFFFFF bytes with one left.
    // The list ends there and only "A" remains.
    resources.append({"sdML", 1000, QByteArray(6, '\0') + be16(3) + QByteArray(4, '\0') + be32(10) + QByteArray(8, '\0')
                                        + be32(1) + "A" + QByteArray(4, '\0') + be32(20) + QByteArray(8, '\0')
                                        + be32(0x7FFFFFFF) + "B"});
    resources.append({"ddRL", 1000, QByteArray(18, '\1')});
    // The count says 32767 but 16 bytes follow: one record of 14 and two bytes over. The first two
    // bytes of be32(5) complete that record, so exactly one loop is read.
    resources.append({"sdLL", 1000, QByteArray(6, '\0') + be16(32767) + be32(0) + be32(1) + be16(0) + be16(117) + be32(5)});
    ASSERT_TRUE(writeFile(path("d.sd2"), QByteArray(64, '\0')));
    ASSERT_TRUE(writeFile(path("._d.sd2"), resourceFork(resources)));
    auto back = read<QBLAudioFileSDIIContent>("d.sd2");
    ASSERT_TRUE(back);
    // The marker "A" and the single loop, with nothing from the short region resource.
    ASSERT_EQ(back->labels().size(), 2);
    EXPECT_EQ(back->labels()[0]->valueForKey("name").toString(), "A");
    EXPECT_EQ(back->labels()[1]->type(), "loop");

    // A sidecar that is neither AppleDouble nor a consistent fork: no resources.
    ASSERT_TRUE(writeFile(path("._d.sd2"), QByteArray(300, '\7')));
    // The samples alone do not identify an SD2 file, so without readable resources it is not
    // recognized.
    EXPECT_FALSE(QBLAudioFileSDIIContent::supportsURL(url("d.sd2")));
}
