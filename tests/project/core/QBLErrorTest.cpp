#include "project/core/QBLError.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLRanges.h"

#include "platform/foundation/StringsTable.h"

#include <gtest/gtest.h>

QBL_DECLARE_ERROR(QBLAudioStreamError);
QBL_DECLARE_ERROR(QBLTestComponentError);

TEST(QBLLocalizedString, EmptyMissingAndTableOrder)
{
    EXPECT_TRUE(QBLLocalizedString(QString()).isNull());
    EXPECT_EQ(QBLLocalizedString(QStringLiteral("")), "");
    EXPECT_FALSE(QBLLocalizedString(QStringLiteral("")).isNull());
    EXPECT_EQ(QBLLocalizedString("No_such_key"), "No_such_key");
    EXPECT_EQ(QBLLocalizedString("QBLError_conjunction"), "because");
    // The main table answers what the core table lacks, never the other way round.
    StringsTable::insert("Localizable", "App_only", "from the application");
    StringsTable::insert("Localizable", "QBLError_ok", "overridden");
    EXPECT_EQ(QBLLocalizedString("App_only"), "from the application");
    EXPECT_EQ(QBLLocalizedString("QBLError_ok"), "OK");
}

TEST(QBLError, DescriptionDomainAndFailureReasons)
{
    StringsTable::insert("qblcore", "QBLAudioStreamError_failureReason_9", "the graph has a cycle");
    StringsTable::insert("qblcore", "QBLAudioStream_action_initializing", "The stream could not be initialized");
    auto e = QBLAudioStreamError::errorWithCode(9, QBLLocalizedString("QBLAudioStream_action_initializing"));
    EXPECT_EQ(e->domain(), "QBLAudioStreamErrorDomain");
    EXPECT_EQ(e->className(), "QBLAudioStreamError");
    EXPECT_EQ(e->code(), 9);
    EXPECT_EQ(e->description(), "The stream could not be initialized because the graph has a cycle.");
    EXPECT_EQ(e->localizedRecoveryOptions(), (QStringList{"OK", "Tell Me Why"}));

    // Four-character fallback: 'fmt?' spelled by the code's bytes.
    StringsTable::insert("qblcore", "QBLTestComponentError_failureReason_fmt?", "the format is not supported");
    EXPECT_EQ(QBLTestComponentError::failureReasonForError(0x666D743F), "the format is not supported");
    // No text at all: the default reason with the code.
    EXPECT_EQ(QBLTestComponentError::failureReasonForError(42), "an unexpected error occurred (code 42)");

    // No action text still gives a sentence.
    EXPECT_EQ(QBLTestComponentError::errorWithCode(42)->description(),
              " because an unexpected error occurred (code 42).");
}

TEST(QBLError, WrapsPlatformErrorsByDomain)
{
    struct Case {
        const char* domain;
        qint64 code;
        const char* expectedClass;
    };
    const Case cases[] = {
        {"NSCocoaErrorDomain", 4, "QBLFileError"},
        {"NSCocoaErrorDomain", 1023, "QBLFileError"},
        {"NSCocoaErrorDomain", 3072, "QBLCocoaError"},
        {"NSCocoaErrorDomain", -1, "QBLCocoaError"},  // compared as unsigned
        {"NSURLErrorDomain", -1009, "QBLURLError"},
        {"NSXMLParserErrorDomain", 5, "QBLXMLParserError"},
        {"SomethingElse", 77, "QBLError"},
    };
    for (const auto& c : cases) {
        PlatformError p;
        p.domain = c.domain;
        p.code = c.code;
        auto e = QBLAudioStreamError::errorWithNSError(p, "acting");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->className(), c.expectedClass) << c.domain << " " << c.code;
        EXPECT_EQ(e->code(), c.code);
    }
    EXPECT_FALSE(QBLError::errorWithNSError(PlatformError{}, "x"));
    EXPECT_EQ(QBLError::errorWithNSError(PlatformError::fromErrno(ENOENT), "x")->className(), "QBLFileError");

    // Unwrapped platform errors keep their domain.
    auto raw = QBLError::errorFromPlatformError(PlatformError::fromErrno(ENOENT));
    EXPECT_EQ(raw->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(raw->code(), ENOENT);
}

TEST(QBLError, FailSetsTheOutParameterOnlyWhenAsked)
{
    EXPECT_FALSE(QBLFail<QBLFileError>(nullptr, 2));
    QBLErrorRef error;
    EXPECT_FALSE(QBLFail<QBLFileError>(&error, 2, "reading"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLFileErrorDomain");
}

TEST(QBLRanges, UnionAndIntersection)
{
    EXPECT_EQ(NSIntersectionLongRange({0, 10}, {10, 5}), (_NSLongRange{10, 0}));
    EXPECT_EQ(NSIntersectionLongRange({0, 10}, {20, 5}), (_NSLongRange{0, 0}));
    EXPECT_EQ(NSIntersectionLongRange({0, 10}, {5, 10}), (_NSLongRange{5, 5}));
    EXPECT_EQ(NSUnionLongRange({10, 0}, {20, 5}), (_NSLongRange{10, 15}));
    EXPECT_EQ(NSUnionDoubleRange({1.5, 0}, {3, 1}), (_NSDoubleRange{1.5, 2.5}));
    EXPECT_EQ(NSIntersectionDoubleRange({0, 1}, {2, 1}), (_NSDoubleRange{0, 0}));
}

TEST(QBLRanges, Extended80)
{
    unsigned char bytes[10];
    QBLExtended80FromDouble(bytes, 44100);
    const unsigned char expected[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(bytes, expected, 10));
    EXPECT_EQ(QBLDoubleFromExtended80(bytes), 44100.0);

    QBLExtended80FromDouble(bytes, 0);
    EXPECT_EQ(0, memcmp(bytes, std::array<unsigned char, 10>{}.data(), 10));

    QBLExtended80FromDouble(bytes, -48000);
    EXPECT_TRUE(bytes[0] & 0x80);
    EXPECT_EQ(QBLDoubleFromExtended80(bytes), -48000.0);

    for (double v : {1.0, 0.1, 22050.0, 96000.0, 352800.0, 1e-300, 1e300, 11025.5})
    {
        QBLExtended80FromDouble(bytes, v);
        EXPECT_EQ(QBLDoubleFromExtended80(bytes), v) << v;
    }
    QBLExtended80FromDouble(bytes, INFINITY);
    EXPECT_TRUE(std::isinf(QBLDoubleFromExtended80(bytes)));
}
