/*
 * Streams a bundle's manifest.ttl through serd and gathers what it declares, without building a
 * model of it. read() hands a Reading to the reader, which calls back in file order: base and
 * prefix lines update the shared SerdEnv, and onStatement() expands names with it before comparing
 * them. The environment must therefore outlive the reader.
 */
#include "platform/audiounits/lv2scan/Lv2Manifest.h"

#include <lv2/core/lv2.h>
#include <serd/serd.h>

#include <QSet>

namespace lv2manifest {

namespace {

constexpr char kRdfType[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr char kSeeAlso[] = "http://www.w3.org/2000/01/rdf-schema#seeAlso";
constexpr char kDynManifest[] = "http://lv2plug.in/ns/ext/dynmanifest#DynManifest";

// The two sets mirror the lists in declared: they keep out repeats while the lists keep the order
// read.
struct Reading {
    SerdEnv* env = nullptr;
    Declared declared;
    QSet<QByteArray> plugins;
    QSet<QByteArray> described;
};

// The node as an absolute URI; empty for blank nodes and literals.
QByteArray expanded(const SerdEnv* env, const SerdNode* node)
{
    if (!node || (node->type != SERD_URI && node->type != SERD_CURIE))
        return {};
    // Turns a short name such as lv2:Plugin into its full URI. An unknown prefix expands to
    // nothing and gives an empty array.
    SerdNode full = serd_env_expand_node(env, node);
    QByteArray uri(reinterpret_cast<const char*>(full.buf), qsizetype(full.n_bytes));
    // The array above holds its own copy of the text, so the node can go.
    serd_node_free(&full);
    return uri;
}

SerdStatus onBase(void* handle, const SerdNode* uri)
{
    return serd_env_set_base_uri(static_cast<Reading*>(handle)->env, uri);
}

SerdStatus onPrefix(void* handle, const SerdNode* name, const SerdNode* uri)
{
    return serd_env_set_prefix(static_cast<Reading*>(handle)->env, name, uri);
}

SerdStatus onStatement(void* handle, SerdStatementFlags, const SerdNode*, const SerdNode* subject,
                       const SerdNode* predicate, const SerdNode* object, const SerdNode*, const SerdNode*)
{
    auto* reading = static_cast<Reading*>(handle);
    const QByteArray verb = expanded(reading->env, predicate);
    if (verb == kRdfType) {
        const QByteArray kind = expanded(reading->env, object);
        if (kind == kDynManifest)
            reading->declared.dynamic = true;
        const QByteArray plugin = expanded(reading->env, subject);
        // A blank node has no URI to be known by and is passed over.
        if (kind == LV2_CORE__Plugin && !plugin.isEmpty() && !reading->plugins.contains(plugin)) {
            reading->plugins.insert(plugin);
            reading->declared.plugins.append(plugin);
        }
    } else if (verb == kSeeAlso) {
        const QByteArray described = expanded(reading->env, subject);
        if (!described.isEmpty() && !reading->described.contains(described)) {
            reading->described.insert(described);
            reading->declared.described.append(described);
        }
    }
    return SERD_SUCCESS;
}

// lilv says what is wrong with a manifest as it reads it.
SerdStatus quiet(void*, const SerdError*)
{
    return SERD_SUCCESS;
}

}  // namespace

Declared read(const QByteArray& bundleUri)
{
    const QByteArray manifest = bundleUri + "manifest.ttl";
    const SerdNode base = serd_node_from_string(SERD_URI, reinterpret_cast<const uint8_t*>(manifest.constData()));
    Reading reading;
    reading.env = serd_env_new(&base);
    SerdReader* reader = serd_reader_new(SERD_TURTLE, &reading, nullptr, onBase, onPrefix, onStatement, nullptr);
    serd_reader_set_error_sink(reader, quiet, nullptr);
    // The status is not looked at: a manifest that cannot be opened gives an empty Declared, one
    // with errors what was gathered from it.
    serd_reader_read_file(reader, reinterpret_cast<const uint8_t*>(manifest.constData()));
    serd_reader_free(reader);
    serd_env_free(reading.env);
    return reading.declared;
}

}  // namespace lv2manifest
