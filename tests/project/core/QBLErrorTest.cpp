/*
 * Checks how error objects get their class, domain, code and readable text, and tests the range
 * and 80-bit float helpers beside them. Texts come from string tables: a failure reason is looked
 * up by class name and code, then joined with an action into one sentence. Tests insert the
 * entries they need into these tables before they ask for an error's text. Platform errors are
 * sorted into classes by domain and code, or kept as they are on request.
 */
#include "project/core/QBLError.h"
#include "project/core/QBLErrorText.h"
#include "project/core/QBLLocalizedString.h"
#include "project/core/QBLRanges.h"

#include "platform/foundation/StringsTable.h"

#include <gtest/gtest.h>

// The macro makes an error class from a bare name. The name serves as className, as the prefix of
// its table keys, and with "Domain" added as its domain.
QBL_DECLARE_ERROR(QBLAudioStreamError);
QBL_DECLARE_ERROR(QBLTestComponentError);

TEST(QBLLocalizedString, EmptyMissingAndTableOrder)
{
    EXPECT_TRUE(QBLLocalizedString(QString()).isNull());
    EXPECT_EQ(QBLLocalizedString(QStringLiteral("")), "");
    // Qt treats a null and an empty string as equal, so the difference needs this check of its
    // own: null stays null and empty stays empty.
    EXPECT_FALSE(QBLLocalizedString(QStringLiteral("")).isNull());
    // A key found in no table comes back as its own text, so a missing entry shows up as its key.
    EXPECT_EQ(QBLLocalizedString("No_such_key"), "No_such_key");
    EXPECT_EQ(QBLLocalizedString("QBLError_conjunction"), "because");
    // The main table answers what the core table lacks, never the other way round.
    StringsTable::insert("Localizable", "App_only", "from the application");
    // Both tables now have this key. The core table is asked first, so the application's entry
    // cannot replace its "OK".
    StringsTable::insert("Localizable", "QBLError_ok", "overridden");
    EXPECT_EQ(QBLLocalizedString("App_only"), "from the application");
    EXPECT_EQ(QBLLocalizedString("QBLError_ok"), "OK");
}

TEST(QBLError, DescriptionDomainAndFailureReasons)
{
    // The key is the class name, "_failureReason_" and the code in decimal. The action has a key
    // of its own and is passed in as finished text.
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
    // The bytes 66 6D 74 3F spell "fmt?". No text is inserted under the decimal form, 1718449215,
    // so the lookup goes on to the spelled key.
    EXPECT_EQ(QBLTestComponentError::failureReasonForError(0x666D743F), "the format is not supported");
    // No text at all: the default reason with the code.
    EXPECT_EQ(QBLTestComponentError::failureReasonForError(42), "an unexpected error occurred (code 42)");

    // No action text: the reason as a sentence of its own.
    EXPECT_EQ(QBLTestComponentError::errorWithCode(42)->description(), "An unexpected error occurred (code 42).");
}

TEST(QBLError, ActionAndReasonMakeOneSentence)
{
    struct Case {
        const char* action;
        const char* reason;
        const char* sentence;
    };
    // Each part loses its own final full stop before joining, and one is added at the end. The dot
    // inside "a.wav" stays. A part that is empty drops "because" too, and a reason standing alone
    // gets a capital letter.
    const Case cases[] = {
        {"“a.wav” could not be read", "the file is too large", "“a.wav” could not be read because the file is too large."},
        // Full stops inside either part never end the sentence early.
        {"The job failed.", "the range is wrong.", "The job failed because the range is wrong."},
        {"", "the range is wrong.", "The range is wrong."},
        {"The job failed", "", "The job failed."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qblErrorSentence(c.action, c.reason), c.sentence) << c.action;

    // A job names what failed of an error made without an action, and
    // leaves one that names it alone.
    StringsTable::insert("qblcore", "QBLAudioStreamError_failureReason_9", "the graph has a cycle");
    const QBLErrorRef bare = QBLAudioStreamError::errorWithCode(9);
    // Only the sentence changes. Class, domain, code and the bare failure reason carry over, so
    // callers that test the code see no difference.
    const QBLErrorRef named = qblErrorWithAction(bare, "“Mix” could not be rendered");
    EXPECT_EQ(named->description(), "“Mix” could not be rendered because the graph has a cycle.");
    EXPECT_EQ(named->className(), "QBLAudioStreamError");
    EXPECT_EQ(named->domain(), "QBLAudioStreamErrorDomain");
    EXPECT_EQ(named->code(), 9);
    EXPECT_EQ(named->localizedFailureReason(), "the graph has a cycle");
    // An error that already has an action comes back as the same reference, so the place nearest
    // the failure keeps its wording. The same goes for an unwrapped platform error, and null stays
    // null.
    EXPECT_EQ(qblErrorWithAction(named, "Something else"), named);
    const QBLErrorRef raw = QBLError::errorFromPlatformError(PlatformError::fromErrno(ENOENT));
    EXPECT_EQ(qblErrorWithAction(raw, "Something else"), raw);
    EXPECT_FALSE(qblErrorWithAction(nullptr, "Something"));
}

TEST(QBLError, WrapsPlatformErrorsByDomain)
{
    struct Case {
        const char* domain;
        qint64 code;
        const char* expectedClass;
    };
    // In the Cocoa domain 4 and 1023 are file errors and 3072 is not. Read as unsigned, -1 becomes
    // the largest value and falls outside the file range. A domain not known here ends in the
    // plain base class.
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
        // The class the call is made on has no say in the result; the platform error's domain and
        // code alone decide.
        auto e = QBLAudioStreamError::errorWithNSError(p, "acting");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->className(), c.expectedClass) << c.domain << " " << c.code;
        EXPECT_EQ(e->code(), c.code);
    }
    // A default PlatformError stands for no error and gives null. An errno goes into the Cocoa
    // domain, where ENOENT, 2, lies in the file range.
    EXPECT_FALSE(QBLError::errorWithNSError(PlatformError{}, "x"));
    EXPECT_EQ(QBLError::errorWithNSError(PlatformError::fromErrno(ENOENT), "x")->className(), "QBLFileError");

    // Unwrapped platform errors keep their domain.
    auto raw = QBLError::errorFromPlatformError(PlatformError::fromErrno(ENOENT));
    EXPECT_EQ(raw->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(raw->code(), ENOENT);
}

