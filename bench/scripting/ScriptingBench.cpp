// 100,000 property reads and sets through the whole engine: the layer's
// "location" is a Q_PROPERTY reached through the default accessors, the layer
// an element of a document of the application. Beside it, the same loop in
// an embedded Tcl interpreter, compiled once, reading and setting the same
// kind of property of a host object through an object command.

#include "platform/scripting/Script.h"
#include "platform/scripting/ScriptableObject.h"
#include "platform/scripting/ScriptingEnvironment.h"

#include <benchmark/benchmark.h>
#ifdef SONAVEL_HAVE_TCL
#include <tcl.h>
#endif

#include <cstring>
#include <vector>

// Both benchmarks let a script add 1 to a layer's location 100,000 times and check that it ends at
// 100000. The first builds a tree of an application, one document and four layers, describes it in
// a dictionary and lets the script find its layer through both. The Tcl one hands its layer
// straight to layerCommand as client data, with no tree to search. Host and script work on the
// same layer object, so the host sets it back to 0 before each timed run. The Tcl half is built
// only with SONAVEL_HAVE_TCL.
class BenchLayer : public ScriptableObject {
    Q_OBJECT
    Q_PROPERTY(double location READ location WRITE setLocation)
public:
    QBL_CLASS(BenchLayer)
    double location() const { return m_location; }
    void setLocation(double value) { m_location = value; }

private:
    double m_location = 0;
};
QBL_REGISTER_CLASS(BenchLayer, ScriptableObject);

// Serves as the application and, through its subclass, as the document: key names the one kind of
// element it holds, and root marks the top of the tree. Under another key it has no elements.
class BenchContainer : public ScriptableObject {
public:
    QBL_CLASS(BenchContainer)
    QString key;
    bool root = false;
    std::vector<ScriptableObjectPtr> children;
    bool isScriptingRoot() const override { return root; }
    QString scriptingApplicationName() const override { return QStringLiteral("Sonavel"); }
    // -1 marks a key this object doesn't have, as opposed to 0 for an empty list. The document
    // below answers 4 for "layers" and -1 for "documents".
    qsizetype scriptingCount(const QString& k) const override { return k == key ? qsizetype(children.size()) : -1; }
    ScriptableObjectPtr scriptingObjectAt(const QString& k, qsizetype i) const override
    {
        // The index is checked while still signed, since a negative one would turn into a huge
        // size_t.
        return k == key && i >= 0 && i < qsizetype(children.size()) ? children[size_t(i)] : nullptr;
    }
    // Links both ways: the parent keeps the child alive, and the child learns its container and
    // the key it sits under. The parent must already be held by a shared_ptr, or
    // shared_from_this() throws, and its key must be set first, because it is passed on here.
    void add(const ScriptableObjectPtr& child)
    {
        children.push_back(child);
        child->setScriptingContainer(shared_from_this(), key);
    }
};
QBL_REGISTER_CLASS(BenchContainer, ScriptableObject);

// Adds nothing but a class name of its own, which lets the dictionary tell a document from the
// application.
class BenchDocument : public BenchContainer {
public:
    QBL_CLASS(BenchDocument)
};
QBL_REGISTER_CLASS(BenchDocument, BenchContainer);

