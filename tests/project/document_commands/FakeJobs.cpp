/*
 * Registers the fake jobs under the names the document starts its jobs by, so a command under test
 * ends up in FakeAssetJob::main, which logs to JobLog and ends as the test chose.
 */
#include "CommandsTestSupport.h"

namespace CommandsTest {

class FakeImportOperation : public FakeAssetJob, public DocumentImportJob {
public:
    QBL_CLASS(ImportOperation)
    FakeImportOperation() : FakeAssetJob(Kind::Import) {}
};

COMMANDS_TEST_FAKE_JOB(FakeGenerateOperation, GenerateOperation, Generate)
COMMANDS_TEST_FAKE_JOB(FakeProcessOperation, ProcessOperation, Process)
COMMANDS_TEST_FAKE_JOB(FakeFlattenOperation, FlattenOperation, Flatten)

}  // namespace CommandsTest

using namespace CommandsTest;
QBL_REGISTER_CLASS(FakeImportOperation, AssetJob);
QBL_REGISTER_CLASS(FakeGenerateOperation, AssetJob);
QBL_REGISTER_CLASS(FakeProcessOperation, AssetJob);
QBL_REGISTER_CLASS(FakeFlattenOperation, AssetJob);