TEST(QBLError, FailSetsTheOutParameterOnlyWhenAsked)
{
    // The result is false in a condition with or without an out-parameter, so a failing function
    // can return it directly. A null pointer only means that no error object is handed over.
    EXPECT_FALSE(QBLFail<QBLFileError>(nullptr, 2));
    QBLErrorRef error;
    EXPECT_FALSE(QBLFail<QBLFileError>(&error, 2, "reading"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "QBLFileErrorDomain");
}

TEST(QBLRanges, UnionAndIntersection)
{
    // Ranges that touch give an empty range at the meeting point, 10, while ranges with a gap
    // between them give {0, 0}.
    EXPECT_EQ(NSIntersectionLongRange({0, 10}, {10, 5}), (_NSLongRange{10, 0}));
    EXPECT_EQ(NSIntersectionLongRange({0, 10}, {20, 5}), (_NSLongRange{0, 0}));
    EXPECT_EQ(NSIntersectionLongRange({0, 10}, {5, 10}), (_NSLongRange{5, 5}));
    // An empty range still counts with its location: the union runs from 10 to 20 + 5 = 25, a
    // length of 15.
    EXPECT_EQ(NSUnionLongRange({10, 0}, {20, 5}), (_NSLongRange{10, 15}));
    EXPECT_EQ(NSUnionDoubleRange({1.5, 0}, {3, 1}), (_NSDoubleRange{1.5, 2.5}));
    EXPECT_EQ(NSIntersectionDoubleRange({0, 1}, {2, 1}), (_NSDoubleRange{0, 0}));
}

TEST(QBLRanges, Extended80)
{
    unsigned char bytes[10];
    QBLExtended80FromDouble(bytes, 44100);
    // Big-endian: sign and exponent in two bytes, then 64 bits of significand with its leading 1
    // written out. 44100 is 0xAC44 and lies between 2^15 and 2^16, so the exponent is 16383 + 15 =
    // 0x400E and AC44 starts the significand.
    const unsigned char expected[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(bytes, expected, 10));
    EXPECT_EQ(QBLDoubleFromExtended80(bytes), 44100.0);

    QBLExtended80FromDouble(bytes, 0);
    // Zero has no leading 1 to normalise, so it is written as ten zero bytes, exponent included.
    EXPECT_EQ(0, memcmp(bytes, std::array<unsigned char, 10>{}.data(), 10));

    QBLExtended80FromDouble(bytes, -48000);
    EXPECT_TRUE(bytes[0] & 0x80);
    EXPECT_EQ(QBLDoubleFromExtended80(bytes), -48000.0);

    // A double has 53 significant bits and the format holds 64, with a wider exponent too, so each
    // value must come back exactly, even 0.1 and 1e-300.
    for (double v : {1.0, 0.1, 22050.0, 96000.0, 352800.0, 1e-300, 1e300, 11025.5})
    {
        QBLExtended80FromDouble(bytes, v);
        EXPECT_EQ(QBLDoubleFromExtended80(bytes), v) << v;
    }
    QBLExtended80FromDouble(bytes, INFINITY);
    EXPECT_TRUE(std::isinf(QBLDoubleFromExtended80(bytes)));
}