static void BM_PropertyReadAndSetLoop(benchmark::State& state)
{
    auto application = std::make_shared<BenchContainer>();
    application->root = true;
    application->key = QStringLiteral("documents");
    auto document = std::make_shared<BenchDocument>();
    document->key = QStringLiteral("layers");
    application->add(document);
    auto layer = std::make_shared<BenchLayer>();
    // The layer kept by the host goes in at index 2, which is the script's "layer 3", as scripts
    // count from 1.
    for (int i = 0; i < 4; ++i)
        document->add(i == 2 ? ScriptableObjectPtr(layer) : std::make_shared<BenchLayer>());

    // The element keys must match the containers' key strings, "documents" and "layers", and the
    // class names the registered classes; otherwise the script's path to the layer can't be
    // resolved.
    const QVariantMap plist{
        {"classes",
         QVariantList{
             QVariantMap{{"term", "application"}, {"className", "BenchContainer"},
                         {"elements", QVariantList{QVariantMap{{"class", "document"}, {"key", "documents"}}}}},
             QVariantMap{{"term", "document"}, {"className", "BenchDocument"},
                         {"elements", QVariantList{QVariantMap{{"class", "layer"}, {"key", "layers"}}}}},
             QVariantMap{{"term", "layer"}, {"className", "BenchLayer"},
                         {"properties", QVariantList{QVariantMap{{"term", "location"}, {"key", "location"}, {"type", "real"}}}}},
         }}};
    ScriptingEnvironment environment;
    environment.setApplication(std::make_shared<ScriptApplication>("Sonavel", ScriptDictionary::fromPropertyList(plist), application));
    Script::Options options;
    // The options hold a bare pointer, so the environment is declared before the script and
    // outlives it.
    options.environment = &environment;
    // The last line makes the final location the script's result, which is what the check below
    // compares.
    Script script("set aLayer to layer 3 of front document\n"
                  "repeat 100000 times\n"
                  "set location of aLayer to (location of aLayer) + 1\n"
                  "end repeat\n"
                  "location of aLayer",
                  options);
    // Compiled ahead of the timed loop, so only running the script is measured.
    script.compile();
    for (auto _ : state) {
        layer->setLocation(0);
        ScriptError error;
        const ScriptValue result = script.execute(&error);
        // Exact comparison is right here: a double holds whole numbers of this size without
        // rounding.
        if (!error.isNull() || result.realValue() != 100000.0)
            state.SkipWithError("the loop did not run");
    }
    // Counts the set statement in the loop, one per round. Each does one read and one write, hence
    // 200,000 accesses in the next counter; the few statements around the loop are left out.
    state.counters["statements/s"] = benchmark::Counter(100000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["property accesses/s"] = benchmark::Counter(200000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PropertyReadAndSetLoop)->Unit(benchmark::kMillisecond);

#ifdef SONAVEL_HAVE_TCL
// `layer location` reads the host object's property, `layer location x`
// sets it.
static int layerCommand(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
    auto* layer = static_cast<BenchLayer*>(data);
    // objv[0] is the command's own name, so two words are a read and three a set. The count is
    // tested first, as objv[1] need not exist otherwise.
    if ((objc != 2 && objc != 3) || std::strcmp(Tcl_GetString(objv[1]), "location") != 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "location ?value?");
        return TCL_ERROR;
    }
    if (objc == 3) {
        double value = 0;
        // On a value that isn't a number Tcl has already put its message in the interpreter, and
        // the layer keeps its old location.
        if (Tcl_GetDoubleFromObj(interp, objv[2], &value) != TCL_OK)
            return TCL_ERROR;
        layer->setLocation(value);
    }
    // Both forms answer with the location as it now stands, like Tcl's own set.
    Tcl_SetObjResult(interp, Tcl_NewDoubleObj(layer->location()));
    return TCL_OK;
}

static void BM_TclPropertyReadAndSetLoop(benchmark::State& state)
{
    BenchLayer layer;
    Tcl_Interp* interp = Tcl_CreateInterp();
    // The interpreter holds only the layer's address and no delete callback, so the layer must
    // live until Tcl_DeleteInterp below.
    Tcl_CreateObjCommand(interp, "layer", layerCommand, &layer, nullptr);
    // A procedure's body is compiled to bytecode on its first call.
    Tcl_Eval(interp,
             "proc run {} {\n"
             "    for {set i 0} {$i < 100000} {incr i} {\n"
             "        layer location [expr {[layer location] + 1}]\n"
             "    }\n"
             "    layer location\n"
             "}\n"
             "run");
    for (auto _ : state) {
        layer.setLocation(0);
        double result = 0;
        // A procedure returns the result of its last command, here the closing "layer location".
        if (Tcl_Eval(interp, "run") != TCL_OK || Tcl_GetDoubleFromObj(interp, Tcl_GetObjResult(interp), &result) != TCL_OK ||
            result != 100000.0)
            state.SkipWithError("the loop did not run");
    }
    Tcl_DeleteInterp(interp);
    state.counters["statements/s"] = benchmark::Counter(100000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["property accesses/s"] = benchmark::Counter(200000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TclPropertyReadAndSetLoop)->Unit(benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();

#include "ScriptingBench.moc"
