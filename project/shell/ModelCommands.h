#pragma once
// The dictionary's commands that act on a list of objects or on a document
// as a whole, made by registry name: signal generation, the four label
// operations and the two asset merges. Refusals reach the script as the
// model's error code and description.

#include "platform/scripting/ScriptCommand.h"

// Suspends itself until the new asset's job ends; the asset resumes it with
// itself.
class GenerateCommand : public ScriptCommand {
public:
    QBL_CLASS(GenerateCommand)
    ScriptValue performDefaultImplementation() override;
};

// The first label of the list, joined.
class JoinCommand : public ScriptCommand {
public:
    QBL_CLASS(JoinCommand)
    ScriptValue performDefaultImplementation() override;
};

// The first label of the list, intersected.
class IntersectCommand : public ScriptCommand {
public:
    QBL_CLASS(IntersectCommand)
    ScriptValue performDefaultImplementation() override;
};

class JustifyCommand : public ScriptCommand {
public:
    QBL_CLASS(JustifyCommand)
    ScriptValue performDefaultImplementation() override;
};

class ConvertCommand : public ScriptCommand {
public:
    QBL_CLASS(ConvertCommand)
    ScriptValue performDefaultImplementation() override;
};

// The merged asset.
class MergeCommand : public ScriptCommand {
public:
    QBL_CLASS(MergeCommand)
    ScriptValue performDefaultImplementation() override;
};

// The list of resulting assets.
class SmartMergeCommand : public ScriptCommand {
public:
    QBL_CLASS(SmartMergeCommand)
    ScriptValue performDefaultImplementation() override;
};
